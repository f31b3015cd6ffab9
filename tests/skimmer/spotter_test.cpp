#include "skimmer/spotter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace twincw::skimmer {
namespace {

constexpr std::int64_t seconds(double s) { return static_cast<std::int64_t>(s * kFrameRate); }

// A spotter with its spots collected.
struct SpotterFixture {
    Spotter spotter;
    std::vector<Spot> spots;

    SpotterFixture() {
        spotter.onSpot.bind([this](const Spot& s) { spots.push_back(s); });
    }
    void send(SignalId id, double atSeconds, double toneHz, std::string_view text, bool endOfLine = false,
              double snrDb = 9.0) {
        spotter.text({id, seconds(atSeconds), toneHz, 24.0, snrDb, text, endOfLine});
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const auto& s : spots) out.push_back(s.call);
        return out;
    }
};

struct Text {
    double atSeconds;
    const char* text;
    bool endOfLine = false;
};

struct CopyCase {
    const char* name;
    std::vector<Text> texts;
    std::vector<std::string> spots;
    double snrDb = 9.0;  // the signal's
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class SpotRule : public ::testing::TestWithParam<CopyCase> {};

TEST_P(SpotRule, SpotsACallerCopiedTwiceAfterCqOrTest) {
    SpotterFixture f;
    for (const auto& t : GetParam().texts) f.send(1, t.atSeconds, 700, t.text, t.endOfLine, GetParam().snrDb);
    EXPECT_EQ(f.calls(), GetParam().spots);
}

const CopyCase kCopyCases[] = {
    {"TwiceInOneCq", {{0, "CQ CQ DE DL1ABC DL1ABC K "}}, {"DL1ABC"}},
    {"OnceIsNotEnough", {{0, "CQ CQ DE DL1ABC K "}}, {}},
    {"OnceInEachOfTwoCqs", {{0, "CQ DE DL1ABC K "}, {25, "CQ DE DL1ABC K "}}, {"DL1ABC"}},
    {"ContestCall", {{0, "TEST DL1ABC "}, {8, "TEST DL1ABC "}}, {"DL1ABC"}},
    {"CallRightAfterCqTest", {{0, "CQ TEST OK1XYZ OK1XYZ "}}, {"OK1XYZ"}},
    {"CallBeforeTest", {{0, "TU DL1ABC TEST "}, {30, "TU DL1ABC TEST "}}, {"DL1ABC"}},
    {"PortableAndPrefixed", {{0, "CQ DE DL/ON4ABC/P DL/ON4ABC/P K "}}, {"DL/ON4ABC/P"}},
    {"LowerCaseText", {{0, "cq cq de dl1abc dl1abc k "}}, {"DL1ABC"}},
    {"WordSplitAcrossTexts", {{0, "CQ DE DL1"}, {1, "ABC DL"}, {2, "1ABC K "}}, {"DL1ABC"}},
    {"EndOfLineCompletesTheWord", {{0, "CQ DE DL1ABC DL1ABC", true}}, {"DL1ABC"}},
    {"WordInProgressIsNoCopyYet", {{0, "CQ DE DL1ABC DL1ABC"}}, {}},
    {"NoCqNoSpot", {{0, "DE DL1ABC DL1ABC K "}, {20, "DE DL1ABC DL1ABC K "}}, {}},
    // A CQ that lost or changed a letter in a fade still opens the call, right before DE only.
    {"CqLostItsC", {{0, "Q DE G0SJW G0SJW K "}}, {"G0SJW"}},
    {"CqWithABrokenC", {{0, "TQ DE G0SJW G0SJW K "}}, {"G0SJW"}},
    {"DamagedCqNotBeforeDe", {{0, "Q G0SJW G0SJW K "}}, {}},
    {"WordsNearCqAreNotCq", {{0, "QSO DE G0SJW G0SJW K "}, {10, "R DE G0SJW G0SJW K "}}, {}},
    // The station called is not the caller, nor is the one answering a CQ.
    {"CalledStationIsNotSpotted", {{0, "DL1ABC DL1ABC DE OK1XYZ K "}}, {}},
    {"AnswerAfterCqIsNotSpotted",
     {{0, "CQ DE DL1ABC K "}, {10, "DL1ABC DE OK1XYZ OK1XYZ K "}, {20, "OK1XYZ DE OK1XYZ K "}},
     {}},
    {"AnswerWithoutTheCallersCall", {{0, "CQ DE DL1ABC K "}, {10, "DE OK1XYZ OK1XYZ K "}}, {}},
    {"NotCopiedTheSameWay", {{0, "CQ DE DL1ABC DL1ABD K "}}, {}},
    {"ReportsAndWordsAreNoCalls", {{0, "CQ TEST 5NN 599 TU 73 R5 QRZ 2NN TU5NN TU5NN "}}, {}},
    // Through fades and static: the call still has to be copied the same way twice, but a copy
    // may follow a busted copy of itself, a call sent twice counts twice where the DE before it
    // was lost, and the call signing the CQ over (before K) counts.
    {"CopyAfterABustedCopy", {{0, "CQ CQ DE DL1ABE DL1ABC K "}, {20, "CQ CQ DE DL1ABC K "}}, {"DL1ABC"}},
    {"BustedCallerCopiedFirst", {{0, "CQ CQ DE G2HT SP2HT K "}, {20, "CQ DE SP2 ET SP2HT K "}}, {"SP2HT"}},
    {"CallTwiceAfterALostDe", {{0, "CQ CQ E F9EV F9EV K "}}, {"F9EV"}},
    {"CallSigningTheCq", {{0, "CQ CQ M ZL8W K "}, {20, "CQ CQ DA ZL8W K "}}, {"ZL8W"}},
    {"CopiedTwiceInDamagedLines",
     {{0, "CQ CQ DE SP8HQW IP8HQW K "}, {20, "CQ DE SP8HQW SP8HQE K "}, {40, "CQ DE SP8HQW K "}},
     {"SP8HQW"}},
    // Busted forms count together, wherever they stand in the line.
    {"BustsTogetherHoldBack", {{0, "CQ CQ DE SP8HQW IP8HQW K "}, {20, "CQ DE SP8HQW SP8HQE K "}}, {}},
    {"ThirdCopyOutweighsScatteredBusts",
     {{0, "CQ CQ DE UA2OUM UA2ZUM K "}, {20, "Q CQ DE UT2ZUM UA2ZUM K "}, {40, "CQ CQ DE MA2ZUM UA2ZUM K "}},
     {"UA2ZUM"}},
    {"CleanLineOutweighsScatteredBusts",
     {{0, "CQ CQ DE L72PZS LZ2PDS K "}, {20, "CQ CQ DE LZ2PZS LZ2PZS K "}},
     {"LZ2PZS"}},
    {"BustBesideInTheLineIsNoCleanCopy",
     {{0, "CQ CQ DE L72PZS LZ2PDS K "}, {20, "CQ CQ DE LZ2PZS LZ2PZS LZ2PZE K "}},
     {}},
    {"BustedPairIsNoSpot", {{0, "CQ CQ DE SP8HQW IP8HQW K "}}, {}},
    {"BustOfASpottedCallIsNoStation", {{0, "CQ DE ON3NJI ON3NJI K "}, {20, "CQ DE ON3NJ ON3NJ K "}}, {"ON3NJI"}},
    {"AnswerSentTwiceIsNoCopy", {{0, "CQ DE DL1ABC K "}, {10, "E OK1XYZ OK1XYZ K "}}, {}},
    {"AnswerSigningIsNoCopy", {{0, "CQ DE DL1ABC K "}, {10, "OK1XYZ K "}, {20, "OK1XYZ K "}}, {}},
    {"SigningWithoutCqIsNoCopy", {{0, "DL1ABC K "}, {10, "DL1ABC K "}}, {}},
    // A weak signal's call is often busted the same way twice: beside a busted form it needs a
    // line that copies it twice and no bust, or two copies more than its busts.
    {"WeakCallTwice", {{0, "CQ CQ DE DL1ABC DL1ABC K "}}, {"DL1ABC"}, -9.0},
    {"StrongCallBesideALaterBust", {{0, "CQ DE M4W M VWHA K "}, {20, "CQ DE M4W M4WHA K "}}, {"M4W"}},
    {"WeakCallBesideALaterBust", {{0, "CQ DE M4W M VWHA K "}, {20, "CQ DE M4W M4WHA K "}}, {}, -9.0},
    {"WeakCallCleanlyCopiedBesideABust", {{0, "CQ DE ZS7FPI 7F K "}, {20, "CQ DE ZS7F ZS7F K "}}, {"ZS7F"}, -9.0},
    {"WeakCallCopiedBeyondItsBusts",
     {{0, "CQ DE M4W M4WHA K "}, {20, "CQ DE M4WHA K "}, {40, "CQ DE M4WHA K "}},
     {"M4WHA"},
     -9.0},
    // The two copies must fall within three minutes of each other.
    {"CopiesTooFarApart", {{0, "CQ DE DL1ABC K "}, {181, "CQ DE DL1ABC K "}}, {}},
    {"CopiesJustCloseEnough", {{0, "CQ DE DL1ABC K "}, {180, "CQ DE DL1ABC K "}}, {"DL1ABC"}},
    {"CqContextRunsOut", {{0, "CQ DE DL1ABC K "}, {181, "DE DL1ABC DL1ABC K "}}, {}},
    {"TwoStationsOneAfterTheOther",
     {{0, "CQ DE DL1ABC DL1ABC K "}, {300, "CQ TEST OK1XYZ OK1XYZ "}},
     {"DL1ABC", "OK1XYZ"}},
};

INSTANTIATE_TEST_SUITE_P(Texts, SpotRule, ::testing::ValuesIn(kCopyCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Spotter, SpotCarriesTheSignalsLatestToneSpeedAndSnr) {
    SpotterFixture f;
    f.spotter.text({7, seconds(1), 698.0, 20.0, 3.0, "CQ DE K1ABC ", false});
    f.spotter.text({7, seconds(4), 702.0, 22.0, 5.5, "K1ABC K ", false});
    ASSERT_EQ(f.spots.size(), 1u);
    const Spot& s = f.spots[0];
    EXPECT_EQ(s.id, 7u);
    EXPECT_EQ(s.call, "K1ABC");
    EXPECT_EQ(s.toneHz, 702.0);
    EXPECT_EQ(s.wpm, 22.0);
    EXPECT_EQ(s.snrDb, 5.5);
    EXPECT_EQ(s.frame, seconds(4));
}

TEST(Spotter, FormatsTheSpotForTheFeed) {
    Spot spot{3, "DL1ABC", 712.0, 24.4, 11.6, seconds(95)};
    SpotFeedSettings feed;
    feed.dialKhz = 14020.0;
    feed.startSecondOfDay = 14 * 3600 + 6 * 60 + 30;  // 14:06:30, so 14:08:05 at the spot
    EXPECT_EQ(formatSpot(spot, feed), "DX de TWINCW-#:  14020.7  DL1ABC         CW    12 dB  24 WPM  CQ      1408Z");
    feed.sideband = Sideband::Lower;
    feed.spotter = "DL0SKM";
    EXPECT_EQ(formatSpot(spot, feed), "DX de DL0SKM-#:  14019.3  DL1ABC         CW    12 dB  24 WPM  CQ      1408Z");
}

TEST(Respot, SameSignalCallingOnIsSpottedEveryTenMinutes) {
    SpotterFixture f;
    for (int t = 0; t <= 25 * 60; t += 30) f.send(1, t, 700, "CQ CQ DE DL1ABC DL1ABC K ");
    ASSERT_EQ(f.spots.size(), 3u);
    EXPECT_EQ(f.spots[0].frame, seconds(0));
    EXPECT_EQ(f.spots[1].frame, seconds(600));
    EXPECT_EQ(f.spots[2].frame, seconds(1200));
}

TEST(Respot, DriftingSignalIsNotSpottedAgainWithinTenMinutes) {
    SpotterFixture f;
    for (int t = 0; t < 9 * 60; t += 30) f.send(1, t, 700 + t, "CQ CQ DE DL1ABC DL1ABC K ");
    EXPECT_EQ(f.spots.size(), 1u);
}

TEST(Respot, AnotherSignalWithTheSameCallCountsByItsDistance) {
    const struct {
        double toneHz;
        std::size_t spots;
    } cases[] = {{700, 1}, {730, 1}, {750, 1}, {650, 1}, {751, 2}, {640, 2}, {1400, 2}};
    for (const auto& c : cases) {
        SpotterFixture f;
        f.send(1, 0, 700, "CQ CQ DE DL1ABC DL1ABC K ");
        f.send(2, 60, c.toneHz, "CQ CQ DE DL1ABC DL1ABC K ");
        EXPECT_EQ(f.spots.size(), c.spots) << c.toneHz << " Hz";
    }
}

TEST(Respot, EndedSignalStillHoldsBackItsFrequencyButNotItsId) {
    SpotterFixture f;
    f.send(1, 0, 700, "CQ CQ DE DL1ABC DL1ABC K ");
    f.spotter.signalEnded(1);
    f.send(2, 60, 720, "CQ CQ DE DL1ABC DL1ABC K ");  // found again after a fade
    EXPECT_EQ(f.spots.size(), 1u);
    f.send(1, 120, 1500, "CQ CQ DE DL1ABC DL1ABC K ");  // the id now names another signal
    EXPECT_EQ(f.spots.size(), 2u);
}

TEST(Respot, OtherCallsOnTheSameFrequencyAreSpotted) {
    SpotterFixture f;
    f.send(1, 0, 700, "CQ CQ DE DL1ABC DL1ABC K ");
    f.send(1, 60, 700, "CQ CQ DE OK1XYZ OK1XYZ K ");
    EXPECT_EQ(f.calls(), (std::vector<std::string>{"DL1ABC", "OK1XYZ"}));
}

TEST(Spotter, SignalsAreIndependent) {
    // Half a call on each of two signals makes no spot; interleaved texts do not mix.
    SpotterFixture f;
    f.send(1, 0, 700, "CQ DE DL1ABC K ");
    f.send(2, 1, 900, "CQ DE DL1ABC K ");
    f.send(1, 2, 700, "CQ DE DL");
    f.send(2, 3, 900, "OK1XYZ ");
    f.send(1, 4, 700, "1ABC K ");
    EXPECT_EQ(f.calls(), std::vector<std::string>{"DL1ABC"});
    EXPECT_EQ(f.spots[0].id, 1u);
}

TEST(Spotter, MemoryStaysFlatOverADayOfSignals) {
    SpotterFixture f;
    // A new signal every 10 s for a day, each calling CQ twice.
    for (SignalId id = 0; id < 8640; ++id) {
        const double t = id * 10.0;
        f.send(id, t, 300 + (id % 250) * 10, "CQ CQ DE K1ABC K1ABC K ");
        EXPECT_LE(f.spotter.signalCount(), 19u);
        EXPECT_LE(f.spotter.rememberedSpotCount(), 61u);
    }
    f.spotter.advance(seconds(86400 + 3600));
    EXPECT_EQ(f.spotter.signalCount(), 0u);
    EXPECT_EQ(f.spotter.rememberedSpotCount(), 0u);
}

TEST(Spotter, EndlessNoiseWithoutSpacesStaysBounded) {
    SpotterFixture f;
    const std::string noise(1000, 'E');
    for (int i = 0; i < 100; ++i) f.send(1, i, 700, noise);
    f.send(1, 100, 700, " CQ DE K1ABC K1ABC K ");
    EXPECT_EQ(f.calls(), std::vector<std::string>{"K1ABC"});
}

TEST(Spotter, RejectsRulesOutOfRange) {
    SpotterRules rules;
    rules.copiesNeeded = 0;
    EXPECT_THROW(Spotter{rules}, std::invalid_argument);
}

// How far a busted copy is from its call: letters lost, added or changed; words too long to
// be calls are wholly different.
TEST(Spotter, EditDistanceCountsLettersLostAddedOrChanged) {
    const std::string longWord(30, 'A');
    const struct {
        std::string_view a, b;
        std::size_t distance;
    } cases[] = {{"F1NDW", "F1NDW", 0},  {"F1NDW", "F1NNW", 1}, {"M4W", "M4WHA", 2},
                 {"DL1ABC", "DLABC", 1}, {"", "K1AB", 4},       {longWord, "A", 30}};
    for (const auto& c : cases) {
        EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(editDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

}  // namespace
}  // namespace twincw::skimmer
