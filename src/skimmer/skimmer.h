#pragma once
// The band skimmer: the automatic receiver decoding every keyed tone in 300..2850 Hz, its
// finished lines handed to the spotter, and a live list of the signals for a band display.
//
//   blocks -> autorx::Engine -> finished lines -> onLine
//                                              -> Spotter -> onSpot
//
// Signals are kept for a minute of silence (dropSeconds 60), so a station's pauses between
// calls keep its id and its copies. The spotter is given whole finished lines (a line ends
// after a silence of ten dots, so a CQ call is one line), each on the audio clock at the
// moment it was finished.
//
// The list (signals()) holds every live signal with its tone, speed, SNR, the latest text
// (the line in progress, or the last finished one while the signal is quiet), the call it was
// spotted with and whether it was spotted. It is ordered by tone.
//
// Threads: one thread per object; every event fires in the thread that calls process().
// Allocation: the line list and texts grow as signals come and stay allocated; a spot
// allocates its call.
// Text: Windows-1251, as the engine gives it.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "autorx/engine.h"
#include "core/event.h"
#include "skimmer/spotter.h"

namespace twincw::skimmer {

struct SkimmerConfig {
    bool latin = true;  // the engine's start alphabet
    double dropSeconds = 60.0;  // a signal silent this long is let go
    bool wordPrior = false;  // the engine's word prior (autorx::Config::wordPrior)
    bool softDecoder = false;  // the engine's sequence decoder over soft slot decisions
    SpotterRules rules;
};

// A finished line of one signal.
struct SkimmedLine {
    SignalId id = 0;
    std::int64_t frame = 0;  // audio clock when it was finished
    double toneHz = 0;
    double wpm = 0;
    double snrDb = 0;
    std::string_view text;
};

// One live signal of the band.
struct BandSignal {
    SignalId id = 0;
    double toneHz = 0;
    double wpm = 0;
    double snrDb = 0;
    std::string text;  // latest text: the line in progress, else the last finished
    std::string call;  // the call it was spotted with; empty until then
    bool spotted = false;
    std::int64_t spotFrame = 0;  // when it was last spotted
};

class Skimmer {
public:
    explicit Skimmer(const SkimmerConfig& config = {});
    // On a band front end shared with the stream's other automatic receivers (it must outlive
    // the skimmer): its owner feeds it with each block before process(), which then only keeps
    // the list and the spotter's clock, and starts it afresh (BandFrontEnd::reset) after a
    // dialMoved(). Off (setListening) until the first reset().
    Skimmer(autorx::BandFrontEnd& shared, const SkimmerConfig& config = {});

    // Interleaved 16-bit stereo at 20480 frames/s, any length; only the left channel counts.
    void process(std::span<const std::int16_t> interleavedStereo);
    // Finishes every line in progress (for the end of a recording); spots may follow.
    void flush();
    // Back to the start: no signals, no spots remembered; fires nothing. On a shared front end,
    // also listening again.
    void reset();
    // On a shared front end: off, the skimmer ignores the blocks its front end is fed (its
    // signals stand still); on again with reset().
    void setListening(bool on) { m_engine.setListening(on); }
    // The receiver's dial moved (or its sideband changed), so every tone now belongs to another
    // frequency: the lines in progress are finished (onLine, and spots may follow), every
    // signal is let go and the band is searched afresh from here, each station found again at
    // its new tone (about 2 s). `toneNow` maps a tone under the old dial to the tone of the same
    // frequency under the new one, so that the spots remembered keep holding back a call on
    // its own frequency. The audio clock and the signal ids go on.
    void dialMoved(const std::function<double(double)>& toneNow);

    const std::vector<BandSignal>& signals() const { return m_signals; }
    // The audio clock: frames since construction or reset().
    std::int64_t frame() const { return m_frameBase + m_engine.tick(); }

    Event<const SkimmedLine&> onLine;
    Event<const Spot&> onSpot;

private:
    void bindEngine();
    void bindSpotter();
    BandSignal* find(SignalId id);
    void refresh();
    SignalId idOf(int engineId);

    SkimmerConfig m_config;
    autorx::Engine m_engine;
    Spotter m_spotter;
    std::vector<BandSignal> m_signals;
    // The engine starts its clock and ids afresh after a move of the dial; these carry on.
    std::int64_t m_frameBase = 0;
    SignalId m_idBase = 0;
    SignalId m_lastId = 0;
};

}  // namespace twincw::skimmer
