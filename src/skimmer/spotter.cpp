#include "skimmer/spotter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "skimmer/callsign.h"

namespace twincw::skimmer {

namespace {

constexpr std::size_t kMaxWordLength = 24;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
char capital(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool opensCalling(const std::string& word) { return word == "CQ" || word == "TEST"; }

// CQ with one letter lost, added or changed (Q, C, TQ, CQQ, ...), as a fade or a burst of
// static leaves it; taken for CQ only right before DE.
bool damagedCq(std::string_view word) {
    if (word.empty() || word.size() > 3 || word == "CQ") return false;
    if (word.size() == 1) return word == "C" || word == "Q";
    if (word.size() == 2) return word[0] == 'C' || word[1] == 'Q';
    return word.starts_with("CQ") || word.ends_with("CQ") || (word[0] == 'C' && word[2] == 'Q');
}

// The same call with a letter or two lost, added or changed by a fade or static (one where both
// words have four characters or less): a busted copy of it, not another station's call.
bool nearCopy(std::string_view a, std::string_view b) {
    if (a == b || a.size() > kMaxWordLength || b.size() > kMaxWordLength) return false;
    return editDistance(a, b) <= (std::max(a.size(), b.size()) <= 4 ? 1u : 2u);
}

// The word before a call is that call with one letter lost, added or changed (DE DL1ABE DL1ABC).
bool bustedBefore(std::string_view before, std::string_view call) {
    return before != call && before.size() <= kMaxWordLength && editDistance(before, call) == 1;
}

}  // namespace

std::size_t editDistance(std::string_view a, std::string_view b) {
    if (a.size() > kMaxWordLength || b.size() > kMaxWordLength) return std::max(a.size(), b.size());
    std::array<std::size_t, kMaxWordLength + 1> row{};
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

Spotter::Spotter(const SpotterRules& rules) : m_rules(rules) {
    if (rules.copiesNeeded < 1 || rules.copyWindowFrames <= 0 || rules.respotFrames < 0 ||
        !(rules.sameFrequencyHz >= 0))
        throw std::invalid_argument("spotter rules out of range");
}

void Spotter::text(const SignalText& text) {
    forgetOld(text.frame);
    Signal& signal = m_signals[text.id];
    signal.lastFrame = text.frame;
    signal.toneHz = text.toneHz;
    signal.wpm = text.wpm;
    signal.snrDb = text.snrDb;
    for (char c : text.text) {
        if (!isSpace(c)) {
            // A longer word is no call and no keyword whatever follows, so it need not grow.
            if (signal.pending.size() < kMaxWordLength) signal.pending.push_back(capital(c));
        } else if (!signal.pending.empty()) {
            word(signal, std::exchange(signal.pending, {}), text.frame);
        }
    }
    if (text.endOfLine && !signal.pending.empty()) word(signal, std::exchange(signal.pending, {}), text.frame);
    // Decided once the whole text is read: a busted form later in the same line leaves a call in
    // doubt as much as one before it.
    decide(text.id, signal, text.frame);
}

void Spotter::word(Signal& signal, std::string word, std::int64_t frame) {
    Word current{std::move(word), false};
    if (signal.calling && frame - signal.callingFrame > m_rules.copyWindowFrames) signal.calling = false;
    if (opensCalling(current.text)) {
        signal.calling = true;
        signal.callingFrame = frame;
        signal.caller.clear();
        if (!signal.previous.copy && isCallsign(signal.previous.text)) {
            signal.previous.copy = true;
            signal.caller = signal.previous.text;
            addCopy(signal, signal.previous.text, frame);
        }
    } else if (current.text == "DE") {
        if (isCallsign(signal.previous.text)) {
            signal.calling = false;
        } else if (damagedCq(signal.previous.text)) {
            signal.calling = true;
            signal.callingFrame = frame;
            signal.caller.clear();
        }
    } else if (current.text == "K") {
        // The caller's call signs the CQ over: "... DL1ABC K".
        Word& before = signal.previous;
        if (signal.calling && !before.copy && isCallsign(before.text) &&
            (signal.caller.empty() || signal.caller == before.text || nearCopy(signal.caller, before.text))) {
            before.copy = true;
            if (signal.caller.empty()) signal.caller = before.text;
            addCopy(signal, before.text, frame);
        }
    } else if (signal.calling && isCallsign(current.text) &&
               (signal.caller.empty() || signal.caller == current.text || nearCopy(signal.caller, current.text))) {
        // A copy follows DE, CQ or TEST, repeats the call just before it, or follows a busted copy
        // of itself (DE DL1ABE DL1ABC). A call sent twice in a row counts twice even where the
        // word before it was lost (CQ CQ E DL1ABC DL1ABC K).
        const std::string& before = signal.previous.text;
        const bool repeat = before == current.text;
        current.copy = before == "DE" || opensCalling(before) || repeat || bustedBefore(before, current.text);
        if (repeat && !signal.previous.copy) {
            signal.previous.copy = true;
            if (signal.caller.empty()) signal.caller = current.text;
            addCopy(signal, current.text, frame);
        }
        if (current.copy) {
            if (signal.caller.empty()) signal.caller = current.text;
            addCopy(signal, current.text, frame);
        }
    }
    signal.previous = std::move(current);
}

void Spotter::addCopy(Signal& signal, const std::string& call, std::int64_t frame) {
    auto& copies = signal.copies;
    std::erase_if(copies, [&](const Copy& c) { return frame - c.frame > m_rules.copyWindowFrames; });
    if (copies.size() == kMaxCopies) copies.erase(copies.begin());
    copies.push_back({call, frame});
}

void Spotter::decide(SignalId id, Signal& signal, std::int64_t frame) {
    auto& copies = signal.copies;
    const auto inText = [&](const Copy& c) { return c.frame == frame; };
    // A text (the skimmer's line) that copies a call as often as a spot asks and no busted form
    // of it beside ("DE DL1ABC DL1ABC K") is a clean copy.
    for (Copy& copy : copies) {
        if (!inText(copy)) continue;
        const auto same = std::count_if(copies.begin(), copies.end(),
                                        [&](const Copy& c) { return inText(c) && c.call == copy.call; });
        const bool bustBeside = std::any_of(copies.begin(), copies.end(),
                                            [&](const Copy& c) { return inText(c) && nearCopy(c.call, copy.call); });
        copy.clean = same >= m_rules.copiesNeeded && !bustBeside;
    }
    for (auto it = copies.begin(); it != copies.end(); ++it) {
        if (!inText(*it)) continue;
        const std::string& call = it->call;
        // Each call once, at its first copy of this text.
        if (std::any_of(copies.begin(), it, [&](const Copy& c) { return inText(c) && c.call == call; })) continue;
        const auto count = std::count_if(copies.begin(), copies.end(), [&](const Copy& c) { return c.call == call; });
        if (count < m_rules.copiesNeeded || spottedLately(id, call, signal.toneHz, frame)) continue;
        // A busted form of the call copied as often or more leaves it in doubt: more copies decide.
        const auto countOf = [&](const std::string& c) {
            return std::count_if(copies.begin(), copies.end(), [&](const Copy& other) { return other.call == c; });
        };
        if (std::any_of(copies.begin(), copies.end(),
                        [&](const Copy& c) { return nearCopy(c.call, call) && countOf(c.call) >= count; }))
            continue;
        // So do busted forms copied, all together, as often as a call with only the copies asked
        // for, unless a clean copy of it stands against them.
        const auto busted =
            std::count_if(copies.begin(), copies.end(), [&](const Copy& c) { return nearCopy(c.call, call); });
        const bool clean =
            std::any_of(copies.begin(), copies.end(), [&](const Copy& c) { return c.clean && c.call == call; });
        if (!clean && count <= m_rules.copiesNeeded && busted >= count) continue;
        // On a signal this weak a copy is often busted, and busted the same way twice: beside a
        // busted form, the call needs a clean copy or the copies asked for beyond its busts'.
        if (signal.snrDb < m_rules.weakSnrDb && busted > 0 && !clean && count - busted < m_rules.copiesNeeded) continue;
        m_spots.push_back({id, true, call, signal.toneHz, frame});
        onSpot(Spot{id, call, signal.toneHz, signal.wpm, signal.snrDb, frame});
    }
}

bool Spotter::spottedLately(SignalId id, const std::string& call, double toneHz, std::int64_t frame) const {
    return std::any_of(m_spots.begin(), m_spots.end(), [&](const SpotRecord& r) {
        // A busted form of a call spotted lately on the same signal or frequency is no new station.
        return (r.call == call || nearCopy(r.call, call)) && frame - r.frame < m_rules.respotFrames &&
               ((r.signalLive && r.id == id) || std::abs(r.toneHz - toneHz) <= m_rules.sameFrequencyHz);
    });
}

void Spotter::signalEnded(SignalId id) {
    m_signals.erase(id);
    for (auto& r : m_spots)
        if (r.id == id) r.signalLive = false;
}

void Spotter::retone(const std::function<double(double)>& toneNow) {
    for (auto& r : m_spots) r.toneHz = toneNow(r.toneHz);
}

void Spotter::advance(std::int64_t frame) { forgetOld(frame); }

namespace {
SpotLineFields spotFields(const Spot& spot, const SpotFeedSettings& feed) {
    SpotLineFields fields;
    fields.spotter = feed.spotter;
    fields.frequencyKhz = spotFrequencyKhz(feed.dialKhz, spot.toneHz, feed.sideband);
    fields.call = spot.call;
    fields.snrDb = spot.snrDb;
    fields.wpm = spot.wpm;
    fields.utcMinuteOfDay = utcMinuteOfDay(feed.startSecondOfDay, spot.frame);
    return fields;
}
}  // namespace

std::string formatSpot(const Spot& spot, const SpotFeedSettings& feed) {
    return formatSpotLine(spotFields(spot, feed));
}

std::string formatSpotListLine(const Spot& spot, const SpotFeedSettings& feed) {
    return formatListLine(spotFields(spot, feed), utcDayOf(feed.startUtcDay, feed.startSecondOfDay, spot.frame));
}

void Spotter::forgetOld(std::int64_t frame) {
    std::erase_if(m_spots, [&](const SpotRecord& r) { return frame - r.frame >= m_rules.respotFrames; });
    std::erase_if(m_signals,
                  [&](const auto& entry) { return frame - entry.second.lastFrame > m_rules.copyWindowFrames; });
}

}  // namespace twincw::skimmer
