#pragma once
// Adaptive Morse timing decoder for one receive channel.
//
// Each time event (a key change of the channel, or a keep-alive tick while the key stays put)
// measures the time since the last accepted key change. Marks become dots or dashes, spaces
// gaps inside a character, character gaps or word gaps, all against a dot length that is
// either fixed by the operator or estimated from the 13 most recent durations. Finished
// characters are looked up in the Morse table and appended to the line; a key-up silence of
// more than seven dot lengths finishes the line. Decoding a letter that only Cyrillic has
// (Ч Ш Э Ю Я) switches the shared alphabet to Cyrillic.
//
// Threads: doTime() and everything it fires and pulls run in the capture thread. doReset()
// runs in the window thread before capture starts. doLineCap() may come from the window
// thread at any time (the cap is an atomic, taken at the next finished character).
// dotLength() may be read from any thread (an atomic, relaxed).
// Allocation: doTime() allocates only when a string outgrows what doReset() reserved.
// Units: sample ticks (one input frame at 20480 frames/s); line cap in characters (bytes).
// Text: Windows-1251.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/event.h"
#include "core/tdata.h"

namespace twincw::decoder {

inline constexpr std::int32_t kIgnoreTicks = 50;  // events closer than this change nothing
inline constexpr int kHistorySize = 13;
inline constexpr std::int32_t kResetDotTicks = 1280;  // 62.5 ms, history and dot after reset
inline constexpr std::int32_t kMinDotTicks = 49;
inline constexpr std::int32_t kMinSecondLargest = 48;
inline constexpr std::int32_t kResetLineCap = 100;

class TimingDecoder {
public:
    // Every field zero or empty: doReset() must come before the first doTime().
    TimingDecoder();
    TimingDecoder(const TimingDecoder&) = delete;
    TimingDecoder& operator=(const TimingDecoder&) = delete;

    // --- inputs ---
    // One time event at sample tick `tick` (32-bit, wrapping). The key state pulled from
    // `keyState` must already be the one that holds from `tick` on. Fires, in this order and
    // as the event requires, onFinishedLine, onCurrentLine, onAlphabet.
    void doTime(std::int32_t tick);
    // Back to the state after reset (dot length 1280, line cap 100, empty line and code).
    // The shown line is kept. Fires nothing.
    void doReset();
    // Line cap in characters; a real rounds to the nearest integer, halves to even. Zero or
    // negative shows no finished text. Applies from the next finished character on.
    void doLineCap(const TData& cap);

    // --- pulled data points ---
    Pull<std::int32_t> keyState;  // nonzero = key down
    Pull<std::int32_t> alphabet;  // low byte used: 1 = Latin, else Cyrillic
    Pull<std::int32_t> fixedDot;  // ticks; 0 = estimate the dot length

    // --- events (text views valid only during the call) ---
    Event<std::string_view> onCurrentLine;  // the tail of the line in progress, then the code
    Event<std::string_view> onFinishedLine;  // a whole finished line (may be empty)
    Event<std::int32_t> onAlphabet;  // alphabet selector 0..255 after a character or line

    // --- readout ---
    // The current dot length in ticks.
    double dotLength() const { return static_cast<double>(m_dotLength.load(std::memory_order_relaxed)); }

    // --- inspection (capture thread, or any thread while no event runs) ---
    std::string_view line() const { return m_line; }
    std::string_view code() const { return m_code; }
    std::string_view shownLine() const { return m_shown; }
    std::int32_t lineCap() const { return m_lineCap.load(std::memory_order_relaxed); }
    std::int32_t lastChange() const { return m_lastChange; }
    std::int32_t currentKey() const { return m_currentKey; }
    std::uint8_t alphabetSelector() const { return m_alphabet; }
    bool lineEnded() const { return m_lineEnded; }
    const std::array<std::int32_t, kHistorySize>& history() const { return m_history; }

private:
    void finishCharacter(bool wordGap);
    void finishLine();
    // Appends the looked-up text of the code to the line and empties the code.
    void takeCode();
    void updateDotLength(std::int32_t duration);
    void fireCodeInProgress();

    std::int32_t m_previousKey = 0;
    std::int32_t m_currentKey = 0;
    bool m_lineEnded = false;
    std::uint8_t m_alphabet = 0;
    std::int32_t m_lastChange = 0;
    std::string m_code;
    std::string m_line;
    std::string m_shown;
    std::string m_scratch;  // shown line + code, for onCurrentLine at a mark end
    std::array<std::int32_t, kHistorySize> m_history{};
    std::atomic<std::int32_t> m_dotLength{0};
    std::atomic<std::int32_t> m_lineCap{0};
    static_assert(std::atomic<std::int32_t>::is_always_lock_free);
};

// The red channel's decoder; its dot length feeds the speed display.
using ThiInlineCode_F983B8 = TimingDecoder;
// The blue channel's decoder: the same class; nothing reads its dotLength().
using ThiInlineCode_F96AC0 = TimingDecoder;

}  // namespace twincw::decoder
