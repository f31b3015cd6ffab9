// The receive chain's automatic mode: the channels' events carry the automatic receiver's
// signals, a pick hands a channel the nearest signal, and leaving the mode gives the manual
// chain back as the operator set it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "chain/receive_chain.h"
#include "core/cp1251.h"
#include "support/alloc_guard.h"
#include "support/signal.h"
#include "support/stations.h"

namespace twincw::chain {
namespace {

test::Frames band(std::initializer_list<test::Sent> sent, double snrDb, double tailSeconds = 1.0) {
    return signal::CwSynth(test::stations(sent, snrDb, 20480, tailSeconds)).renderAll();
}

class AutoModeTest : public ::testing::Test {
protected:
    AutoModeTest() {
        for (Channel c : kBothChannels) {
            ChannelPath& p = chain.channel(c);
            p.onFinished.bind([this, c](std::string_view s) {
                std::string& t = text[indexOf(c)];
                const auto b = s.find_first_not_of(' ');
                if (b == std::string_view::npos) return;
                if (!t.empty()) t += ' ';
                t += cp1251ToUtf8(s.substr(b));  // as sent: UTF-8
            });
            p.onKey.bind([this, c](std::int32_t) { ++keys[indexOf(c)]; });
        }
        chain.resetDecoders();
        chain.startDetector();
        chain.setAlphabet(1);
    }
    void feed(const test::Frames& frames, std::size_t from = 0, std::size_t to = SIZE_MAX) {
        to = std::min(to, frames.size());
        for (std::size_t at = from; at < to; at += 2048 * 2)
            chain.process(std::span<const std::int16_t>(frames.data() + at, std::min<std::size_t>(2048 * 2, to - at)));
    }
    std::int32_t appliedIndex(Channel c) const {
        return c == Channel::Red ? chain.detector().red().appliedIndex : chain.detector().blue().appliedIndex;
    }

    ReceiveChain chain;
    std::array<std::string, 2> text;
    std::array<int, 2> keys{};
};

TEST_F(AutoModeTest, FindsAToneItWasNotToldAndShowsWhereAndHowFast) {
    chain.setAutomatic(true);
    EXPECT_TRUE(chain.automatic());
    feed(band({{"CQ CQ DE UA3ABC UA3ABC PSE K", 1130.0, 0.1}}, 0.0));
    chain.finishAutomaticLines();
    EXPECT_EQ(text[0], "CQ CQ DE UA3ABC UA3ABC PSE K");
    EXPECT_EQ(text[1], "");
    EXPECT_GT(keys[0], 40);  // the automatic keying, not the detector's at 1707 Hz
    EXPECT_NEAR(chain.channel(Channel::Red).listeningHz(), 1130, 5);
    EXPECT_EQ(chain.channel(Channel::Blue).listeningHz(), 0);
    EXPECT_NEAR(chain.channel(Channel::Red).dotLength(), 0.06 * 20480, 0.06 * 20480 * 0.1);
    EXPECT_EQ(appliedIndex(Channel::Red), 83);  // the strip marker on the signal
    EXPECT_EQ(chain.channel(Channel::Red).frequencyHz(), 1707);  // the operator's setting kept
    EXPECT_FALSE(chain.linePending());
}

TEST_F(AutoModeTest, TheMonitorsKeyRingsCarryTheAutomaticKeying) {
    chain.setAutomatic(true);
    const auto frames = band({{"TTTTTTTTTTTTTTTTTTTT", 1130.0, 0.1}}, 20.0);
    feed(frames, 0, 8 * 20480 * 2);  // dashes, in the middle of the transmission
    const auto& ring = chain.detector().keyRings().of(Channel::Red);
    std::size_t down = 0;
    for (const auto& k : ring) down += k.load();
    // A dash and the letter gap after it take 6 dots: half the last lap keyed, where the
    // detector's own channel at 1707 Hz hears nothing.
    EXPECT_NEAR(static_cast<double>(down), 0.5 * detector::kKeyRingUsed, 0.1 * detector::kKeyRingUsed);
}

// Each signal decides its own alphabet from its text: a Russian station goes Cyrillic while
// "Engl" stays ticked for the signals still to come; ticking it again puts the channel's signal
// back on Latin (its line read again) until its own text says otherwise.
TEST_F(AutoModeTest, EachSignalHasItsOwnAlphabetAndTheBoxPutsItBack) {
    std::vector<std::int32_t> shared, red;
    std::vector<std::string> lines;
    chain.onAlphabet.bind([&shared](std::int32_t a) { shared.push_back(a); });
    chain.channel(Channel::Red).onAlphabet.bind([&red](std::int32_t a) { red.push_back(a); });
    chain.channel(Channel::Red).onLine.bind([&lines](std::string_view l) { lines.push_back(cp1251ToUtf8(l)); });
    chain.setAutomatic(true);
    const auto frames =
        band({{"ВСЕМ ПРИВЕТ ЧТО СЛЫШНО ШУМ СИЛЬНЫЙ ЯСНО ЖДУ ОТВЕТА ДОБРЫЙ ВЕЧЕР ДОРОГОЙ ДРУГ", 900.0, 0.1}}, 10.0);
    constexpr std::size_t kBlock = 2048 * 2;
    std::size_t at = 0;
    for (; at < frames.size() && red.empty(); at += kBlock) feed(frames, at, at + kBlock);
    ASSERT_EQ(red, std::vector<std::int32_t>{0});
    EXPECT_EQ(chain.alphabet(), 1);  // the box stays as the operator set it
    chain.setAlphabet(0);  // unticked and ticked again before the next block
    chain.setAlphabet(1);
    lines.clear();
    feed(frames, at, at + kBlock);
    ASSERT_FALSE(lines.empty());
    // Read again in Latin, the letters only Cyrillic has left out.
    EXPECT_EQ(lines.front().rfind("WSEM PRIWET TO SLYNO", 0), 0u) << lines.front();
    feed(frames, at + kBlock);
    chain.finishAutomaticLines();
    EXPECT_EQ(red, (std::vector<std::int32_t>{0, 1, 0}));  // and Cyrillic again on its own evidence
    EXPECT_TRUE(shared.empty());
    EXPECT_EQ(chain.alphabet(), 1);
    EXPECT_EQ(text[0], "ВСЕМ ПРИВЕТ ЧТО СЛЫШНО ШУМ СИЛЬНЫЙ ЯСНО ЖДУ ОТВЕТА ДОБРЫЙ ВЕЧЕР ДОРОГОЙ ДРУГ");
}

TEST_F(AutoModeTest, APickHandsTheChannelTheNearestSignal) {
    chain.setAutomatic(true);
    const auto frames = band({{"TEST DE R1ABC R1ABC TEST DE R1ABC R1ABC K", 1600.0, 0.08},
                              {"CQ DE R2XYZ R2XYZ CQ DE R2XYZ R2XYZ K", 800.0, 0.25}},
                             6.0);
    const std::size_t half = frames.size() / 2 / 4096 * 4096;
    feed(frames, 0, half);
    ASSERT_NEAR(chain.channel(Channel::Red).listeningHz(), 800, 5);  // the stronger
    ASSERT_NEAR(chain.channel(Channel::Blue).listeningHz(), 1600, 5);
    chain.channel(Channel::Red).pickColumn((1570 - 300) / 10);  // a click near the weaker
    feed(frames, half);
    EXPECT_NEAR(chain.channel(Channel::Red).listeningHz(), 1600, 5);
    EXPECT_NEAR(chain.channel(Channel::Blue).listeningHz(), 800, 5);
    EXPECT_EQ(appliedIndex(Channel::Red), 130);
    chain.channel(Channel::Blue).setFrequencyHz(1700);  // a typed frequency does the same
    feed(test::silence(2048));
    EXPECT_NEAR(chain.channel(Channel::Blue).listeningHz(), 1600, 5);
    chain.finishAutomaticLines();
    EXPECT_TRUE(text[0].ends_with("R1ABC R1ABC K")) << text[0];
}

// The signals' lines at a pick: what each channel showed of its signal until then is finished
// there, text still pending included; from the pick on, a channel prints only the signal it has
// taken. (Each station's text has letters the other's lacks.)
TEST_F(AutoModeTest, APickEndsTheLinesWhereTheyWereShown) {
    chain.setAutomatic(true);
    const auto frames = band({{"TEST DE R1ABC R1ABC TEST DE R1ABC R1ABC K", 1600.0, 0.08},
                              {"CQ DE R2XYZ R2XYZ CQ DE R2XYZ R2XYZ K", 800.0, 0.25}},
                             6.0);
    std::array<std::string, 2> shown;  // each channel's line in progress
    for (Channel c : kBothChannels)
        chain.channel(c).onLine.bind([&shown, c](std::string_view l) { shown[indexOf(c)] = l; });
    const std::size_t half = frames.size() / 2 / 4096 * 4096;
    feed(frames, 0, half);
    ASSERT_NEAR(chain.channel(Channel::Red).listeningHz(), 800, 5);
    const std::array<std::string, 2> before = text, shownBefore = shown;
    chain.channel(Channel::Red).pickColumn((1570 - 300) / 10);
    feed(frames, half, half + 4096);  // the pick is taken at the block's start
    ASSERT_NEAR(chain.channel(Channel::Red).listeningHz(), 1600, 5);
    const std::array<std::string, 2> atPick = text;
    feed(frames, half + 4096);
    chain.finishAutomaticLines();
    struct Side {
        Channel channel;
        const char* before;  // letters only the signal it had until the pick has
        const char* after;  // and only the one it has since
    };
    for (const Side side : {Side{Channel::Red, "Q2XYZ", "TS1AB"}, Side{Channel::Blue, "TS1AB", "Q2XYZ"}}) {
        const std::size_t i = indexOf(side.channel);
        SCOPED_TRACE(text[i]);
        ASSERT_FALSE(shownBefore[i].empty());
        std::string lineAtPick = atPick[i].substr(before[i].size());
        lineAtPick.erase(0, lineAtPick.find_first_not_of(' '));
        EXPECT_TRUE(lineAtPick.starts_with(shownBefore[i])) << lineAtPick << " / " << shownBefore[i];
        EXPECT_EQ(lineAtPick.find_first_of(side.after), std::string::npos) << lineAtPick;
        const std::string since = text[i].substr(atPick[i].size());
        EXPECT_NE(since.find_first_of(side.after), std::string::npos) << since;
        EXPECT_EQ(since.find_first_of(side.before), std::string::npos) << since;
    }
}

// A pick made with the switch to automatic mode (the band view's click) waits until the fresh
// receiver has found the picked signal, rather than going to the first or the strongest.
TEST_F(AutoModeTest, APickMadeWithTheSwitchWaitsForItsSignal) {
    const auto frames = band({{"TEST DE R1ABC R1ABC TEST DE R1ABC R1ABC K", 1600.0, 0.08},
                              {"CQ DE R2XYZ R2XYZ CQ DE R2XYZ R2XYZ K", 800.0, 0.25}},
                             6.0);
    const std::size_t third = frames.size() / 3 / 4096 * 4096;
    feed(frames, 0, third);  // by hand
    chain.setAutomatic(true);
    chain.channel(Channel::Red).setFrequencyHz(1590);
    feed(frames, third);
    EXPECT_NEAR(chain.channel(Channel::Red).listeningHz(), 1600, 5);
    EXPECT_NEAR(chain.channel(Channel::Blue).listeningHz(), 800, 5);
}

TEST_F(AutoModeTest, LeavingTheModeGivesTheOperatorsChainBack) {
    chain.channel(Channel::Red).setFrequencyHz(1000);
    chain.setAutomatic(true);
    feed(band({{"TEST TEST", 1500.0, 0.1}}, 10.0, 0.2));
    EXPECT_EQ(appliedIndex(Channel::Red), 120);
    EXPECT_EQ(text[0], "");  // the line still in progress
    chain.setAutomatic(false);
    feed(test::silence(2048));
    EXPECT_EQ(text[0], "TEST TEST");  // finished on leaving
    EXPECT_EQ(appliedIndex(Channel::Red), 70);
    EXPECT_EQ(chain.channel(Channel::Red).listeningHz(), 1000);
    const int keysBefore = keys[0];
    feed(band({{"EEEE", 1000.0, 0.25}}, 20.0));
    EXPECT_GT(keys[0], keysBefore + 4);  // the detector's keying again
}

TEST(AutoModeAlloc, BlocksInAutomaticModeDoNotAllocate) {
    ReceiveChain chain;
    std::size_t finished = 0;
    chain.channel(Channel::Red).onFinished.bind([&finished](std::string_view) { ++finished; });
    chain.resetDecoders();
    chain.startDetector();
    chain.setAlphabet(1);
    chain.setAutomatic(true);
    const auto frames = band({{"CQ CQ DE UA3ABC K", 1300.0, 0.1}}, 3.0, 3.0);
    chain.process({frames.data(), 4});  // warm up: the mode is switched on here
    test::NoAllocScope scope;
    for (std::size_t at = 4; at < frames.size(); at += 2048 * 2)
        chain.process({frames.data() + at, std::min<std::size_t>(2048 * 2, frames.size() - at)});
    chain.finishAutomaticLines();
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(finished, 1u);
}

// A pick finishes two signals' lines in the capture thread: that allocates nothing either.
TEST(AutoModeAlloc, APickDoesNotAllocate) {
    ReceiveChain chain;
    std::array<std::size_t, 2> finished{};
    for (Channel c : kBothChannels)
        chain.channel(c).onFinished.bind([&finished, c](std::string_view) { ++finished[indexOf(c)]; });
    chain.resetDecoders();
    chain.startDetector();
    chain.setAlphabet(1);
    chain.setAutomatic(true);
    const auto frames = band({{"TEST DE R1ABC R1ABC K", 1600.0, 0.08}, {"CQ DE R2XYZ R2XYZ K", 800.0, 0.25}}, 6.0, 1.0);
    chain.process({frames.data(), 4});  // warm up: the mode is switched on here
    const std::size_t half = frames.size() / 2 / 4096 * 4096;
    test::NoAllocScope scope;
    for (std::size_t at = 4; at < frames.size(); at += 2048 * 2) {
        if (at >= half && at < half + 4096) chain.channel(Channel::Red).pickColumn((1570 - 300) / 10);
        chain.process({frames.data() + at, std::min<std::size_t>(2048 * 2, frames.size() - at)});
    }
    chain.finishAutomaticLines();
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_GE(finished[0], 2u);  // red's signal's line until the pick, then the other's
    EXPECT_NEAR(chain.channel(Channel::Red).listeningHz(), 1600, 5);
}

}  // namespace
}  // namespace twincw::chain
