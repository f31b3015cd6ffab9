#pragma once
// The receive chain's automatic mode: the automatic receiver's engine and its red/blue pair,
// with what the chain needs of them per channel of its own kind. Red listens to the strongest
// keyed signal, blue to the next; the operator may hand a channel the signal nearest a
// frequency. Each signal has its own alphabet, decided from its own text; the operator's choice
// is where every new signal starts.
//
// The engine has a band front end of its own, or listens to one the stream's other automatic
// receivers share (the band view's skimmer): its owner feeds that one with each block before
// process().
//
// Threads: process(), start(), stop(), flush(), dialMoved(), choose() and every event run in
// the capture thread;
// frequencyHz() and dotTicks() may be read from any thread.
// Allocation: on construction only.
// Units: ticks are input frames since the last start(). Text: Windows-1251.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string_view>

#include "autorx/auto_pair.h"
#include "autorx/engine.h"
#include "core/channel.h"
#include "core/event.h"

namespace twincw::chain {

class AutoChannels {
public:
    AutoChannels();
    // On a front end shared with other receivers of the stream; it must outlive this.
    explicit AutoChannels(autorx::BandFrontEnd& shared);
    AutoChannels(const AutoChannels&) = delete;
    AutoChannels& operator=(const AutoChannels&) = delete;

    // Forgets every signal and starts again (listening again to a shared front end); signals
    // found from now on start in Latin or Cyrillic as given.
    void start(bool latin);
    // Finishes the lines in progress; a receiver on a shared front end stops listening to it
    // until the next start().
    void stop();
    // The operator's alphabet: new signals start in it, and the channels' signals are put on it
    // (their lines read again) until their own text says otherwise.
    void setLatin(bool latin);
    void process(std::span<const std::int16_t> interleaved);
    // Finishes the lines in progress (for the end of a recording, or before leaving the mode).
    void flush() { m_engine.flush(); }
    // Hands `c` the signal nearest `hz`; it follows that signal from then on. False when no
    // signal lives within `withinHz` of `hz`.
    bool choose(Channel c, double hz, double withinHz = std::numeric_limits<double>::infinity());
    // The receiver's dial moved, so every tone now belongs to another frequency: the lines in
    // progress are finished, every signal is let go and the band is searched afresh (its owner
    // starts a shared front end afresh right after). Returns the tone each channel's signal is
    // heard at now by `toneNow` (0 for a channel that had none), to hand it back once found
    // again. The clock goes on.
    std::array<double, 2> dialMoved(const std::function<double(double)>& toneNow);

    // The frequency the channel's signal is on, rounded to 1 Hz; 0 while it has none.
    std::int32_t frequencyHz(Channel c) const { return m_hz[indexOf(c)].load(std::memory_order_relaxed); }
    // The channel's signal's dot length in ticks; 0 while it has none.
    double dotTicks(Channel c) const { return m_dot[indexOf(c)].load(std::memory_order_relaxed); }
    std::int64_t tick() const { return m_tickBase + m_engine.tick(); }

    Event<Channel, std::string_view> onLine;  // the line in progress
    Event<Channel, std::string_view> onFinished;  // a finished line (never empty)
    Event<Channel, bool, std::int64_t> onKey;  // key down?, tick of the change (may be past)
    Event<Channel, bool> onAlphabet;  // the channel's signal went over to another alphabet (Latin?)

    autorx::Engine& engine() { return m_engine; }

private:
    void publish();

    void bind();

    autorx::Engine m_engine;
    autorx::AutoPair m_pair;
    std::int64_t m_tickBase = 0;  // ticks before the engine's last start over on a dial move
    std::array<std::atomic<std::int32_t>, 2> m_hz{};
    std::array<std::atomic<double>, 2> m_dot{};
};

}  // namespace twincw::chain
