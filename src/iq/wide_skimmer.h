#pragma once
// The wide-band skimmer: every CW signal of a whole band segment received as I/Q, decoded at
// once, with absolute frequencies.
//
//   I/Q samples -> channelizer -> one baseband audio stream per channel -> autorx::Engine each
//     (rate, centre)  (overlapping channels, spread over worker threads)
//               -> merge (in input order, one thread) -> onSignalFound / onCurrentLine / onLine
//                                                      -> Spotter -> onSpot
//
// - The span (centre +- span/2, less a guard at the edges of the input's band) is cut into
//   channels 2 kHz apart; each channel is mixed down to an audio stream whose tones 300..2850 Hz
//   cover the channel and 275 Hz of each neighbour, and fed to an automatic engine of its own.
//   A signal near a boundary is heard by two channels: it belongs to the one that found it
//   first (by absolute frequency), and the other's copy is kept quiet, so it is decoded and
//   spotted once.
// - Channels are processed in groups by worker threads (one per core unless told), a chunk of
//   input at a time; the results are merged in a fixed order (chunk, time, channel, event),
//   so the output does not depend on the number of workers or on how the input is split.
// - Lines and spots are the audio skimmer's (skimmer.h, spotter.h): SkimmedLine and Spot, with
//   `toneHz` holding the absolute frequency in Hz (so spot lines with a dial of 0 kHz give the
//   frequency itself) and `frame` on the audio clock (kFrameRate frames per second of input).
//
// Threads: process(), flush() and every event run in the caller's thread; the workers are the
// skimmer's own and touch nothing outside it. Allocation: buffers in the constructor; per line
// and per spot afterwards, none per sample.
// Text: Windows-1251, as the engine gives it.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.h"
#include "iq/iq_source.h"
#include "skimmer/skimmer.h"
#include "skimmer/spotter.h"

namespace twincw::iq {

inline constexpr double kMaxInputRate = 2.4e6;  // complex samples per second
inline constexpr double kMinSpanHz = 4000.0;

struct WideSkimmerConfig {
    double rate = 0;  // complex samples per second of the input
    double centerHz = 0;  // the receiver's tuned frequency: the spectrum's 0 Hz
    double spanHz = 0;  // the width decoded around the centre; 0: the input's band less a guard
    int workers = 0;  // worker threads; 0: one per core
    bool latin = true;  // the engines' start alphabet
    double dropSeconds = 60.0;  // a signal silent this long is let go
    skimmer::SpotterRules rules;
};

// What was made of the configuration.
struct WideLayout {
    double rate = 0;  // input samples per second
    int decimation = 1;  // the front decimator's factor (1: none)
    double channelRate = 0;  // each channel's audio frames per second
    double lowHz = 0, highHz = 0;  // the span decoded, absolute
    double channelSpacingHz = 0;
    int channels = 0;
    int workers = 0;
    double latencySeconds = 0;  // input held back before it reaches the engines
};

// The greatest span a rate gives (its band less a guard), in Hz.
double defaultSpanHz(double rate);

// A live signal of the span.
struct WideSignal {
    skimmer::SignalId id = 0;
    double frequencyHz = 0;  // absolute
    double wpm = 0;
    double snrDb = 0;
    std::string text;  // the line in progress, else the last finished one
    std::string call;  // the call it was spotted with; empty until then
    bool spotted = false;
};

class WideSkimmer {
public:
    // Throws std::invalid_argument (one line) for a rate or span out of range.
    explicit WideSkimmer(const WideSkimmerConfig& config);
    ~WideSkimmer();
    WideSkimmer(const WideSkimmer&) = delete;
    WideSkimmer& operator=(const WideSkimmer&) = delete;

    // Samples at config.rate, any number; the results do not depend on how they are split.
    void process(std::span<const Sample> samples);
    // The input has ended: what is held back is decoded and every line in progress finished.
    void flush();

    const WideLayout& layout() const;
    // Live signals by frequency; valid until the next process() or flush().
    const std::vector<WideSignal>& signals() const;
    std::int64_t samples() const;  // input samples taken so far
    std::int64_t frame() const;  // the audio clock: the input's time in frames of kFrameRate
    std::uint64_t spotCount() const;

    Event<const WideSignal&> onSignalFound;
    Event<skimmer::SignalId> onSignalLost;
    Event<skimmer::SignalId, double, std::string_view> onCurrentLine;  // id, frequency Hz, text
    Event<const skimmer::SkimmedLine&> onLine;
    Event<const skimmer::Spot&> onSpot;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace twincw::iq
