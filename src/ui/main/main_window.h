#pragma once
// The program's one window: the audio input panel, the receiver panel, the two line labels that
// show the text being decoded, the journal memo with its label and buttons, and the Exit button.
// It owns the receive chain (detector, decoders, conversions, monitor generator) and the block
// receiver that feeds it the captured blocks, the window-size rule and the journal, shows the
// chain through the panels, and creates the monitor's output stream once capture runs.
//
// Threads: everything here runs in the GUI thread, except what the capture thread sets off
// through the block receiver; that reaches the widgets only through the bridge (line labels,
// alphabet box, journal entries as queued calls in firing order; level bars, pictures and the
// speed display as newest values).
//
// Life: construct (everything built and joined, nothing fired), start() (the sound system comes
// up, the inputs are listed, the decoders are reset, the journal is loaded), show(). The
// destructor stops capture and monitor output before any component is destroyed.
//
// Given an input set (the sound card, the demo, a file), the window also tells the operator
// about the sound, in Russian (sound_texts.h): an input that cannot be opened (a warning; the
// list stays for another pick), an input lost while capturing (a warning and the status
// label), an audio file that came to its end, and a monitor without sound output (the status
// label only). After a lost input or an ended file the input list comes back; the next pick
// resumes reception with every setting kept (and brings a lost monitor output back up).
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/capture_source.h"
#include "audio/monitor_output.h"
#include "journal/journal.h"
#include "rig/rig_control.h"
#include "ui/main/rig_dialog.h"

namespace twincw::audio {
class InputSet;
struct CaptureStop;
}  // namespace twincw::audio

class QLabel;
class QPushButton;

namespace twincw::chain {
class BlockReceiver;
class ReceiveChain;
}  // namespace twincw::chain
namespace twincw::routing {
class ReceiveRouting;
}

namespace twincw::ui {

class BandWindow;
class InputPanel;
class JournalMemo;
class ReceiverPanel;
class UiBridge;

class MainWindow : public QWidget {
    Q_OBJECT

public:
    // `audio` must outlive the window. `journalFile` is where the journal is loaded from and
    // saved to (normally Magazine.txt beside the program).
    MainWindow(audio::CaptureSource& source, audio::MonitorOutput& output, std::filesystem::path journalFile,
               QWidget* parent = nullptr);
    // The same with the program's set of sources, whose notices the window shows. `inputs` must
    // outlive the window.
    MainWindow(audio::InputSet& inputs, std::filesystem::path journalFile, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The window's start event: call once, before show().
    void start();
    // Says in the status where the journal is kept, for a journal away from the program (in the
    // user's data folder once the program is installed). The journal label's tooltip always
    // gives its path.
    void showJournalPlace();

    // The exit question ("Сохранить изменения в Журнале?"): true for Yes. Replaceable so that
    // the answer can be given without a person.
    std::function<bool()> askSaveOnExit;
    // The question itself: modal over `parent`, Yes (the default button) and No, no icon.
    static bool askSaveQuestion(QWidget* parent);
    // Tells the operator about a failure (a modal warning by default).
    std::function<void(const QString& message)> showError;

    // The journal operations behind the buttons. saveJournal() returns false (after telling the
    // operator) when the file could not be written.
    void clearJournal();
    bool saveJournal();
    // The Exit button: asks, saves on Yes, closes. A failed save keeps the window open, unless the
    // journal file was refused at start (the operator was told then).
    void exitRequested();

    // --- parts, for tests ---
    InputPanel& inputPanel() const { return *m_input; }
    ReceiverPanel& receiverPanel() const { return *m_receiver; }
    chain::ReceiveChain& chain() const { return *m_chain; }
    chain::BlockReceiver& blockReceiver() const { return *m_blocks; }
    routing::ReceiveRouting& routing() const;
    UiBridge& bridge() const { return *m_bridge; }
    QLabel& redLineLabel() const { return *m_redLine; }
    QLabel& blueLineLabel() const { return *m_blueLine; }
    JournalMemo& journalMemo() const { return *m_memo; }
    QLabel& journalLabel() const { return *m_journalLabel; }
    QPushButton& exitButton() const { return *m_exit; }
    QPushButton& clearButton() const { return *m_clear; }
    QPushButton& saveButton() const { return *m_save; }
    // The band view ("Диапазон") and its window, which skims the captured blocks while open.
    QPushButton& bandButton() const { return *m_bandButton; }
    BandWindow& bandWindow() const { return *m_band; }
    // The radio under control (none until it is set), its settings, and where they are kept.
    rig::RigControl* rig() const { return m_rig.get(); }
    const RigSettings& rigSettings() const { return m_rigSettings; }
    // Loads the window's settings from this file (the radio's) and keeps them there from now on.
    // Without it, settings last as long as the window.
    void useSettingsFile(const QString& file);
    // Takes these settings for the radio (a radio the settings cannot name is told to the
    // operator and none is controlled), and keeps them.
    void applyRigSettings(const RigSettings& settings);
    // The band view's "Трансивер…": the dialog, modal; nothing when cancelled. Replaceable so
    // that the answer can be given without a person.
    std::function<std::optional<RigSettings>(const RigSettings&)> askRigSettings;
    // Short lines of the sound status ("" while all is well); the tooltip has the whole story.
    QLabel& statusLabel() const { return *m_status; }
    const journal::Journal& journal() const { return m_journal; }
    // Line cap last given to the decoders by the window-size rule.
    std::int32_t lineCap() const { return m_lineCap; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void buildControls();
    void connectParts();
    void loadJournal();
    QString journalPathText() const;
    void applyWindowSizeRule();
    void fitOuterSize();
    // Capture thread: a decoder finished a line.
    void lineFinished(Channel channel, std::string_view line);
    // GUI thread, once capture runs: the monitor's output stream.
    void startMonitor();
    void watchInputs();
    // GUI thread: the sound status, short and in full.
    void showStatus(const QString& text, const QString& detail);
    void clearStatus(const QString& text);
    void refreshStatus();
    void showSourceProblems();
    void captureStopped(const audio::CaptureStop& stop);
    // GUI thread: the operator picked an input again after the last one stopped.
    void chosenAgain();
    void checkOutput();
    // GUI thread: a signal picked in the band view at this tone.
    void picked(double hz);

    audio::CaptureSource& m_source;
    audio::MonitorOutput& m_output;
    audio::InputSet* m_inputs = nullptr;
    UiBridge* m_bridge = nullptr;  // child QObject
    InputPanel* m_input = nullptr;
    ReceiverPanel* m_receiver = nullptr;
    QLabel* m_redLine = nullptr;
    QLabel* m_blueLine = nullptr;
    JournalMemo* m_memo = nullptr;
    QPushButton* m_exit = nullptr;
    QLabel* m_journalLabel = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_save = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_bandButton = nullptr;
    BandWindow* m_band = nullptr;  // its own window, a child for its life
    QStringList m_statusTexts;
    QStringList m_statusDetails;

    std::unique_ptr<chain::ReceiveChain> m_chain;
    std::unique_ptr<chain::BlockReceiver> m_blocks;  // the capture callback's end: feeds m_chain
    // The radio: made when first set, then only given another target; it outlives capture.
    std::unique_ptr<rig::RigControl> m_rig;
    RigSettings m_rigSettings;
    QString m_settingsFile;
    journal::Journal m_journal;
    std::string m_journalRefusal;  // why the journal file was refused at start, or ""
    std::int32_t m_lineCap = 0;
    bool m_outerSizeFitted = false;
    bool m_receiving = false;  // the receiver was started by the first choice
    bool m_monitorLost = false;  // the monitor's output went away while receiving
};

// The main window's other name.
using TClassMainForm_F6307C = MainWindow;

}  // namespace twincw::ui
