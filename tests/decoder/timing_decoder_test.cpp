#include "decoder/timing_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "decoder/morse_table.h"
#include "support/alloc_guard.h"
#include "support/keying.h"

namespace twincw::decoder {
namespace {

// A decoder with its pulls served from plain fields and every pull and event written to a
// log, so that tests can check values and order. The clock `now` follows the key changes
// the test sends; the decoder measures from its own last accepted change.
class DecoderTest : public ::testing::Test {
protected:
    DecoderTest() {
        dec.keyState.bind([this] {
            log.push_back("K");
            return key;
        });
        dec.alphabet.bind([this] {
            log.push_back("A");
            return alphabet;
        });
        dec.fixedDot.bind([this] {
            log.push_back("F");
            return fixed;
        });
        dec.onCurrentLine.bind([this](std::string_view s) {
            log.push_back("line:" + std::string(s));
            lines.emplace_back(s);
        });
        dec.onFinishedLine.bind([this](std::string_view s) {
            log.push_back("finished:" + std::string(s));
            finished.emplace_back(s);
        });
        dec.onAlphabet.bind([this](std::int32_t a) {
            log.push_back("alphabet:" + std::to_string(a));
            alphabets.push_back(a);
        });
        dec.doReset();
    }

    // Key k from `now + dt` on, and the matching time event.
    void step(std::int32_t dt, std::int32_t k) {
        now = later(now, dt);
        key = k;
        dec.doTime(now);
    }
    // A keep-alive `dt` ticks after `now`, key unchanged; `now` stays.
    void idle(std::int32_t dt) { dec.doTime(later(now, dt)); }
    // Ticks wrap at 32 bits, as the detector's counter does.
    static std::int32_t later(std::int32_t tick, std::int32_t dt) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(tick) + static_cast<std::uint32_t>(dt));
    }
    // Alternating key changes, each `durations[i]` after the previous one, starting with the
    // key state opposite to the present one.
    void keying(const std::vector<std::int32_t>& durations) {
        for (const auto d : durations) step(d, key == 0 ? 1 : 0);
    }
    // Clean keying at `dot` ticks (support/keying.h).
    void play(std::string_view text, std::int32_t dot) {
        test::playKeying(
            text, dot, [this] { return key; }, [this](std::int32_t dt, std::int32_t k) { step(dt, k); });
    }
    void clearLog() {
        log.clear();
        lines.clear();
        finished.clear();
        alphabets.clear();
    }

    TimingDecoder dec;
    std::int32_t key = 0;
    std::int32_t alphabet = kLatin;
    std::int32_t fixed = 0;
    std::int32_t now = 0;
    std::vector<std::string> log;
    std::vector<std::string> lines;
    std::vector<std::string> finished;
    std::vector<std::int32_t> alphabets;
};

// ---------------------------------------------------------------------------------------
// Classification against a fixed dot length. The first event after reset is still judged
// against the reset dot of 1280; the fixed value applies from its update on.

struct ClassCase {
    const char* name;
    std::int32_t dot;
    std::vector<std::int32_t> durations;  // alternating, starting with key down
    const char* line;
    const char* code;
};

const ClassCase kClassCases[] = {
    {"MarkBelowDashIsDot", 1000, {1000, 1729}, "", "."},
    {"MarkAtDashLimitIsDash", 1000, {1000, 1730}, "", "-"},
    {"SpaceAtDashLimitStaysInCharacter", 1000, {1000, 1000, 1730}, "", "."},
    {"SpaceAboveDashLimitEndsCharacter", 1000, {1000, 1000, 1731}, "E", ""},
    {"SpaceBelowWordGapEndsCharacter", 1000, {1000, 1000, 2999}, "E", ""},
    {"SpaceOfThreeDotsIsWordGap", 1000, {1000, 1000, 3000}, "E ", ""},
    {"ExactProductAtHundredIsDash", 100, {100, 173}, "", "-"},
    {"MarkJustBelowExactProductIsDot", 100, {100, 172}, "", "."},
    {"SpaceAtExactProductStaysInCharacter", 100, {100, 100, 173}, "", "."},
    {"SpaceOneAboveExactProductEndsCharacter", 100, {100, 100, 174}, "E", ""},
    // 1.73 x 1001 = 1731.73: the limit is not rounded to whole ticks.
    {"MarkBelowFractionalLimitIsDot", 1001, {1001, 1731}, "", "."},
    {"MarkAboveFractionalLimitIsDash", 1001, {1001, 1732}, "", "-"},
    {"SpaceBelowFractionalLimitStaysInCharacter", 1001, {1001, 1001, 1731}, "", "."},
    {"SpaceAboveFractionalLimitEndsCharacter", 1001, {1001, 1001, 1732}, "E", ""},
    {"TwoElementsThenCharacterGap", 1000, {1000, 1000, 1000, 3000, 2000}, "A", ""},
    // 3 x dot beyond the 32-bit range: 1400000000 is a character gap, not a word gap.
    {"LongFixedDotWithoutOverflow", 800000000, {1000, 800000000, 1400000000}, "E", ""},
};

class Classification : public DecoderTest, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(Classification, GivesLineAndCode) {
    const auto& c = GetParam();
    fixed = c.dot;
    keying(c.durations);
    EXPECT_EQ(dec.line(), c.line);
    EXPECT_EQ(dec.code(), c.code);
    EXPECT_EQ(dec.dotLength(), static_cast<double>(c.dot));
}

INSTANTIATE_TEST_SUITE_P(FixedDot, Classification, ::testing::ValuesIn(kClassCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct LineEndCase {
    std::int32_t dot;
    std::int32_t silence;  // keep-alive this long after the last key-up
    bool ends;
};

const LineEndCase kLineEndCases[] = {
    {1000, 7000, false},
    {1000, 7001, true},
    {100, 700, false},
    {100, 701, true},
    // 7 x dot beyond the 32-bit range: a silence of two thousand million ticks is still short.
    {400000000, 2000000000, false},
};

class LineEnd : public DecoderTest, public ::testing::WithParamInterface<LineEndCase> {};

TEST_P(LineEnd, AfterMoreThanSevenDots) {
    const auto& c = GetParam();
    fixed = c.dot;
    keying({c.dot, c.dot});  // "E" in progress, key up
    idle(c.silence);
    if (c.ends) {
        EXPECT_EQ(finished, std::vector<std::string>{"E"});
        EXPECT_EQ(dec.line(), "");
        EXPECT_TRUE(dec.lineEnded());
    } else {
        EXPECT_TRUE(finished.empty());
        EXPECT_EQ(dec.code(), ".");
    }
}

INSTANTIATE_TEST_SUITE_P(FixedDot, LineEnd, ::testing::ValuesIn(kLineEndCases));

// ---------------------------------------------------------------------------------------
// Too-short key changes.

TEST_F(DecoderTest, RejectsAMarkShorterThanAFortiethOfTheDot) {
    fixed = 4000;
    keying({1000});  // key down at 1000; dot becomes 4000
    clearLog();
    step(99, 0);  // 40 x 99 < 4000
    EXPECT_EQ(log, (std::vector<std::string>{"K", "line:", "F"}));
    EXPECT_EQ(dec.currentKey(), 1);
    EXPECT_EQ(dec.lastChange(), 1000);
    EXPECT_EQ(dec.code(), "");

    // The key comes back: handled as held down, nothing happens.
    clearLog();
    step(500, 1);
    EXPECT_EQ(log, std::vector<std::string>{"K"});

    // The mark keeps running from the last accepted change: 6920 = 1.73 x 4000 in all.
    step(6920 - 599, 0);
    EXPECT_EQ(dec.code(), "-");
    EXPECT_EQ(dec.lastChange(), 1000 + 6920);
}

TEST_F(DecoderTest, AcceptsAMarkOfAFortiethOfTheDot) {
    fixed = 4000;
    keying({1000, 100});
    EXPECT_EQ(dec.code(), ".");
    EXPECT_EQ(dec.currentKey(), 0);
    EXPECT_EQ(dec.lastChange(), 1100);
}

TEST_F(DecoderTest, RejectsAShortSpaceWithoutUpdatingTheDot) {
    fixed = 4000;
    keying({1000, 4000});  // "." in progress, key up at 5000
    clearLog();
    fixed = 500;  // would show if the dot were updated
    step(99, 1);
    EXPECT_EQ(log, std::vector<std::string>{"K"});
    EXPECT_EQ(dec.currentKey(), 0);
    EXPECT_EQ(dec.lastChange(), 5000);
    EXPECT_EQ(dec.dotLength(), 4000.0);

    // Key up again: no change for the decoder; then the real key-down 10000 after 5000 is a
    // word gap counted from the last accepted change.
    step(10, 0);
    step(12000 - 109, 1);
    EXPECT_EQ(dec.line(), "E ");
    EXPECT_EQ(dec.dotLength(), 500.0);
}

TEST_F(DecoderTest, RejectedMarkEntersTheHistoryRejectedSpaceDoesNot) {
    keying(std::vector<std::int32_t>(13, 5000));  // dot estimate 2500, key down
    ASSERT_EQ(dec.dotLength(), 2500.0);
    step(60, 0);  // 40 x 60 < 2500: rejected mark
    EXPECT_EQ(dec.history().back(), 60);
    EXPECT_EQ(dec.currentKey(), 1);

    step(5000, 0);  // a mark of 5060 from the last accepted change
    const auto before = dec.history();
    const auto dot = dec.dotLength();
    step(50, 1);  // 40 x 50 < dot: rejected space
    ASSERT_LT(40.0 * 50, dot);
    EXPECT_EQ(dec.history(), before);
    EXPECT_EQ(dec.dotLength(), dot);
}

// ---------------------------------------------------------------------------------------
// Events closer than 50 ticks, and tick arithmetic.

TEST_F(DecoderTest, IgnoresEventsWithin49TicksOfTheLastChange) {
    fixed = 1000;
    keying({1000});
    clearLog();
    step(49, 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(dec.currentKey(), 1);
    step(1, 0);  // 50 after the change
    EXPECT_EQ(log, (std::vector<std::string>{"K", "line:.", "F"}));
}

TEST_F(DecoderTest, KeyChangeInsideTheIgnoreSpanIsSeenAtTheNextEvent) {
    fixed = 1000;
    keying({1000, 1000});  // key up at 2000
    step(49, 1);  // ignored: the decoder still believes key up
    EXPECT_EQ(dec.currentKey(), 0);
    idle(11);  // keep-alive 60 after the change reads the stored key down
    EXPECT_EQ(dec.currentKey(), 1);
    EXPECT_EQ(dec.lastChange(), 2060);
}

TEST_F(DecoderTest, IgnoresTicksBeforeTheLastChange) {
    fixed = 1000;
    keying({5000});
    clearLog();
    key = 0;
    for (const std::int32_t t : {0, 4000, 4999, 5049}) dec.doTime(t);
    EXPECT_TRUE(log.empty());
    dec.doTime(5050);
    EXPECT_EQ(dec.code(), ".");
}

TEST_F(DecoderTest, DurationsWrapAroundTheTickCounter) {
    fixed = 1000;
    constexpr std::int32_t kNearEnd = std::numeric_limits<std::int32_t>::max() - 500;
    key = 1;
    dec.doTime(kNearEnd);  // a long first space: a lone word-gap space
    key = 0;
    const auto wrapped = static_cast<std::int32_t>(static_cast<std::uint32_t>(kNearEnd) + 1000u);
    ASSERT_LT(wrapped, 0);
    dec.doTime(wrapped);
    EXPECT_EQ(dec.code(), ".");
    EXPECT_EQ(dec.lastChange(), wrapped);
}

TEST_F(DecoderTest, LongMarkWithSmallDotIsADashNotARejection) {
    fixed = 1000;
    keying({1000, 100000000});  // 40 x d beyond 32 bits
    EXPECT_EQ(dec.code(), "-");
}

// ---------------------------------------------------------------------------------------
// The dot-length estimate.

struct EstimateCase {
    const char* name;
    std::vector<std::int32_t> durations;
    std::int32_t dot;
};

const EstimateCase kEstimateCases[] = {
    {"FirstShortDuration", {50}, 640},
    {"FirstResetDuration", {1280}, 640},
    {"FirstLongDuration", {100000}, 640},
    {"MixedHistory", {100, 300, 100, 100, 300, 100, 700, 100, 300, 100, 100, 300, 100}, 100},
    {"FloorAt49", std::vector<std::int32_t>(13, 60), 49},
    {"LoneLowOutlierIgnored", {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 50}, 500},
    {"LoneHighOutlierIgnored", {3000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, 500},
    {"TwinLowKept", {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 50, 50}, 262},
    {"TwinHighKept", {3000, 3000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, 1000},
    {"TruncatedQuarter", {101, 102, 102, 102, 102, 102, 102, 102, 102, 102, 102, 102, 103}, 51},
    {"OldestDropsOut", {5000, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 300, 300}, 100},
    {"HugeDurationsWithoutOverflow", std::vector<std::int32_t>(13, 2000000000), 1000000000},
};

class Estimate : public DecoderTest, public ::testing::WithParamInterface<EstimateCase> {};

TEST_P(Estimate, GivesTheDotLength) {
    keying(GetParam().durations);
    EXPECT_EQ(dec.dotLength(), static_cast<double>(GetParam().dot));
}

INSTANTIATE_TEST_SUITE_P(History, Estimate, ::testing::ValuesIn(kEstimateCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(DecoderTest, NewFixedDotClassifiesFromTheNextEventOn) {
    fixed = 1000;
    keying({1000});
    fixed = 100;
    step(500, 0);  // judged against 1000: a dot, although 500 is five dots of 100
    EXPECT_EQ(dec.code(), ".");
    EXPECT_EQ(dec.dotLength(), 100.0);
    step(500, 1);  // now a word gap against 100
    EXPECT_EQ(dec.line(), "E ");
}

TEST_F(DecoderTest, FixedDotLeavesTheHistoryAndEstimationResumesFromIt) {
    fixed = 1000;
    keying({1000, 1000, 1000, 3000});
    EXPECT_EQ(dec.history(), (std::array<std::int32_t, kHistorySize>{1280, 1280, 1280, 1280, 1280, 1280, 1280, 1280,
                                                                     1280, 1280, 1280, 1280, 1280}));
    fixed = 0;
    keying({400});
    EXPECT_EQ(dec.history().back(), 400);
    EXPECT_EQ(dec.history().front(), 1280);
    EXPECT_EQ(dec.dotLength(), 640.0);
}

// ---------------------------------------------------------------------------------------
// Order of pulls and events.

TEST_F(DecoderTest, PullsAndEventsComeInFiringOrder) {
    fixed = 1000;
    keying({1000});
    clearLog();
    step(1000, 0);  // mark end
    EXPECT_EQ(log, (std::vector<std::string>{"K", "line:.", "F"}));
    clearLog();
    step(2000, 1);  // character gap
    EXPECT_EQ(log, (std::vector<std::string>{"K", "A", "line:E", "alphabet:1", "F"}));
    clearLog();
    idle(500);  // key held
    EXPECT_EQ(log, std::vector<std::string>{"K"});
    step(1000, 0);
    clearLog();
    step(3000, 1);  // word gap
    EXPECT_EQ(log, (std::vector<std::string>{"K", "A", "line:EE ", "alphabet:1", "F"}));
    step(3000, 0);
    clearLog();
    idle(7001);  // line end
    EXPECT_EQ(log, (std::vector<std::string>{"K", "A", "finished:EE T", "line:", "alphabet:1"}));
    clearLog();
    idle(20000);  // one line end per silence
    EXPECT_EQ(log, std::vector<std::string>{"K"});
}

// ---------------------------------------------------------------------------------------
// Lines: the first one after reset, caps, the alphabet switch.

TEST_F(DecoderTest, FirstSilenceAfterResetGivesOneEmptyLineAndTheNextLineStartsWithASpace) {
    idle(7 * 1280);
    EXPECT_TRUE(finished.empty());
    idle(7 * 1280 + 1);
    EXPECT_EQ(finished, std::vector<std::string>{""});
    EXPECT_EQ(lines, std::vector<std::string>{""});
    EXPECT_EQ(alphabets, std::vector<std::int32_t>{1});
    idle(1000000);
    EXPECT_EQ(finished.size(), 1u);

    fixed = 100;
    step(1000000, 1);  // end of the long silence: a word gap with no code
    EXPECT_EQ(dec.line(), " ");
    play(".-|", 100);
    EXPECT_EQ(dec.line(), " A ");
    play(".", 100);
    idle(701);
    EXPECT_EQ(finished, (std::vector<std::string>{"", " A E"}));
}

TEST_F(DecoderTest, LineCapFiveKeepsTheLastFiveCharactersButTheFinishedLineIsWhole) {
    fixed = 100;
    dec.doLineCap(5);
    play("- . .. ... -- .- -. --|", 100);
    EXPECT_EQ(dec.line(), "TEISMANM ");
    EXPECT_EQ(lines.back(), "MANM ");
    play(".", 100);  // a mark end shows the shown line followed by the code
    EXPECT_EQ(lines.back(), "MANM .");
    idle(701);
    EXPECT_EQ(finished, std::vector<std::string>{"TEISMANM E"});
}

TEST_F(DecoderTest, LineCapZeroShowsOnlyTheCodeInProgress) {
    fixed = 100;
    dec.doLineCap(0);
    play(".- - ", 100);
    EXPECT_EQ(lines, (std::vector<std::string>{".", ".-", "", "-", ""}));
    dec.doLineCap(-3);
    play(". ", 100);
    EXPECT_EQ(lines.back(), "");
}

TEST_F(DecoderTest, NewLineCapTakesEffectAtTheNextCharacter) {
    fixed = 100;
    play("... --- ", 100);
    EXPECT_EQ(lines.back(), "SO");
    dec.doLineCap(1);
    play(".", 100);
    EXPECT_EQ(lines.back(), "SO.");  // not recomputed yet
    play(" ", 100);
    EXPECT_EQ(lines.back(), "E");
    EXPECT_EQ(dec.line(), "SOE");
}

struct CapCase {
    TData value;
    std::int32_t cap;
};

class LineCapValue : public DecoderTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(LineCapValue, RoundsRealsHalfToEven) {
    dec.doLineCap(GetParam().value);
    EXPECT_EQ(dec.lineCap(), GetParam().cap);
}

INSTANTIATE_TEST_SUITE_P(Values, LineCapValue,
                         ::testing::Values(CapCase{std::int32_t{7}, 7}, CapCase{2.5, 2}, CapCase{3.5, 4},
                                           CapCase{-0.5, 0}, CapCase{91.6, 92}, CapCase{"12", 12},
                                           CapCase{TData{}, 0}));

TEST_F(DecoderTest, CyrillicOnlyLetterSwitchesTheAlphabetForThatCharacter) {
    fixed = 100;
    alphabet = kLatin;
    play("---. .- ", 100);
    EXPECT_EQ(dec.line(),
              "\xD7"
              "A");  // the next lookup uses whatever the pull gives
    EXPECT_EQ(alphabets, (std::vector<std::int32_t>{0, 1}));
    alphabet = 0;
    play(".- ", 100);
    EXPECT_EQ(dec.line(),
              "\xD7"
              "A"
              "\xC0");
}

TEST_F(DecoderTest, AlphabetSelectorIsTheLowByteOfThePull) {
    fixed = 100;
    alphabet = 0x101;  // low byte 1: Latin
    play(".- ", 100);
    alphabet = 0x1FF;  // low byte 255: Cyrillic
    play(".- ", 100);
    EXPECT_EQ(dec.line(), "A\xC0");
    EXPECT_EQ(alphabets, (std::vector<std::int32_t>{1, 255}));
}

TEST_F(DecoderTest, LineEndFinishesTheCodeAndCanSwitchTheAlphabet) {
    fixed = 100;
    play(".- ----", 100);
    idle(701);
    EXPECT_EQ(finished, std::vector<std::string>{"A\xD8"});
    EXPECT_EQ(alphabets, (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(dec.alphabetSelector(), 0);
}

TEST_F(DecoderTest, UnknownAndErrorCodesGoIntoTheLine) {
    fixed = 100;
    play("--.-- ........ ", 100);
    EXPECT_EQ(dec.line(), "--.--Eror");
    alphabet = 0;
    play("........ ", 100);
    EXPECT_EQ(dec.line(), "--.--Eror\xCE\xF8\xE8\xE1\xEA\xE0");
}

// ---------------------------------------------------------------------------------------
// Reset.

// A fixed pseudo-random session: key changes, keep-alives, short glitches, a cap change
// and a speed change, ending in a long silence.
void session(TimingDecoder& d, std::int32_t& key, std::int32_t& fixedDot) {
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    std::int32_t tick = 0;
    for (int i = 0; i < 600; ++i) {
        const auto r = next(100);
        if (i == 300) d.doLineCap(7);
        if (i == 400) fixedDot = 150;
        if (i == 500) fixedDot = 0;
        tick += static_cast<std::int32_t>(r < 5 ? 20 + next(60) : 50 + next(900));
        if (r >= 10) key = key == 0 ? 1 : 0;  // otherwise a keep-alive
        d.doTime(tick);
    }
    key = 0;
    d.doTime(tick + 1000);
    d.doTime(tick + 100000);
}

TEST_F(DecoderTest, ResetThenReplayEqualsAFreshDecoder) {
    session(dec, key, fixed);
    const auto fresh = log;
    ASSERT_FALSE(finished.empty());
    clearLog();
    key = 0;
    fixed = 0;
    dec.doReset();
    EXPECT_EQ(dec.lineCap(), kResetLineCap);
    EXPECT_EQ(dec.dotLength(), 1280.0);
    session(dec, key, fixed);
    EXPECT_EQ(log, fresh);
}

TEST_F(DecoderTest, ResetKeepsTheShownLine) {
    fixed = 100;
    play(".- ", 100);
    dec.doReset();
    EXPECT_EQ(dec.line(), "");
    EXPECT_EQ(dec.shownLine(), "A");
    now = 0;
    key = 0;
    keying({1000, 100});
    EXPECT_EQ(lines.back(), "A.");
}

// ---------------------------------------------------------------------------------------
// The capture path does not allocate.

TEST(TimingDecoderAlloc, DecodingOrdinaryLinesDoesNotAllocate) {
    TimingDecoder dec;
    std::int32_t key = 0;
    std::size_t events = 0;
    dec.keyState.bind([&key] { return key; });
    dec.alphabet.bind([] { return 1; });
    dec.onCurrentLine.bind([&events](std::string_view) { ++events; });
    dec.onFinishedLine.bind([&events](std::string_view) { ++events; });
    dec.onAlphabet.bind([&events](std::int32_t) { ++events; });
    dec.doReset();
    dec.doLineCap(92);

    test::NoAllocScope scope;
    std::int32_t tick = 0;
    constexpr std::int32_t kDot = 300;
    for (int line = 0; line < 5; ++line) {
        for (int ch = 0; ch < 200; ++ch) {
            for (int e = 0; e <= ch % 4; ++e) {
                key = 1;
                tick += kDot;
                dec.doTime(tick);
                key = 0;
                tick += (ch + e) % 3 == 0 ? 3 * kDot : kDot;
                dec.doTime(tick);
            }
            key = 1;
            tick += (ch % 5 == 0) ? 4 * kDot : 2 * kDot;
            dec.doTime(tick);
            key = 0;
            tick += kDot;
            dec.doTime(tick);
        }
        tick += 20 * kDot;
        dec.doTime(tick);
    }
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_GT(events, 1000u);
}

}  // namespace
}  // namespace twincw::decoder
