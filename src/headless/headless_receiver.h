#pragma once
// The receive chain without a window, for twincw-decode and the end-to-end tests: the chain
// started as the window starts it, the operator's settings applied as the window's controls
// would apply them, and optionally every event written as a trace.
//
// Start-up order: the decoders are reset, the detector is initialised, then the settings are
// applied; blocks follow through feed().
// Thread: one (the caller's). Allocation: on construction; feed() allocates only what the
// decoders' lines need and what bound handlers do.
#include <cstdint>
#include <optional>
#include <span>

#include "chain/receive_chain.h"
#include "headless/trace_writer.h"

namespace twincw::headless {

// Operator settings; unset values keep the detector's own start values.
struct ReceiverSettings {
    std::optional<std::int32_t> redHz;  // as typed into the frequency box
    std::optional<std::int32_t> blueHz;
    std::optional<std::int32_t> redPeriods;  // periods slider value, 5..100
    std::optional<std::int32_t> bluePeriods;
    std::optional<std::int32_t> redThreshold;  // threshold slider value, 100..1500
    std::optional<std::int32_t> blueThreshold;
    std::int32_t fixedDot = 0;  // speed selector's dot; 0 = automatic
    bool latin = false;  // "Engl" ticked
    std::int32_t lineCap = 92;  // the window's cap at its start size
    bool automatic = false;  // the chain's automatic mode
};

class HeadlessReceiver {
public:
    // With `trace`, every event of the trace format is written to it in firing order.
    explicit HeadlessReceiver(const ReceiverSettings& settings, TraceWriter* trace = nullptr);
    HeadlessReceiver(const HeadlessReceiver&) = delete;
    HeadlessReceiver& operator=(const HeadlessReceiver&) = delete;

    // One captured block of interleaved 16-bit stereo frames.
    void feed(std::span<const std::int16_t> interleaved);

    // Frames since the start up to the frame whose events are firing now (64-bit: it does not
    // wrap like the detector's tick).
    std::uint64_t elapsedFrames() const;
    std::uint64_t framesFed() const { return m_framesFed; }

    chain::ReceiveChain& chain() { return m_chain; }
    routing::ReceiveRouting& routing() { return m_chain.routing(); }
    detector::ToneDetector& detector() { return m_chain.detector(); }

private:
    chain::ReceiveChain m_chain;
    std::uint64_t m_framesFed = 0;
    std::uint64_t m_blockStartFrames = 0;
    std::int32_t m_blockStartTick = 0;
};

}  // namespace twincw::headless
