#pragma once
// The wide band view's window: the waterfall of a whole I/Q span (a recording or an SDR) with
// the decoded calls at their frequencies, a range control to zoom to a segment ("Полоса" from
// .. to, in kHz, and "Вся полоса"), the lines of a call clicked, and a status line with the
// span, the signals and the samples lost because the computer could not keep up.
//
// The source is read by the feed's thread; the wide-band skimmer, when there is one, runs in
// that thread too, and everything it finds comes to the widgets as queued calls. With a spot
// server (twincw --iq ... --spots-port PORT) each spot is also served to telnet clients, at its
// absolute frequency, from the reader thread.
//
// Thread: the GUI thread, except where said.
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "iq/iq_source.h"
#include "skimmer/spot_server.h"
#include "ui/wide/wide_band_view.h"

class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace twincw::ui {

class WideBandFeed;

class WideBandWindow : public QWidget {
    Q_OBJECT

public:
    // `centerHz`: the receiver's tuned frequency; `inputName` as the title shows it.
    WideBandWindow(double centerHz, const QString& inputName, QWidget* parent = nullptr);
    ~WideBandWindow() override;  // stops reading

    struct Start {
        bool paced = false;  // a recording: at the pace of real time
        std::function<void()> interrupt;  // ends a read that waits (a live device)
        bool skim = true;  // decode the span (when this program has the wide-band skimmer)
        bool latin = true;
        // Serves the spots (none without the skimmer), signed by `spotter`.
        std::shared_ptr<skimmer::SpotServer> spots;
        std::string spotter = "TWINCW";
    };
    // Starts reading `source`. A skimmer that cannot take its rate is told in the status line;
    // the waterfall runs without it.
    void start(std::unique_ptr<iq::IqSource> source, Start how);
    void stop();

    // A decoded call at `hz` (absolute) now, and a finished line of the signal at `hz`.
    void addCall(double hz, const QString& call);
    void addLine(double hz, const QString& line, std::time_t at);

    // Shows the lines heard within 60 Hz of `hz`, with the call there, if any.
    void showLinesAt(double hz);

    // --- for tests ---
    WideBandView& view() const { return *m_view; }
    QPlainTextEdit& linesPanel() const { return *m_lines; }
    QLabel& statusLabel() const { return *m_status; }
    QDoubleSpinBox& fromBox() const { return *m_fromBox; }
    QDoubleSpinBox& toBox() const { return *m_toBox; }
    QPushButton& wholeButton() const { return *m_wholeButton; }
    bool ended() const { return m_ended; }

private:
    struct Heard {
        double hz;
        QString call;
        std::vector<QString> lines;  // "hh:mm:ss  text", oldest first
    };
    Heard& heardAt(double hz);
    void showRange();
    void showStatus();
    void row(std::vector<float> values, std::uint64_t dropped, std::size_t signalCount);
    void ended(const QString& error);

    double m_center;
    QString m_inputName;
    WideBandView* m_view = nullptr;
    QDoubleSpinBox* m_fromBox = nullptr;
    QDoubleSpinBox* m_toBox = nullptr;
    QPushButton* m_wholeButton = nullptr;
    QPlainTextEdit* m_lines = nullptr;
    QLabel* m_status = nullptr;
    std::vector<Heard> m_heard;
    double m_rate = 0;
    std::uint64_t m_dropped = 0;
    std::size_t m_signals = 0;
    QString m_skimNote;  // why the span is not decoded, if it is not
    QString m_endText;
    bool m_ended = false;
    std::time_t m_startTime = 0;

    struct Skim;
    std::unique_ptr<Skim> m_skim;  // the reader thread's
    std::unique_ptr<WideBandFeed> m_feed;
};

}  // namespace twincw::ui
