#pragma once
// Automatic receiver: finds keyed tones anywhere in 300..2850 Hz, measures each one's speed and
// decodes it to text, with no settings.
//
// Input: interleaved 16-bit stereo at 20480 frames/s; only the left channel is used. process()
// takes blocks of any length; the results do not depend on how the input is split.
//
// How it works:
// - A shared filter bank: every 64 frames (3.125 ms, a "hop") a 256-frame Hann window, FFT'd to
//   40 Hz bins, gives each bin's complex baseband; every 1024 frames a 2048-frame FFT (10 Hz bins)
//   feeds a slowly averaged spectrum with a local median noise floor.
// - Signals are peaks of the averaged spectrum well above the local floor, kept while they stand
//   out, held through pauses and dropped after `dropSeconds` of silence. Their frequency follows
//   the peak, so a few Hz of drift is followed.
// - Per signal, the bin's baseband is turned back by the signal's own frequency and summed
//   coherently over one dot length (a filter matched to the dot, about 1/dot wide); the noise
//   in that sum is known from the noise floor at all times, the signal level from the upper
//   quartile of the last seconds.
// - Key decisions sit half way between the noise and the signal amplitude; marks and gaps
//   shorter than a third of a dot are taken as noise with a delay of that third. The dot length
//   comes from the last marks and gaps fitted to 1:3 marks and 1:3:7 gaps; a second, shorter
//   integrator catches a sender who speeds up.
// - A character counts when its marks reach half the signal level; word gaps of five dots or
//   more give a space; Cyrillic is chosen only when several Cyrillic-only letters were copied
//   with confidence among the last characters.
//
// Threads: one thread per object; every event fires in the thread that calls process().
// Allocation: only in the constructor; process() and reset() allocate nothing (signal slots,
// line buffers and the FFT buffers are preallocated). FFT plans use FFTW_ESTIMATE, so the
// results are bit-reproducible.
// Units: ticks are input frames counted from the first frame after construction or reset().
// Text: Windows-1251.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/event.h"

namespace twincw::autorx {

inline constexpr int kSampleRate = 20480;
inline constexpr int kHop = 64;                    // frames per decision step
inline constexpr std::size_t kMaxSignals = 32;     // signals decoded at once
inline constexpr double kMinHz = 300.0;
inline constexpr double kMaxHz = 2850.0;

struct Config {
    bool latin = false;            // start alphabet: true Latin, false Cyrillic
    double dropSeconds = 45.0;     // a signal silent this long is let go (skimming: 60)
    double lineEndDots = 10.0;     // a silence longer than this many dots finishes a line
    std::size_t lineCap = 100;     // a line this long (bytes) is finished at once
    std::size_t maxSignals = kMaxSignals;   // 1 .. kMaxSignals
};

struct SignalInfo {
    int id = 0;                    // unique per engine (counting from 1), never reused
    double frequencyHz = 0.0;
    double dotTicks = 0.0;         // dot length in input frames
    double wpm = 0.0;              // PARIS words per minute, 1.2 s / dot
    double snrDb = 0.0;            // tone power while keyed over the noise in 2500 Hz
    double strength = 0.0;         // average spectral power over the noise floor (ratio, >= 1)
    std::int64_t lastKeyTick = 0;  // the last mark's end
    bool alphabetLatin = false;
};

class Engine {
public:
    explicit Engine(Config config = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Feeds interleaved stereo frames (left, right, ...); an odd last value is ignored.
    void process(std::span<const std::int16_t> interleavedStereo);
    // Finishes every line in progress (fires onFinishedLine) without dropping the signals; for
    // the end of a recording.
    void flush();
    // Back to the state after construction; fires nothing.
    void reset();

    // Live signals, strongest first; valid until the next process() or reset().
    std::span<const SignalInfo> signals() const;
    std::int64_t tick() const;
    const Config& config() const;

    Event<const SignalInfo&> onSignalFound;
    Event<const SignalInfo&> onSignalLost;           // after its last line was finished
    Event<const SignalInfo&> onSpeed;                // the dot length changed by more than 5 %
    Event<int, std::string_view> onCurrentLine;      // id, the line in progress
    Event<int, std::string_view> onFinishedLine;     // id, a finished line (never empty)
    Event<int, bool, std::int64_t> onKey;            // id, key down?, tick of the change

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace twincw::autorx
