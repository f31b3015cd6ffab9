#pragma once
// The receive path between the tone detector and what shows the text: the red and blue key
// stores, decoder A (red) and decoder B (blue), the alphabet both channels share and the
// fixed dot length both use. The window and the headless decoder each own one and bind its
// outgoing events to their labels, journal, check box or trace.
//
// A key event of a channel sets that channel's key store; the matching time event then runs
// the channel's decoder, which pulls the stored key state, the shared alphabet (when it
// finishes a character or a line) and the fixed dot (when it updates its dot length), and
// fires the events below, synchronously, in its own order.
//
// Threads: the key and time inputs and every outgoing event run in the capture thread (in
// the headless decoder: its only thread). reset() runs before capture starts. setLineCap(),
// setAlphabet() and setFixedDot() may come from the window thread at any time: the cap, the
// alphabet and the fixed dot are atomics, taken by the decoders at their next use.
// Allocation: none per event beyond the decoders' string growth.
// Units: sample ticks; line cap in characters. Text: Windows-1251.
#include <atomic>
#include <cstdint>
#include <string_view>

#include "core/event.h"
#include "core/tdata.h"
#include "decoder/timing_decoder.h"

namespace twincw::detector {
class ToneDetector;
}

namespace twincw::routing {

class ReceiveRouting {
public:
    // Binds the decoders' pulls and events to this routing. The decoders still need reset()
    // before the first time event.
    ReceiveRouting();
    ReceiveRouting(const ReceiveRouting&) = delete;
    ReceiveRouting& operator=(const ReceiveRouting&) = delete;

    // Binds the detector's red and blue key and time events to the key stores and decoders.
    // Handlers the caller binds to the same detector events before this call run before the
    // decoders (a trace that prints "key" and "time" ahead of the decoders' events does so).
    void connect(detector::ToneDetector& detector);

    // Start-up: decoder A, then decoder B, back to their reset state (dot length 1280, line
    // cap 100). The key stores, the alphabet and the fixed dot are kept.
    void reset();
    // One line cap for both decoders, A then B; a real rounds half to even.
    void setLineCap(const TData& cap);

    // The shared alphabet: 0 = Cyrillic (the start value), 1 = Latin. Both decoders read it at
    // every finished character or line and write it back; the operator may set it any time.
    void setAlphabet(std::int32_t value) { m_alphabet.store(value, std::memory_order_relaxed); }
    std::int32_t alphabet() const { return m_alphabet.load(std::memory_order_relaxed); }

    // The dot length both decoders use, in ticks, or 0 to let each estimate its own.
    // Expected 0 or positive.
    void setFixedDot(std::int32_t ticks) { m_fixedDot.store(ticks, std::memory_order_relaxed); }
    std::int32_t fixedDot() const { return m_fixedDot.load(std::memory_order_relaxed); }

    // --- the chains' inputs (what connect() binds; callable directly) ---
    void doRedKey(std::int32_t state) { m_redKey = state; }
    void doRedTime(std::int32_t tick) { m_decoderA.doTime(tick); }
    void doBlueKey(std::int32_t state) { m_blueKey = state; }
    void doBlueTime(std::int32_t tick) { m_decoderB.doTime(tick); }

    // --- outgoing events, fired in the capture thread; text valid only during the call ---
    Event<std::string_view> onRedLine;       // decoder A's current line
    Event<std::string_view> onBlueLine;      // decoder B's current line
    Event<std::string_view> onRedFinished;   // decoder A's finished line (may be empty)
    Event<std::string_view> onBlueFinished;  // decoder B's finished line
    // The alphabet after a decoder finished a character or line, already stored as the shared
    // value: first the channel's own event, then onAlphabet.
    Event<std::int32_t> onRedAlphabet;
    Event<std::int32_t> onBlueAlphabet;
    Event<std::int32_t> onAlphabet;

    // Decoder A's dot length in ticks, for the speed display (any thread).
    double redDotLength() const { return m_decoderA.dotLength(); }

    // --- inspection ---
    std::int32_t redKey() const { return m_redKey; }
    std::int32_t blueKey() const { return m_blueKey; }
    const decoder::ThiInlineCode_F983B8& decoderA() const { return m_decoderA; }
    const decoder::ThiInlineCode_F96AC0& decoderB() const { return m_decoderB; }

private:
    decoder::ThiInlineCode_F983B8 m_decoderA;
    decoder::ThiInlineCode_F96AC0 m_decoderB;
    // Key stores: written and read in the capture thread only.
    std::int32_t m_redKey = 0;
    std::int32_t m_blueKey = 0;
    std::atomic<std::int32_t> m_alphabet{0};
    std::atomic<std::int32_t> m_fixedDot{0};
};

}  // namespace twincw::routing
