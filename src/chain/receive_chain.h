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
//
// Automatic mode (setAutomatic, off at the start): the block also goes to the automatic
// receiver, red follows the strongest keyed signal and blue the next, and the channels' line,
// finished-line, key and alphabet events carry those signals' results (each signal has its
// own alphabet; the shared one is where new signals start, and setting it puts the channels'
// signals on it); the manual decoders are not fed meanwhile (they keep their state for when the
// mode is left). The detector keeps running with its frequency index on each channel's signal,
// so the strip markers show where the channels listen, and the monitor's key rings carry the
// automatic channels' keying. A typed frequency or a pick on the strip hands the channel the
// signal nearest it. Leaving the mode finishes the automatic lines and puts the detector back on
// the operator's frequencies.
//
// The band front end (bandFrontEnd()) is the one the stream's automatic receivers share: the
// automatic mode's and any other on the same blocks (the window's band view), so the filter
// bank runs once per block whatever is shown. It is fed while one of them listens and starts
// afresh when the first one comes. A move of the radio's dial (dialMoved) starts it afresh too.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "core/channel.h"
#include "core/event.h"
#include "core/frames.h"
#include "core/tdata.h"
#include "detector/monitor_generator.h"
#include "detector/strip_picture.h"
#include "detector/fft_tap.h"
#include "detector/tone_detector.h"
#include "routing/receive_routing.h"
#include "tuning/frequency_conversion.h"
#include "tuning/speed_selector.h"

namespace twincw::autorx {
class BandFrontEnd;
}

namespace twincw::chain {

class AutoChannels;
class ReceiveChain;

// One channel's inputs and events.
class ChannelPath {
public:
    // --- inputs ---
    // A frequency typed into the channel's box (limited to 300..2850 Hz, tuned to the nearest
    // 10 Hz column). In automatic mode: hands the channel the signal nearest it.
    void setFrequencyHz(std::int32_t hz);
    // A pick on the spectrum strip at column x (0..255). In automatic mode: hands the channel
    // the signal nearest the column.
    void pickColumn(std::int32_t x);
    // In automatic mode: the channel waits up to 10 s for a signal within 50 Hz of `hz` and is
    // handed it once heard, or the nearest after the wait (the band view's pick: the station
    // may be quiet just now, or about to sound at its new tone after a move of the dial).
    // Nothing outside automatic mode.
    void awaitSignal(std::int32_t hz);
    void setPeriods(std::int32_t k);  // 1..100 (the slider gives 5..100)
    void setThresholdExponent(std::int32_t v);  // the noise cut-off slider, 100..1500
    void setTone(std::int32_t hz);  // monitor tone
    void setVolume(std::int32_t amplitude);  // monitor volume, 0..16000

    // The frequency of the last conversion in Hz (1707 before any).
    std::int32_t frequencyHz() const { return m_conversion.frequency(); }
    // The decoder's dot length in ticks; in automatic mode the channel's signal's (0 while it
    // has none).
    double dotLength() const;
    // Where the channel listens in Hz: in automatic mode its signal's frequency (0 while it has
    // none), otherwise frequencyHz(). Any thread.
    std::int32_t listeningHz() const;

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
    void startDetector(std::int32_t outputRate = kFrameRate);

    // --- blocks, capture thread ---
    // Interleaved 16-bit stereo frames at kFrameRate: one captured block.
    void process(std::span<const std::int16_t> interleaved);
    // Spectrum, strip picture and waterfall row for every block (off to start with: the
    // headless decoder shows none).
    void setSpectrumWanted(bool wanted) { m_spectrumWanted = wanted; }

    // --- settings, window thread ---
    ChannelPath& channel(Channel c) { return *m_paths[indexOf(c)]; }
    const ChannelPath& channel(Channel c) const { return *m_paths[indexOf(c)]; }
    // An entry of the speed selector: fixes both decoders' dot, or "Авто" lets them estimate.
    void selectSpeed(std::string_view entry);
    std::int32_t selectedDot() const { return m_speed.selectedDot(); }
    void setAlphabet(std::int32_t value) {
        m_routing.setAlphabet(value);
        m_alphabetTold.store(true, std::memory_order_release);
    }
    std::int32_t alphabet() const { return m_routing.alphabet(); }
    void setLineCap(const TData& cap) { m_routing.setLineCap(cap); }
    void setScale(std::int32_t position) { m_detector->doScale(position); }
    void swapSide(std::int32_t toggle) { m_monitor.doSwapSide(toggle); }
    // Automatic mode on or off, from the next block on (any thread; off at the start).
    void setAutomatic(bool on);
    bool automatic() const { return m_autoWanted.load(std::memory_order_acquire); }
    // Capture thread: finishes the automatic channels' lines in progress (at the end of a
    // recording). Nothing in manual mode.
    void finishAutomaticLines();

    // --- the shared band front end ---
    // Made on first asking (window thread, before capture, or with setAutomatic).
    autorx::BandFrontEnd& bandFrontEnd();
    // Another receiver on bandFrontEnd() listens (the band view's skimmer), so it is fed from the
    // next block on outside automatic mode too. Any thread.
    void setBandListening(bool on) { m_bandWanted.store(on, std::memory_order_release); }
    // Capture thread, between blocks: the radio's dial moved, so every tone belongs to another
    // frequency. The automatic channels finish their lines and let their signals go; each
    // takes its signal back at its new tone (`toneNow` of the old) once it is found again
    // (waiting up to 10 s, as a pick made with the switch does), and the shared front end
    // starts afresh. The other receivers on the front end must have been told first.
    void dialMoved(const std::function<double(double)>& toneNow);

    // --- monitor, output thread ---
    std::size_t monitorFill(std::uint8_t* buffer, std::size_t bytes) { return m_monitor.fill(buffer, bytes); }

    // --- chain-wide events, capture thread ---
    Event<std::int32_t>& onAlphabet;  // the shared alphabet after a channel's own event
    Event<const detector::SpectrumPicture&> onSpectrum;  // when wanted, first at a block's end
    Event<std::int32_t> onPeakColor;
    Event<std::int32_t> onPeak;

    // --- parts, for inspection and tests ---
    detector::ToneDetector& detector() { return *m_detector; }
    const detector::ToneDetector& detector() const { return *m_detector; }
    detector::MonitorGenerator& monitor() { return m_monitor; }
    routing::ReceiveRouting& routing() { return m_routing; }
    const routing::ReceiveRouting& routing() const { return m_routing; }
    // True while either decoder holds text or a code of a line not yet finished (false in
    // automatic mode, where the decoders are not fed).
    bool linePending() const;
    // The automatic receiver, once automatic mode was first asked for (else null).
    AutoChannels* automaticChannels() { return m_auto.get(); }

private:
    friend class ChannelPath;
    void blockEnd();
    void applyMode();
    void runAutomatic(std::span<const std::int16_t> interleaved);
    void autoKey(Channel c, bool down, std::int64_t tick);
    void requestChoice(Channel c, std::int32_t hz);
    void requestWait(Channel c, std::int32_t hz);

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

    // The shared front end (before the receivers on it, which go first); wanted by another
    // receiver (any thread) and fed with the last block (capture thread).
    std::unique_ptr<autorx::BandFrontEnd> m_band;
    std::atomic<bool> m_bandWanted{false};
    bool m_bandFed = false;

    // Automatic mode: wanted (any thread) and applied (capture thread).
    std::unique_ptr<AutoChannels> m_auto;
    std::atomic<bool> m_autoWanted{false};
    bool m_autoOn = false;
    std::atomic<bool> m_alphabetTold{false};
    std::array<std::atomic<std::int32_t>, 2> m_choiceHz{};  // a pick to apply, 0 for none
    std::array<std::atomic<std::int32_t>, 2> m_waitHz{};  // a pick to wait for, 0 for none
    std::array<std::int32_t, 2> m_pendingHz{};  // a pick made as the mode started, waiting for its signal
    std::array<std::int64_t, 2> m_pendingUntil{};  // the tick it stops waiting at
    std::array<std::uint8_t, 2> m_autoKey{};
    std::int32_t m_autoRingStart = 0;  // the key ring position before the first automatic frame
    std::int64_t m_autoBlockEnd = 0;  // the tick after the block being processed
};

}  // namespace twincw::chain
