#pragma once
// The band view: its own window listing every signal the skimmer hears in the captured audio,
// live — frequency, speed, SNR, the call once spotted, the latest text — with the spotted
// stations marked, and below it the spots made since it was opened, newest first (the last
// 100). Clicking a signal or a spot tunes the red channel to it.
//
// With a radio under control (setRig), the window shows its dial and mode, the lists give each
// signal's and spot's frequency on the air in kHz (a spot's click finds the station at its tone
// under the dial now), and a move of the dial starts the skimmer afresh (the
// lines in progress are finished, the stations found again at their new tones). Its button
// "Трансивер…" asks for the radio's settings (onRigSetup).
//
// The skimmer runs on the captured blocks only while the window is open: doFrames() returns at
// once otherwise, so the band view costs nothing when it is closed. Opening it again starts
// from an empty band.
//
// Made with the window's receive chain, the skimmer listens to the chain's band front end, the
// one the automatic mode uses too, so the band is transformed once per block whatever is
// shown: beforeFrames() (before the chain has the block) starts the skimmer afresh and tells the
// chain whether it listens, and follows the radio's dial for both (the automatic channels pick
// their signals up again after a move, as the skimmer does); doFrames() (after the chain)
// keeps the list. Without a chain the skimmer has a front end of its own and doFrames() does
// it all.
//
// With a spot server (serveSpots(), twincw --spots-port) the skimmer runs on every block, the
// window open or not, its spots go to the server's clients as a DX-cluster feed, and opening
// the window no longer starts the band afresh (its spots would come again).
//
// Threads: beforeFrames() and doFrames() run in the capture thread; it feeds the skimmer and hands a copy of the
// signal list to the GUI thread through the bridge (one queued call per block), so no widget is
// touched from the capture thread. Everything else runs in the GUI thread.
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <span>
#include <vector>

#include "rig/rig_control.h"
#include "skimmer/skimmer.h"
#include "skimmer/spot_server.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace twincw::chain {
class ReceiveChain;
}

namespace twincw::ui {

class UiBridge;

// What the band view's table is given with the list: the scale of the radio's dial when known.
struct BandDial {
    bool known = false;
    bool answering = false;
    rig::Dial dial;
    rig::ToneScale scale;
};

// A row of the spot list.
struct BandSpot {
    std::string call;
    double toneHz = 0;  // the tone under the dial of its time
    bool onAir = false;  // the dial was known: rfHz holds
    double rfHz = 0;
    double wpm = 0;
    double snrDb = 0;
    std::string utc;  // "HHMMZ", when it came
};

class BandWindow : public QWidget {
    Q_OBJECT

public:
    // `chain`, when given, shares its band front end with the skimmer and is told of dial moves;
    // it must outlive capture.
    explicit BandWindow(UiBridge& bridge, chain::ReceiveChain* chain = nullptr, QWidget* parent = nullptr);
    ~BandWindow() override;

    // Capture thread, with a chain: before the chain has each block.
    void beforeFrames();
    // Capture thread (or a test's): one captured block of interleaved 16-bit stereo frames; with
    // a chain, after the chain has had it.
    void doFrames(std::span<const std::int16_t> interleavedStereo);

    // GUI thread, before blocks come: serve the spots on `server`, signed by `spotter`. The
    // spots give their frequency on the air when a radio under control has told its dial (the
    // tone in kHz before that) and the UTC time of the audio clock started at the first block.
    void serveSpots(std::unique_ptr<skimmer::SpotServer> server, const std::string& spotter = "TWINCW");
    bool serving() const { return m_serving.load(); }

    // GUI thread: the input went away or its recording ended. The list empties at once, and the
    // next block (of whichever input is picked next) searches the band afresh: the old input's
    // signals are not shown again, while the calls already spotted are still held back.
    void inputStopped();

    // GUI thread: the operator picked a signal or a spot at this tone (Hz).
    std::function<void(double hz)> onPick;
    static constexpr int kMaxSpotRows = 100;
    // GUI thread: the operator asked for the radio's settings.
    std::function<void()> onRigSetup;

    // GUI thread, before capture starts: the radio whose dial is read with each block (it must
    // outlive capture), and the CW pitch the radio is set to (any time).
    void setRig(rig::RigControl* radio) { m_rig.store(radio, std::memory_order_release); }
    void setPitch(double hz) { m_pitch.store(hz, std::memory_order_relaxed); }

    // --- for tests ---
    QTableWidget& table() const { return *m_table; }
    QTableWidget& spotTable() const { return *m_spotTable; }
    QLabel& dialLabel() const { return *m_dialLabel; }
    QPushButton& rigButton() const { return *m_rigButton; }
    bool skimming() const { return m_active.load(); }
    // GUI thread: the dial label, from the radio's state now.
    void showDial();
    // GUI thread: the list the table shows.
    void showSignals(const std::vector<skimmer::BandSignal>& signals, const BandDial& dial = {});
    // GUI thread: a new spot at the top of the spot list.
    void addSpot(const BandSpot& spot);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    UiBridge& m_bridge;
    QTableWidget* m_table = nullptr;
    QTableWidget* m_spotTable = nullptr;
    QLabel* m_dialLabel = nullptr;
    QPushButton* m_rigButton = nullptr;
    std::vector<double> m_rowTones;  // GUI thread: the tone of each row
    std::vector<BandSpot> m_spots;  // GUI thread: the spot list's rows, newest first

    // Capture thread only (after construction).
    chain::ReceiveChain* m_chain = nullptr;
    std::unique_ptr<skimmer::Skimmer> m_skimmer;
    bool m_listening = false;  // the skimmer runs on the blocks
    BandDial m_view;  // the dial for the list of the block
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_restart{false};
    std::atomic<bool> m_freshBand{false};
    std::atomic<bool> m_serving{false};
    std::unique_ptr<skimmer::SpotServer> m_server;
    skimmer::SpotFeedSettings m_feed;  // capture thread once blocks come
    std::atomic<rig::RigControl*> m_rig{nullptr};
    std::atomic<double> m_pitch{700};
    rig::DialFollower m_dial;
};

}  // namespace twincw::ui
