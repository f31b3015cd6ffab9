#include "autorx/soft_decoder.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "autorx/engine.h"
#include "core/cp1251.h"
#include "recorder.h"
#include "signal/cw_synth.h"
#include "signal/morse_text.h"
#include "support/alloc_guard.h"

namespace twincw::autorx {
namespace {

using test::received;
using test::Recorder;
using test::render;
using test::station;

// What the lattice decided, as text with single spaces.
struct Written final : SlotText {
    std::string text;
    void character(std::string_view c, std::string_view, bool wordGap) override {
        if (wordGap && !text.empty()) text += ' ';
        text += c;
    }
    void silence(int) override {}
};

// Key-down of each slot for `text` sent at exactly one slot per dot, with silence around it.
std::vector<bool> slotsOf(const std::string& text) {
    std::vector<bool> slots(10, false);
    for (const signal::MorseChar& c : signal::textToMorse(text)) {
        if (c.isWordGap()) {
            slots.insert(slots.end(), 4, false);  // with the character gap: 7
            continue;
        }
        for (const char e : c.code) {
            slots.insert(slots.end(), e == '.' ? 1 : 3, true);
            slots.push_back(false);
        }
        slots.insert(slots.end(), 2, false);
    }
    slots.insert(slots.end(), 12, false);
    return slots;
}

std::string decode(const std::vector<double>& llrs) {
    SlotLattice lattice;
    Written out;
    for (const double l : llrs) lattice.push(l, true, out);
    lattice.flush(out);
    return out.text;
}

TEST(SlotLattice, ReadsCleanSlots) {
    const std::string text = "CQ DE OK2XYZ 5NN 073 ?";
    std::vector<double> llrs;
    for (const bool down : slotsOf(text)) llrs.push_back(down ? 8.0 : -8.0);
    EXPECT_EQ(decode(llrs), text);
}

// One slot decided wrong, weakly, turns Q (--.-) into a mark of five slots, which no character
// has: the hard reading loses the letter, the sequence decoder keeps it; J (.---) the same.
TEST(SlotLattice, RepairsASlotThatMakesAnInvalidCode) {
    struct Case {
        const char* text;
        int slot;  // counted from the first slot of the text's first mark
        double llr;
    };
    for (const Case c : {Case{"CQ", 14 + 9, 1.5}, Case{"JOHN", 1, 1.5}}) {
        std::vector<double> llrs;
        for (const bool down : slotsOf(c.text)) llrs.push_back(down ? 8.0 : -8.0);
        const std::size_t first = 10;
        ASSERT_LT(llrs[first + static_cast<std::size_t>(c.slot)], 0.0) << c.text;
        llrs[first + static_cast<std::size_t>(c.slot)] = c.llr;
        EXPECT_EQ(decode(llrs), c.text);
    }
}

TEST(SlotLattice, PrintsNothingFromNoise) {
    // Key-up slots as noise alone gives them: all unlikely marks, a few less sure than others.
    std::vector<double> llrs;
    for (int i = 0; i < 2000; ++i) llrs.push_back(i % 37 == 0 ? -1.0 : -10.0 + (i * 7 % 11));
    EXPECT_EQ(decode(llrs), "");
}

// Where the input stops decides what a flush may print: at the end of a signal the character the
// best path is still in (its key down, or in the gap after an element) ends too; a flush that
// leaves it open (a line finished at a handover) lets the steps to come finish it, once.
TEST(SlotLattice, AFlushAtTheEndClosesTheCharacterInProgress) {
    struct Case {
        const char* name;
        std::size_t dropped;  // trailing slots of slotsOf() left out: 12 of silence, then the K's gap
    };
    for (const Case c : {Case{"key still down", 15}, Case{"after the last element", 14}, Case{"in silence", 0}}) {
        SCOPED_TRACE(c.name);
        std::vector<bool> slots = slotsOf("CQ DE K");
        slots.resize(slots.size() - c.dropped);
        const auto push = [](SlotLattice& lattice, const std::vector<bool>& run, Written& out) {
            for (const bool down : run) lattice.push(down ? 8.0 : -8.0, true, out);
        };
        SlotLattice closing;
        Written closed;
        push(closing, slots, closed);
        closing.flush(closed, true);
        EXPECT_EQ(closed.text, "CQ DE K");

        SlotLattice open;
        Written cut;
        push(open, slots, cut);
        open.flush(cut);
        EXPECT_EQ(cut.text, c.dropped == 0 ? "CQ DE K" : "CQ DE");
        push(open, std::vector<bool>(c.dropped, false), cut);  // the rest of the silence
        open.flush(cut, true);
        EXPECT_EQ(cut.text, "CQ DE K");
    }
}

// Key-down of each step for `text` at `perDot` steps per dot, each element and gap stretched by a
// factor from `stretch` (in turn), character gaps of `charGap` dots and word gaps of `wordGap`.
std::vector<bool> stepsOf(const std::string& text, int perDot, const std::vector<double>& stretch, double charGap,
                          double wordGap) {
    std::vector<bool> steps(static_cast<std::size_t>(10 * perDot), false);
    std::size_t next = 0;
    const auto add = [&](double dots, bool down) {
        const double factor = stretch[next++ % stretch.size()];
        steps.insert(steps.end(), static_cast<std::size_t>(std::lround(dots * factor * perDot)), down);
    };
    const std::vector<signal::MorseChar> chars = signal::textToMorse(text);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (chars[i].isWordGap()) continue;
        for (std::size_t e = 0; e < chars[i].code.size(); ++e) {
            add(chars[i].code[e] == '.' ? 1.0 : 3.0, true);
            if (e + 1 < chars[i].code.size()) add(1.0, false);
        }
        if (i + 1 < chars.size()) add(chars[i + 1].isWordGap() ? wordGap : charGap, false);
    }
    steps.insert(steps.end(), static_cast<std::size_t>(14 * perDot), false);
    return steps;
}

// At a quarter of a dot the lattice needs no slot clock: a hand key's uneven elements and gaps and
// a sender's long character gaps (Farnsworth) read right; a word space is where the gap before a
// character is as long as the sender's word gap.
TEST(SlotLattice, ReadsUnevenTimingInSteps) {
    struct Case {
        const char* name;
        std::vector<double> stretch;
        double charGap, wordGap, wordSpace;
    };
    const std::vector<Case> cases = {
        {"machine", {1.0}, 3.0, 7.0, 5.0},
        {"hand key +-20 %", {1.2, 0.8, 1.1, 0.85, 1.0, 1.2, 0.9, 0.8, 1.15}, 3.0, 7.0, 5.0},
        {"Farnsworth", {1.0}, 7.5, 17.5, 12.0},
    };
    const std::string text = "CQ DE OK2XYZ 5NN 073 PSE K";
    for (const Case& c : cases) {
        SlotLattice lattice(4);
        struct Spaced final : SlotText {
            const SlotLattice* lattice = nullptr;
            double wordSpace = 5.0;
            std::string text;
            void character(std::string_view ch, std::string_view, bool) override {
                if (!text.empty() && lattice->gapBefore() >= wordSpace) text += ' ';
                text += ch;
            }
            void silence(int) override {}
        } out;
        out.lattice = &lattice;
        out.wordSpace = c.wordSpace;
        for (const bool down : stepsOf(text, 4, c.stretch, c.charGap, c.wordGap))
            lattice.push(down ? 2.0 : -2.0, true, out);
        lattice.flush(out);
        EXPECT_EQ(out.text, text) << c.name;
    }
}

// The lattice tells the lengths of the elements it decided (dots, dashes and the gaps between
// them), in steps, whatever the speed is against the dot length its steps are made for.
TEST(SlotLattice, TellsTheLengthsOfTheElementsItDecided) {
    constexpr const char* kText = "PARIS 73 CQ";
    int marks = 0, inner = 0;
    for (const signal::MorseChar& c : signal::textToMorse(kText)) {
        if (c.isWordGap()) continue;
        marks += static_cast<int>(c.code.size());
        inner += static_cast<int>(c.code.size()) - 1;
    }
    for (const double speed : {1.0, 1.25, 0.8}) {
        SCOPED_TRACE(testing::Message() << "elements " << speed << " of a dot");
        struct Elements final : SlotText {
            std::vector<std::pair<int, int>> lengths;  // steps, dots
            void character(std::string_view, std::string_view, bool) override {}
            void silence(int) override {}
            void element(int steps, int dots) override { lengths.emplace_back(steps, dots); }
        } out;
        SlotLattice lattice(4);
        for (const bool down : stepsOf(kText, 4, {speed}, 3.0, 7.0)) lattice.push(down ? 8.0 : -8.0, true, out);
        lattice.flush(out);
        int ones = 0, threes = 0;
        for (const auto& [steps, dots] : out.lengths) {
            EXPECT_EQ(steps, std::lround(4.0 * dots * speed)) << dots << " dots";
            (dots == 1 ? ones : threes) += 1;
        }
        int dashes = 0;
        for (const signal::MorseChar& c : signal::textToMorse(kText))
            for (const char e : c.code) dashes += e == '-' ? 1 : 0;
        EXPECT_EQ(threes, dashes);
        EXPECT_EQ(ones, marks - dashes + inner);
    }
}

// A word gap holds a faint dot of noise (a dot's worth of evidence, a quarter of a real dot's):
// in its middle it would make an E between two character gaps, next to a character it would join
// it (U to F, D to L) with the gap left between a character gap and a word gap. A real character
// pays its cost many times over, a one-letter word too.
TEST(SlotLattice, TakesNoFaintDotInAWordGapForACharacter) {
    struct Case {
        const char* text;
        int strayDots;  // the faint dot's start, in dots after the end of the first word (< 0: none)
        const char* expected;
    };
    const Case cases[] = {
        {"TU DL", 3, "TU DL"},  // 3 + E + 3
        {"TU DL", 1, "TU DL"},  // U..- + 1 + . = F, then 5
        {"TU DL", 5, "TU DL"},  // 5, then . + 1 + D-.. = L
        {"E T E", -1, "E T E"},
    };
    constexpr int kPerDot = 4;
    for (const Case& c : cases) {
        const std::vector<bool> steps = stepsOf(c.text, kPerDot, {1.0}, 3.0, 7.0);
        std::vector<double> llrs;
        for (const bool down : steps) llrs.push_back(down ? 2.0 : -2.0);
        if (c.strayDots >= 0) {
            // The first silence of 7 dots after the first mark: the word gap.
            std::size_t gap = 10 * kPerDot;
            while (gap < steps.size()) {
                std::size_t end = gap;
                while (end < steps.size() && !steps[end]) ++end;
                if (end - gap == 7 * kPerDot && gap > 10 * kPerDot) break;
                gap = end + 1;
            }
            ASSERT_LT(gap, steps.size()) << c.text;
            for (int k = 0; k < kPerDot; ++k) llrs[gap + static_cast<std::size_t>(c.strayDots * kPerDot + k)] = 0.5;
        }
        SlotLattice lattice(kPerDot);
        lattice.setLag(12 * kPerDot);  // as the decoder's shortest: past the word gap
        Written out;
        for (const double l : llrs) lattice.push(l, true, out);
        lattice.flush(out);
        EXPECT_EQ(out.text, c.expected) << c.text << ", faint dot at " << c.strayDots;
    }
}

Config soft() {
    Config c;
    c.latin = true;
    c.softDecoder = true;
    return c;
}

// Through the whole receiver, told neither tone nor speed, 9 dB below the noise in 2500 Hz: on
// this recording the key decisions alone bust a letter ("DL1A6C"). (At -9 dB a stray dot of
// noise still comes out as an E now and then, with the key decisions as often; this one has
// none.)
TEST(SoftDecoder, CopiesAKnownTextBelowTheNoise) {
    constexpr const char* kText = "CQ CQ DE DL1ABC DL1ABC PSE K";
    Recorder r = received(soft(), render({station(kText, 1210.0, 20.0)}, -9.0, 5, 2.0));
    ASSERT_EQ(r.found.size(), 1u);
    EXPECT_EQ(r.text[r.found.front().id], kText);
    EXPECT_FALSE(r.keys.empty());  // the key decisions still reach the monitor and the strip
}

// The stored seconds before a transmission are decoded too, where the track's level was what
// noise alone made it: at that weak a level noise passed for dots ("I EE TM DL1ABC" on this
// recording). Before the signal and in its first second the level is no lower than once settled.
TEST(SoftDecoder, TakesNoNoiseBeforeATransmissionForDots) {
    constexpr const char* kText = "TU DL1ABC 5NN 014 TU OK2XYZ 5NN 015 TU G4KLM 5NN 016";
    Recorder r = received(soft(), render({station(kText, 2340.0, 20.0)}, -9.0, 7, 2.0));
    ASSERT_EQ(r.found.size(), 1u);
    EXPECT_EQ(r.text[r.found.front().id].rfind("TU DL1ABC 5NN 014 T", 0), 0u) << r.text[r.found.front().id];
}

// A transmission shorter than the time the decoder lets the dot length settle, at the end of a
// recording: its stored seconds are decoded when the receiver is flushed.
TEST(SoftDecoder, CopiesATransmissionShorterThanItsSettlingTime) {
    constexpr const char* kText = "CQ DE DL1ABC K";
    Engine engine(soft());
    Recorder r(engine);
    signal::SynthConfig c;
    c.stations = {station(kText, 1210.0, 20.0)};
    c.snrDb = 0.0;
    c.leadSeconds = 1.0;
    c.tailSeconds = 0.5;
    signal::CwSynth synth(c);
    engine.process(synth.renderAll());
    engine.flush();
    ASSERT_EQ(r.found.size(), 1u);
    EXPECT_EQ(r.text[r.found.front().id], kText);
}

// At a recording's end the last line is printed as the key decisions print it: when the input
// stops in the silence after the text, right after it, or before the decoder began (a
// transmission shorter than its settling time).
TEST(SoftDecoder, PrintsTheLastLineAtTheEndAsTheKeyDecisionsDo) {
    struct Case {
        const char* text;
        double tailSeconds;
    };
    for (const Case c : {Case{"CQ DE DL1ABC K", 1.0}, Case{"CQ DE DL1ABC K", 0.05}, Case{"CQ DE DL1ABC K", 0.0},
                         Case{"TEST TEST", 0.2}}) {
        SCOPED_TRACE(std::string(c.text) + ", tail " + std::to_string(c.tailSeconds));
        signal::SynthConfig sc;
        sc.stations = {station(c.text, 1210.0, 20.0)};
        sc.snrDb = 10.0;
        sc.leadSeconds = 1.5;
        sc.tailSeconds = c.tailSeconds;
        const auto audio = signal::CwSynth(sc).renderAll();
        for (const bool withSoft : {false, true}) {
            Config config = soft();
            config.softDecoder = withSoft;
            Recorder r = received(config, audio);
            ASSERT_EQ(r.found.size(), 1u);
            EXPECT_EQ(r.text[r.found.front().id], c.text) << (withSoft ? "sequence decoder" : "key decisions");
        }
    }
}

// A line finished at a handover (Engine::finishLine) prints the sequence decoder's pending text at
// once and decoding goes on: the rest comes as the next line, with nothing lost or printed twice
// wherever the cut falls. The key decisions' line has no lag and goes on whole.
TEST(SoftDecoder, ALineFinishedAtAHandoverPrintsWhatIsPendingAndGoesOn) {
    constexpr const char* kText = "CQ CQ DE DL1ABC DL1ABC PSE K";
    signal::SynthConfig sc;
    sc.stations = {station(kText, 1210.0, 20.0)};
    sc.snrDb = 6.0;
    sc.leadSeconds = 1.5;
    sc.tailSeconds = 1.0;
    const auto audio = signal::CwSynth(sc).renderAll();
    const auto letters = [](std::string s) {
        std::erase(s, ' ');
        return s;
    };
    for (const double at : {0.35, 0.5, 0.62, 0.8}) {
        for (const bool withSoft : {false, true}) {
            SCOPED_TRACE(std::to_string(at) + (withSoft ? ", sequence decoder" : ", key decisions"));
            Config config = soft();
            config.softDecoder = withSoft;
            Engine engine(config);
            Recorder r(engine);
            const std::size_t cut = static_cast<std::size_t>(at * static_cast<double>(audio.size() / 2)) * 2;
            engine.process(std::span<const std::int16_t>(audio.data(), cut));
            ASSERT_EQ(r.found.size(), 1u);
            const int id = r.found.front().id;
            engine.finishLine(id);
            EXPECT_EQ(r.lines, withSoft ? 1 : 0);
            const std::string first = r.text[id];
            engine.process(std::span<const std::int16_t>(audio.data() + cut, audio.size() - cut));
            engine.flush();
            EXPECT_EQ(r.lines, withSoft ? 2 : 1) << r.text[id];
            EXPECT_EQ(letters(r.text[id]), letters(kText)) << r.text[id];
            EXPECT_EQ(r.text[id].rfind(first, 0), 0u) << first;
        }
    }
}

// Static at 0 dB: clicks and crashes, which the noise blanker weighs down. A weighed-down hop is
// no surer of the key than the static left in it: these recordings' bursts fall after the text,
// inside "PSE", and in the word gaps after "CQ" and "DL1ABC" (where stray E's came from them).
TEST(SoftDecoder, TakesNoStaticForAMark) {
    constexpr const char* kText = "CQ CQ DE DL1ABC DL1ABC PSE K";
    for (const std::uint64_t seed : {3u, 8u, 9u, 11u}) {
        SCOPED_TRACE(seed);
        signal::SynthConfig c;
        c.stations = {station(kText, 1210.0, 20.0)};
        c.snrDb = 0.0;
        c.leadSeconds = c.tailSeconds = 2.0;
        c.seed = seed;
        c.radio.staticBursts.clicksPerSecond = 3.0;
        c.radio.staticBursts.crashesPerSecond = 0.35;
        signal::CwSynth synth(c);
        Recorder r = received(soft(), synth.renderAll());
        ASSERT_EQ(r.found.size(), 1u);
        EXPECT_EQ(r.text[r.found.front().id], kText);
    }
}

// The decoder's own: its finished lines.
struct Lines final : TrackSink {
    std::string text;
    void key(int, bool, std::int64_t) override {}
    void line(int, std::string_view) override {}
    void finished(int, std::string_view t) override {
        if (!text.empty()) text += ' ';
        text += t;
    }
    void alphabet(int, bool) override {}
};

// A decoder fed hop by hop straight from a baseband, on levels the track would tell it: the dot
// length `dot` (hops), a signal of amplitude 1 and white noise of `noise` per hop and component.
struct FedDecoder {
    FedDecoder(double dot, double noise) {
        decoder.start(lines, 1, 10.0, 100);
        levels.dot = dot;
        levels.dotKnown = true;
        levels.noise = 2.0 * noise * noise / dot;
        levels.signal = 1.0;
    }
    void hop(std::complex<double> z, std::size_t h) { decoder.hop(z, static_cast<std::int64_t>(h), levels); }
    // The finished lines, once the end has been decoded.
    const std::string& finish() {
        decoder.finish();
        return lines.text;
    }
    SoftDecoder decoder;
    Lines lines;
    SoftLevels levels;
};

// A neighbour a few tens of Hz away leaks into a track's baseband about as strongly as the signal
// (inside the filter bank's main lobe), turning at the difference. The decoder takes out what is
// left of its own signal's offset, measured where the neighbour does not pull it: the copy stays
// right, with the neighbour keying above or below, weaker or stronger, and with none.
TEST(SoftDecoder, TakesOutItsOwnOffsetBesideANeighbour) {
    struct Case {
        double offsetHz;  // the signal's, left in the baseband
        double neighbourHz;  // from the signal
        double neighbourLevel;  // amplitude, in the signal's
    };
    constexpr const char* kText = "CQ CQ DE G4XYZ K";
    constexpr int kDot = 20, kNeighbourDot = 15;  // hops
    constexpr double kHopSeconds = 0.003125;
    constexpr double kNoise = 0.15;  // per hop and component
    const std::vector<bool> own = stepsOf(kText, kDot, {1.0}, 3.0, 7.0);
    const std::vector<bool> other = stepsOf("TEST DE SM5ABC SM5ABC TEST", kNeighbourDot, {1.0}, 3.0, 7.0);
    for (const Case c : {Case{6.0, 0.0, 0.0}, Case{6.0, 60.0, 1.0}, Case{6.0, 60.0, 1.4}, Case{6.0, -60.0, 1.4},
                         Case{-6.0, 80.0, 1.4}}) {
        SCOPED_TRACE(testing::Message() << c.offsetHz << " Hz, neighbour " << c.neighbourHz << " Hz x"
                                        << c.neighbourLevel);
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, kNoise);
        FedDecoder decoder(kDot, kNoise);
        constexpr std::size_t kLead = 1600;  // hops of the neighbour alone first
        for (std::size_t h = 0; h < kLead + own.size(); ++h) {
            const double t = static_cast<double>(h) * kHopSeconds;
            std::complex<double> z(noise(random), noise(random));
            if (h >= kLead && own[h - kLead]) z += std::polar(1.0, 2.0 * std::numbers::pi * c.offsetHz * t);
            if (other[h % other.size()])
                z += std::polar(c.neighbourLevel, 2.0 * std::numbers::pi * c.neighbourHz * t + 1.0);
            decoder.hop(z, h);
        }
        EXPECT_EQ(decoder.finish(), kText);
    }
}

// The track fits its dot length on its own key decisions, which wander below the noise: the
// decoder follows the lengths of the elements it decides, so a dot length told a little off (less
// than would decode the line again) still copies right at about -9 dB in 2500 Hz.
TEST(SoftDecoder, FollowsItsOwnDotLengthWhereTheTracksIsOff) {
    constexpr const char* kText = "CQ CQ DE G4XYZ G4XYZ PSE K TU 5NN 599 BK";
    constexpr int kDot = 20;  // hops
    constexpr double kNoise = 0.7;  // per hop and component
    const std::vector<bool> own = stepsOf(kText, kDot, {1.0}, 3.0, 7.0);
    for (const double told : {17.0, 23.0}) {
        SCOPED_TRACE(testing::Message() << "told " << told << " hops");
        std::mt19937 random(3);
        std::normal_distribution<double> noise(0.0, kNoise);
        FedDecoder decoder(told, kNoise);
        for (std::size_t h = 0; h < own.size(); ++h) {
            std::complex<double> z(noise(random), noise(random));
            if (own[h]) z += 1.0;
            decoder.hop(z, h);
        }
        EXPECT_EQ(decoder.finish(), kText);
    }
}

// The decoders are made when the decoder is switched on: finding signals, decoding their stored
// seconds and printing allocate nothing.
TEST(SoftDecoder, AllocatesNothingOnceSwitchedOn) {
    const auto audio = render({station("CQ DE OK1AB K", 1500.0, 20.0), station("TEST TEST", 600.0, 25.0)}, 0.0);
    Config c = soft();
    c.softDecoder = false;
    Engine engine(c);
    engine.setSoftDecoder(true);
    std::size_t lines = 0;
    engine.onFinishedLine.bind([&](int, std::string_view) { ++lines; });
    ::twincw::test::NoAllocScope scope;
    engine.process(audio);
    engine.flush();
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_GT(lines, 0u);
}

}  // namespace
}  // namespace twincw::autorx
