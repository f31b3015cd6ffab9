#pragma once
// Two-channel synchronous tone detector with the monitor tone generator and the spectrum strip.
//
// For every input frame (16-bit stereo, 20480 frames/s; only the left sample is used) each of
// the red and blue channels correlates its last K signal periods with four quarter-period
// phase points, smooths the amplitude with a slow and a fast average, and switches its key
// state with hysteresis on fast/slow, gated by a level threshold on the slow average. A change
// fires the channel's key event, then its time event with the sample tick. At the end of every
// block it draws the spectrum strip and fires the column colours, the input peak and its
// colour, both channels' levels and, after more than 12000 ticks without a key change, a
// keep-alive time event.
//
// The same object replays both channels' key states as clean tones through an output stream
// (the monitor): fill() is that stream's callback.
//
// Threads: doSamples() and everything it fires run in the capture thread; fill() runs in the
// output thread; doInit() and the setting inputs run in the window thread. doInit() must have
// returned before the first block is processed and must not run while a block is processed
// (blocks arriving before it are dropped). Settings are atomics: frequencies and period counts
// are taken at the start of the next block, thresholds at the next frame, monitor settings at
// the next output value.
// Allocation: none after construction (the object is large: create it on the heap).
// Units: sample ticks (one input frame); Hz; colours 0x00BBGGRR.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "audio/audio_layer.h"
#include "core/event.h"
#include "core/tdata.h"
#include "detector/strip_surface.h"

namespace twincw::detector {

inline constexpr int kRingSize = 14001;       // 2 * largest window + 1
inline constexpr int kMaxPeriods = 401;       // table columns
inline constexpr int kKeyRingSize = 30001;    // entries 0..29999 used
inline constexpr int kKeyRingUsed = 30000;
inline constexpr int kKeepAliveTicks = 12000;
inline constexpr int kMinIndex = 0;
inline constexpr int kMaxIndex = 255;
inline constexpr int kMinPeriodsSetting = 1;
inline constexpr int kMaxPeriodsSetting = 100;
inline constexpr int kDefaultRedIndex = 141;   // 1710 Hz
inline constexpr int kDefaultBlueIndex = 161;  // 1910 Hz
inline constexpr int kDefaultPeriods = 10;
inline constexpr double kDefaultThreshold = 1000.0;

class ToneDetector {
public:
    // One channel's correlator state and tables. Capture thread only, except the requested
    // settings and the threshold.
    struct Channel {
        // Samples are whole 16-bit numbers held as doubles: the interpolation reads them without
        // a conversion, and every difference of two of them is exact, as the integer one is.
        std::array<double, kRingSize> ring{};
        std::array<std::array<std::int32_t, kMaxPeriods>, 4> lower{};
        std::array<std::array<std::int32_t, kMaxPeriods>, 4> upper{};
        std::array<std::array<double, kMaxPeriods>, 4> fraction{};
        // The same tables packed per period, in the order the correlation reads them.
        struct Tap {
            std::array<std::int32_t, 4> lower;
            std::array<double, 4> fraction;
        };
        std::array<Tap, kMaxPeriods> taps{};
        std::int32_t appliedIndex = 0;
        std::int32_t appliedPeriods = 0;
        std::int32_t window = 0;     // N, frames
        double period = 0.0;         // P = N / K, frames
        double fast = 0.0;
        double slow = 0.0;
        std::int32_t key = 0;
        std::int32_t lastChange = 0;
        std::int32_t position = 0;   // ring write position, counts down
        double amplitude = 0.0;      // last A, for inspection
        std::atomic<std::int32_t> requestedIndex{0};
        std::atomic<std::int32_t> requestedPeriods{0};
        std::atomic<double> threshold{0.0};
        static_assert(std::atomic<double>::is_always_lock_free);
    };

    explicit ToneDetector(audio::AudioLayer& audio);
    ToneDetector(const ToneDetector&) = delete;
    ToneDetector& operator=(const ToneDetector&) = delete;

    // --- inputs (TData read as the program's generic values) ---
    // One captured block (a byte stream): interleaved 16-bit LE stereo frames; a trailing
    // 1..3 bytes are ignored; anything but a stream is ignored.
    void doSamples(const TData& block);
    void processBlock(const std::uint8_t* bytes, std::size_t length);
    void doRedFrequency(const TData& index);   // clamped to 0..255
    void doBlueFrequency(const TData& index);
    void doInit(const TData& = {});
    void doScale(const TData& x);               // x <= 0 taken as 100; scale := 100 / x
    void doRedThreshold(const TData& v);        // threshold := e^(v/100)
    void doRedPeriods(const TData& k);          // clamped to 1..100
    void doBlueThreshold(const TData& v);
    void doBluePeriods(const TData& k);
    void doRedTone(const TData& hz);
    void doBlueTone(const TData& hz);
    void doRedVolume(const TData& amplitude);
    void doBlueVolume(const TData& amplitude);
    void doSwapSide(const TData& v);            // v != 0: counter + 1, else counter - 1

    // --- outputs, fired in the capture thread (onError in the window thread) ---
    Event<std::int32_t> onRedKey;
    Event<std::int32_t> onRedTime;
    Event<std::int32_t> onBlueKey;
    Event<std::int32_t> onBlueTime;
    Event<std::int32_t> onPeak;
    Event<std::int32_t> onPeakColor;
    Event<std::int32_t> onColumn;
    Event<double> onRedLevel;
    Event<double> onBlueLevel;
    Event<std::int32_t> onError;

    // --- pulled data points ---
    Pull<StripSurface*> stripWindow;            // once per block
    Pull<std::int32_t> captureChannel;          // once, at doInit
    Pull<std::int32_t> outputRate;              // once, at doInit

    // --- offered ---
    std::int32_t monitorStream() const { return m_monitorStream.load(); }
    // The monitor stream's fill callback: `bytes` of interleaved 16-bit stereo values.
    std::size_t fill(std::uint8_t* buffer, std::size_t bytes);

    // --- inspection (capture thread, or any thread while no block runs) ---
    bool initialised() const { return m_initialised.load(std::memory_order_acquire); }
    std::int32_t tick() const { return m_tick; }
    const Channel& red() const { return m_red; }
    const Channel& blue() const { return m_blue; }
    double scale() const { return m_scale.load(); }
    std::int32_t keyRingPosition() const { return m_keyRingPosition; }
    std::uint8_t redKeyAt(int position) const { return m_redKeys[static_cast<std::size_t>(position)].load(); }
    std::uint8_t blueKeyAt(int position) const { return m_blueKeys[static_cast<std::size_t>(position)].load(); }
    std::int32_t toneCounter() const { return m_toneCounter.load(); }
    std::int32_t toneReadPosition() const { return m_toneReadPosition.load(); }
    double redToneStep() const { return m_redToneStep.load(); }
    double blueToneStep() const { return m_blueToneStep.load(); }
    std::int32_t redVolume() const { return m_redVolume.load(); }
    std::int32_t blueVolume() const { return m_blueVolume.load(); }

    // Builds a channel's window, period and phase tables for index n and K periods.
    static void buildTables(Channel& c, std::int32_t index, std::int32_t periods);
    // The hysteresis decision: the key state that follows `key` for this ratio fast/slow.
    // Equality never switches.
    static std::int32_t nextKeyState(std::int32_t key, double ratio, double slow, double threshold);

private:
    void applySettings(Channel& c);
    void decide(Channel& c, double amplitude, Event<std::int32_t>& key, Event<std::int32_t>& time);
    void endOfBlock();
    static double correlate(const Channel& c, std::int32_t periods);
    static std::int32_t levelOf(double slow);

    audio::AudioLayer& m_audio;
    Channel m_red;
    Channel m_blue;
    std::array<std::atomic<std::uint8_t>, kKeyRingSize> m_redKeys{};
    std::array<std::atomic<std::uint8_t>, kKeyRingSize> m_blueKeys{};
    std::int32_t m_tick = 0;
    std::int32_t m_keyRingPosition = 0;
    std::int32_t m_blockPeak = 0;
    std::int32_t m_lastColumn = 0;
    std::int32_t m_captureChannel = 0;
    std::atomic<double> m_scale{0.0};
    std::atomic<bool> m_initialised{false};
    std::array<float, audio::kSpectrumBins> m_spectrum{};

    // Monitor generator.
    std::atomic<std::int32_t> m_toneCounter{0};
    std::atomic<std::int32_t> m_toneReadPosition{0};
    std::atomic<std::int32_t> m_outputRate{0};
    std::atomic<double> m_redToneStep{0.0};
    std::atomic<double> m_blueToneStep{0.0};
    std::atomic<std::int32_t> m_redVolume{0};
    std::atomic<std::int32_t> m_blueVolume{0};
    std::atomic<std::int32_t> m_monitorStream{0};
};

// The generated name of this component in the window's component tree.
using ThiInlineCode_F4DBDC = ToneDetector;

}  // namespace twincw::detector
