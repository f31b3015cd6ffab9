#pragma once
// The receive chain: everything between a captured block and the decoded text, the same for
// the window and for twincw-decode.
//
//   block ─> tone detector ─> key stores + decoders A/B ─> lines, finished lines, alphabet
//        └─> spectrum (when wanted) ─> strip picture + waterfall row
//   key rings ─> monitor generator ─> the owner's output stream
//
// It owns the tone detector, the key stores and both decoders (the routing), the shared
// alphabet and fixed dot, both frequency conversions, the speed selector's state, the
// spectrum tap and picture, and the monitor generator. Its owner feeds blocks, creates the
// monitor's output stream with monitorFill() as the fill callback, and binds the events it
// wants to show or print; the chain itself knows no sound system and no window.
//
// Start-up, as the window does it: resetDecoders() (the decoders' reset), then startDetector()
// once capture runs (the detector's and the monitor's start state), then blocks.
//
// Threads: process() and every event except the frequency events run in the capture thread;
// the setters come from the window thread at any time (the detector, routing and monitor take
// them through atomics); a frequency change (setFrequencyHz, pickColumn) runs the channel's
// conversion and fires its frequency events in the caller's thread. monitorFill() runs in the
// output thread. Allocation: none per block, beyond the decoders' string growth.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/channel.h"
#include "core/event.h"
#include "core/tdata.h"
#include "detector/monitor_generator.h"
#include "detector/spectrum_picture.h"
#include "detector/spectrum_tap.h"
#include "detector/tone_detector.h"
#include "routing/receive_routing.h"
#include "tuning/frequency_conversion.h"
#include "tuning/speed_selector.h"

namespace twincw::chain {

class ReceiveChain;

// One channel's inputs and events.
class ChannelPath {
public:
    // --- inputs ---
    // A frequency typed into the channel's box (limited to 300..2850 Hz, tuned to the nearest
    // 10 Hz column).
    void setFrequencyHz(std::int32_t hz);
    // A pick on the spectrum strip at column x (0..255).
    void pickColumn(std::int32_t x);
    void setPeriods(std::int32_t k);                // 1..100 (the slider gives 5..100)
    void setThresholdExponent(std::int32_t v);      // the noise cut-off slider, 100..1500
    void setTone(std::int32_t hz);                  // monitor tone
    void setVolume(std::int32_t amplitude);         // monitor volume, 0..16000

    // The frequency of the last conversion in Hz (1707 before any).
    std::int32_t frequencyHz() const { return m_conversion.frequency(); }
    // The decoder's dot length in ticks.
    double dotLength() const;

    // --- events ---
    // Capture thread, in firing order: the key change and the time event (before the decoder
    // runs), then what the decoder fires; the level once per block.
    Event<std::int32_t> onKey;
    Event<std::int32_t> onTime;
    Event<std::string_view>& onLine;
    Event<std::string_view>& onFinished;
    Event<std::int32_t>& onAlphabet;
    Event<double> onLevel;
    // The caller's thread, after a frequency change: for the box, then for the speed limit.
    Event<std::int32_t>& onFrequencyDisplay;
    Event<std::int32_t>& onFrequency;

    Channel id() const { return m_id; }
    tuning::FrequencyConversion& conversion() { return m_conversion; }

private:
    friend class ReceiveChain;
    ChannelPath(ReceiveChain& chain, Channel id, tuning::FrequencyConversion& conversion);

    ReceiveChain& m_chain;
    Channel m_id;
    tuning::FrequencyConversion& m_conversion;
    std::int32_t m_pickX = 0;
};

class ReceiveChain {
public:
    ReceiveChain();
    ~ReceiveChain();
    ReceiveChain(const ReceiveChain&) = delete;
    ReceiveChain& operator=(const ReceiveChain&) = delete;

    // --- life ---
    void resetDecoders() { m_routing.reset(); }
    // The detector's start state, and the monitor's for an output stream at `outputRate`.
    void startDetector(std::int32_t outputRate = 20480);

    // --- blocks, capture thread ---
    void process(std::span<const std::int16_t> interleaved);
    void processBytes(const std::uint8_t* bytes, std::size_t length);
    // Spectrum, strip picture and waterfall row for every block (off to start with: the
    // headless decoder shows none).
    void setSpectrumWanted(bool wanted) { m_spectrumWanted = wanted; }

    // --- settings, window thread ---
    ChannelPath& channel(Channel c) { return *m_paths[indexOf(c)]; }
    const ChannelPath& channel(Channel c) const { return *m_paths[indexOf(c)]; }
    // An entry of the speed selector: fixes both decoders' dot, or "Авто" lets them estimate.
    void selectSpeed(std::string_view entry);
    std::int32_t selectedDot() const { return m_speed.selectedDot(); }
    void setAlphabet(std::int32_t value) { m_routing.setAlphabet(value); }
    std::int32_t alphabet() const { return m_routing.alphabet(); }
    void setLineCap(const TData& cap) { m_routing.setLineCap(cap); }
    void setScale(std::int32_t position) { m_detector->doScale(position); }
    void swapSide(std::int32_t toggle) { m_monitor.doSwapSide(toggle); }

    // --- monitor, output thread ---
    std::size_t monitorFill(std::uint8_t* buffer, std::size_t bytes) { return m_monitor.fill(buffer, bytes); }

    // --- chain-wide events, capture thread ---
    Event<std::int32_t>& onAlphabet;           // the shared alphabet after a channel's own event
    Event<const detector::SpectrumPicture&> onSpectrum;   // when wanted, first at a block's end
    Event<std::int32_t> onPeakColor;
    Event<std::int32_t> onPeak;

    // --- parts, for inspection and tests ---
    detector::ToneDetector& detector() { return *m_detector; }
    const detector::ToneDetector& detector() const { return *m_detector; }
    detector::MonitorGenerator& monitor() { return m_monitor; }
    routing::ReceiveRouting& routing() { return m_routing; }
    const routing::ReceiveRouting& routing() const { return m_routing; }
    // True while either decoder holds text or a code of a line not yet finished.
    bool linePending() const;

private:
    friend class ChannelPath;
    void blockEnd();

    std::unique_ptr<detector::ToneDetector> m_detector;
    detector::MonitorGenerator m_monitor;
    routing::ReceiveRouting m_routing;
    std::array<tuning::FrequencyConversion, 2> m_conversions;
    tuning::SpeedSelector m_speed;
    std::unique_ptr<detector::SpectrumTap> m_tap;
    std::unique_ptr<detector::SpectrumPicture> m_picture;
    std::array<float, detector::kSpectrumBins> m_spectrum{};
    bool m_spectrumWanted = false;
    std::array<std::unique_ptr<ChannelPath>, 2> m_paths;
};

}  // namespace twincw::chain
