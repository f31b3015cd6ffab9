#pragma once
// The receive path between the tone detector and what shows the text: the red and blue key
// stores, decoder A (red) and decoder B (blue), the alphabet both channels share and the
// fixed dot length both use. The receive chain owns one and binds its outgoing events.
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
#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "core/channel.h"
#include "core/event.h"
#include "core/tdata.h"
#include "decoder/timing_decoder.h"

namespace twincw::routing {

class ReceiveRouting {
public:
    // What one channel's decoder fires, in the capture thread; text valid only during the call.
    struct ChannelEvents {
        Event<std::string_view> onLine;  // the current line
        Event<std::string_view> onFinished;  // a finished line (may be empty)
        // The alphabet after the decoder finished a character or line, already stored as the
        // shared value; the routing's onAlphabet follows.
        Event<std::int32_t> onAlphabet;
    };

private:
    // Declared before the named references to its members below.
    std::array<ChannelEvents, 2> m_events;

public:
    // Binds the decoders' pulls and events to this routing. The decoders still need reset()
    // before the first time event.
    ReceiveRouting();
    ReceiveRouting(const ReceiveRouting&) = delete;
    ReceiveRouting& operator=(const ReceiveRouting&) = delete;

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

    // --- the chains' inputs ---
    void doKey(Channel c, std::int32_t state) { m_keys[indexOf(c)] = state; }
    void doTime(Channel c, std::int32_t tick) { m_decoders[indexOf(c)].doTime(tick); }
    void doRedKey(std::int32_t state) { doKey(Channel::Red, state); }
    void doRedTime(std::int32_t tick) { doTime(Channel::Red, tick); }
    void doBlueKey(std::int32_t state) { doKey(Channel::Blue, state); }
    void doBlueTime(std::int32_t tick) { doTime(Channel::Blue, tick); }

    // --- outgoing events ---
    ChannelEvents& events(Channel c) { return m_events[indexOf(c)]; }
    Event<std::string_view>& onRedLine = m_events[0].onLine;
    Event<std::string_view>& onBlueLine = m_events[1].onLine;
    Event<std::string_view>& onRedFinished = m_events[0].onFinished;
    Event<std::string_view>& onBlueFinished = m_events[1].onFinished;
    Event<std::int32_t>& onRedAlphabet = m_events[0].onAlphabet;
    Event<std::int32_t>& onBlueAlphabet = m_events[1].onAlphabet;
    Event<std::int32_t> onAlphabet;  // after either channel's own alphabet event

    // A decoder's dot length in ticks (any thread); the speed display shows decoder A's.
    double dotLength(Channel c) const { return m_decoders[indexOf(c)].dotLength(); }
    double redDotLength() const { return dotLength(Channel::Red); }

    // --- inspection ---
    std::int32_t key(Channel c) const { return m_keys[indexOf(c)]; }
    std::int32_t redKey() const { return key(Channel::Red); }
    std::int32_t blueKey() const { return key(Channel::Blue); }
    const decoder::TimingDecoder& decoder(Channel c) const { return m_decoders[indexOf(c)]; }
    const decoder::ThiInlineCode_F983B8& decoderA() const { return m_decoders[0]; }
    const decoder::ThiInlineCode_F96AC0& decoderB() const { return m_decoders[1]; }

private:
    // Decoder A (red) and decoder B (blue).
    std::array<decoder::TimingDecoder, 2> m_decoders;
    // Key stores: written and read in the capture thread only.
    std::array<std::int32_t, 2> m_keys{};
    std::atomic<std::int32_t> m_alphabet{0};
    std::atomic<std::int32_t> m_fixedDot{0};
};

}  // namespace twincw::routing
