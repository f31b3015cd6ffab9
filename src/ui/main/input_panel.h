#pragma once
// The audio input panel: brings up the sound system, lists the capture device's inputs, and
// when the operator picks one starts capture at kFrameRate, hides itself and reports the
// choice. The captured blocks do not pass the panel: capture hands them straight to the block
// callback its owner gave it (the window's block receiver).
// An input that cannot be opened is not a choice: the panel says why on onFailed and stays,
// with its list, so that another input can be picked. Once the capture has stopped on its own
// (the input went away, a recording came to its end) offerAgain() lists the inputs afresh and
// shows the panel again for the next choice. While the panel waits for a choice it lists the
// inputs again every few seconds, so a sound server that comes back (or comes up after the
// program) has its sources offered without the program being started again.
//
// Threads: construction, doStart() and the choice in the GUI thread; the block callback runs in
// the sound system's capture thread.
#include <QWidget>
#include <cstdint>

#include "audio/capture_source.h"
#include "audio/monitor_output.h"
#include "core/event.h"
#include "core/frames.h"

class QComboBox;
class QLabel;
class QTimer;

namespace twincw::ui {

class InputPanel : public QWidget {
    Q_OBJECT

public:
    // `capture` and `output` must outlive the panel and be stopped before it is destroyed;
    // capture from a chosen input goes to `onBlock`.
    InputPanel(audio::CaptureSource& capture, audio::MonitorOutput& output, BlockCallback onBlock,
               QWidget* parent = nullptr);

    // Start-up: output side up and started, capture side opened, its inputs listed; then
    // onReady.
    void doStart();
    // The operator's choice of entry `input` (also what picking it in the list does); while a
    // capture runs from an earlier choice nothing happens. True when capture started.
    bool choose(int input);
    // After the capture stopped on its own: lists the inputs again (a sound server that came
    // back shows its sources anew) and shows the panel for another choice.
    void offerAgain();
    // Whether the panel is waiting for a choice.
    bool offered() const { return !m_chosen; }

    Event<> onReady;
    Event<> onChosen;
    // The list was made again while waiting for a choice, and something in it changed.
    Event<> onRelisted;
    // The chosen input could not be opened: a Russian sentence for the operator naming the input
    // and the sound system's reason.
    Event<const QString&> onFailed;

    // The capture handle, 0 before capture started or when it failed.
    std::int32_t captureChannel() const { return m_captureChannel; }

    QComboBox& inputList() const { return *m_list; }
    QLabel& caption() const { return *m_caption; }

    // How often the inputs are listed again while the panel waits (when a listing takes long,
    // as with a sound server that hangs, ten times that listing's time instead).
    static constexpr int kRelistMs = 2000;
    // GUI thread: lists the inputs again now, as the timer does (for tests).
    void relist();

private:
    void listInputs();
    void showList(const QStringList& names);
    void scheduleRelist(qint64 listingMs);

    audio::CaptureSource& m_capture;
    audio::MonitorOutput& m_output;
    BlockCallback m_onBlock;
    QComboBox* m_list = nullptr;
    QLabel* m_caption = nullptr;
    QTimer* m_relist = nullptr;
    std::int32_t m_captureChannel = 0;
    bool m_chosen = false;
};

// The audio input panel's other name.
using TClassChildPanel_F4CC9C = InputPanel;

}  // namespace twincw::ui
