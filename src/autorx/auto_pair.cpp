#include "autorx/auto_pair.h"

#include <cmath>

namespace twincw::autorx {

namespace {

// Signals are ranked by keyed SNR, how loud each sounds while keyed. For the first seconds after
// a channel gets its signal the pair may still be put in order as stations are found and their
// levels settle (a signal 2 dB or more above a channel's takes it); after that each channel keeps
// its station until it is let go, so lines are not torn between the channels and two stations
// of about the same level never swap.
// A signal takes a channel from another only once it has been the louder for two seconds and
// keyed within the last one, so a tune-up carrier or a burst of static that is found as a signal
// for a moment takes nothing.
constexpr std::int64_t kSettleSeconds = 10;
constexpr double kRankMarginDb = 2.0;
constexpr std::int64_t kChallengeSeconds = 2;
constexpr std::int64_t kRecentKeySeconds = 1;

}  // namespace

AutoPair::AutoPair(Engine& engine) : m_engine(engine) {
    engine.onSignalFound.bind([this](const SignalInfo&) { fillFree(); });
    engine.onSignalLost.bind([this](const SignalInfo& info) {
        const auto c = channelOf(info.id);
        if (!c) return;
        assign(*c, 0, false);
        fillFree();
    });
    engine.onCurrentLine.bind([this](int id, std::string_view line) {
        if (const auto c = channelOf(id)) onCurrentLine(*c, line);
    });
    engine.onFinishedLine.bind([this](int id, std::string_view line) {
        if (const auto c = channelOf(id)) onFinishedLine(*c, line);
    });
    engine.onKey.bind([this](int id, bool down, std::int64_t tick) {
        if (const auto c = channelOf(id)) onKey(*c, down, tick);
    });
}

std::optional<Channel> AutoPair::channelOf(int id) const {
    if (id == 0) return std::nullopt;
    for (const Channel c : kBothChannels)
        if (m_ids[indexOf(c)] == id) return c;
    return std::nullopt;
}

const SignalInfo* AutoPair::signal(Channel channel) const {
    const int id = m_ids[indexOf(channel)];
    for (const SignalInfo& s : m_engine.signals())
        if (s.id == id) {
            m_info = s;
            return &m_info;
        }
    return nullptr;
}

void AutoPair::assign(Channel channel, int id, bool pinned) {
    const std::size_t i = indexOf(channel);
    m_pinned[i] = pinned && id != 0;
    if (m_ids[i] == id) return;
    m_ids[i] = id;
    m_since[i] = m_engine.tick();
    onAssigned(channel, signal(channel));
}

// Free channels take the loudest signals nobody listens to, red first; a lone signal on blue
// moves to red unless the operator put it there.
void AutoPair::fillFree() {
    if (m_ids[0] == 0 && m_ids[1] != 0 && !m_pinned[1]) {
        const int id = m_ids[1];
        assign(Channel::Blue, 0, false);
        assign(Channel::Red, id, false);
    }
    for (const Channel c : kBothChannels) {
        if (m_ids[indexOf(c)] != 0) continue;
        for (const SignalInfo& s : m_engine.signals()) {  // loudest first
            if (channelOf(s.id)) continue;
            assign(c, s.id, false);
            break;
        }
    }
}

void AutoPair::update() {
    fillFree();
    if (m_pinned[0] || m_pinned[1] || m_ids[0] == 0) return;
    const std::int64_t now = m_engine.tick();
    const std::int64_t settle = kSettleSeconds * m_engine.sampleRate();
    const bool redSettling = now - m_since[0] <= settle;
    const bool blueSettling = m_ids[1] == 0 || now - m_since[1] <= settle;
    if (!redSettling && !blueSettling) return;
    // The live signals' keyed SNR, and the two loudest (signals() is loudest first).
    const auto signals = m_engine.signals();
    const auto snrOf = [&](int id) {
        for (const SignalInfo& s : signals)
            if (s.id == id) return s.snrDb;
        return -1e9;
    };
    for (const Channel c : kBothChannels) {
        const std::size_t i = indexOf(c);
        if (now - m_since[i] > settle && m_ids[i] != 0) continue;
        // The loudest signal this channel should have: red the loudest of all, blue the loudest
        // of what red does not have.
        const SignalInfo* best = nullptr;
        for (const SignalInfo& s : signals) {
            if (c == Channel::Blue && s.id == m_ids[0]) continue;
            best = &s;
            break;
        }
        const std::int64_t rate = m_engine.sampleRate();
        if (!best || best->id == m_ids[i] || best->snrDb < snrOf(m_ids[i]) + kRankMarginDb ||
            best->lastKeyTick < now - kRecentKeySeconds * rate) {
            m_challenger[i] = {};
            continue;
        }
        if (m_challenger[i].id != best->id) m_challenger[i] = {best->id, now};
        if (now - m_challenger[i].since < kChallengeSeconds * rate) continue;
        m_challenger = {};
        const int id = best->id;
        const Channel other = c == Channel::Red ? Channel::Blue : Channel::Red;
        const std::size_t o = indexOf(other);
        if (m_ids[o] == id) {
            // Red and blue change places: the louder one to red.
            const int mine = m_ids[i];
            assign(c, id, false);
            assign(other, mine, false);
        } else if (c == Channel::Red && m_ids[0] != 0 && (m_ids[1] == 0 || now - m_since[1] <= settle) &&
                   snrOf(m_ids[0]) >= snrOf(m_ids[1])) {
            // A louder signal comes: red's goes on blue if it is the louder of the two.
            const int mine = m_ids[0];
            assign(Channel::Red, id, false);
            assign(Channel::Blue, mine, false);
        } else {
            assign(c, id, false);
        }
    }
}

bool AutoPair::choose(Channel channel, double hz) {
    const SignalInfo* nearest = nullptr;
    for (const SignalInfo& s : m_engine.signals())
        if (!nearest || std::abs(s.frequencyHz - hz) < std::abs(nearest->frequencyHz - hz)) nearest = &s;
    if (!nearest) return false;
    const int id = nearest->id;
    const Channel other = channel == Channel::Red ? Channel::Blue : Channel::Red;
    // Before either signal changes hands, the text still pending of each goes to the channel
    // that followed it (the sequence decoder's comes about a second late).
    if (const int mine = m_ids[indexOf(channel)]; mine != id) {
        if (mine != 0) m_engine.finishLine(mine);
        if (m_ids[indexOf(other)] == id) m_engine.finishLine(id);
    }
    if (m_ids[indexOf(other)] == id) assign(other, m_ids[indexOf(channel)], m_pinned[indexOf(other)]);
    assign(channel, id, true);
    return true;
}

void AutoPair::reset() {
    m_challenger = {};
    m_ids = {};
    m_pinned = {};
    m_since = {};
}

}  // namespace twincw::autorx
