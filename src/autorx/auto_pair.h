#pragma once
// Two receive channels, red and blue, fed by the automatic receiver: red takes the loudest
// signal by keyed SNR, blue the next. In the first seconds after a channel gets its signal the
// two are put in order as signals are found and measured; after that each keeps its signal,
// through pauses and whatever the levels do, until the engine lets it go after a long silence,
// then takes the loudest free one. An operator may hand a channel the signal nearest a
// frequency; the channel follows that signal from then on.
//
// Thread: the engine's (the pair binds to the engine's events, which fire in process()).
// Allocation: none after construction.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "autorx/engine.h"
#include "core/channel.h"
#include "core/event.h"

namespace twincw::autorx {

class AutoPair {
public:
    // Binds to `engine`'s events; the engine must outlive the pair and have no other pair.
    explicit AutoPair(Engine& engine);
    AutoPair(const AutoPair&) = delete;
    AutoPair& operator=(const AutoPair&) = delete;

    // Revises the assignment by keyed SNR; call after each Engine::process() block.
    void update();
    // Gives `channel` the live signal nearest `hz` and follows it from then on (the other
    // channel takes this one's signal when it had the chosen one). False when no signal lives.
    bool choose(Channel channel, double hz);
    // Back to no assignment; for Engine::reset().
    void reset();

    // The signal a channel listens to, 0 for none.
    int signalId(Channel channel) const { return m_ids[indexOf(channel)]; }
    // Its latest data, when it has one (valid until the next call).
    const SignalInfo* signal(Channel channel) const;

    Event<Channel, const SignalInfo*> onAssigned;  // a channel got another signal (or none)
    Event<Channel, std::string_view> onCurrentLine;
    Event<Channel, std::string_view> onFinishedLine;
    Event<Channel, bool, std::int64_t> onKey;  // key down?, tick

private:
    // The channel listening to signal `id`, if one does.
    std::optional<Channel> channelOf(int id) const;
    void assign(Channel channel, int id, bool pinned);
    void fillFree();

    Engine& m_engine;
    std::array<int, 2> m_ids{};
    std::array<bool, 2> m_pinned{};
    std::array<std::int64_t, 2> m_since{};
    // Per channel, the louder signal that would take it, and since when.
    struct Challenger {
        int id = 0;
        std::int64_t since = 0;
    };
    std::array<Challenger, 2> m_challenger{};
    mutable SignalInfo m_info;
};

}  // namespace twincw::autorx
