#include "routing/receive_routing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decoder/morse_table.h"
#include "support/keying.h"

namespace twincw::routing {
namespace {

// A routing, reset, with every outgoing event written to one log ("R line:...", "B alphabet:0",
// "* alphabet:0" for the common alphabet event).
class RoutingTest : public ::testing::Test {
protected:
    RoutingTest() {
        routing.onRedLine.bind([this](std::string_view s) { log.push_back("R line:" + std::string(s)); });
        routing.onBlueLine.bind([this](std::string_view s) { log.push_back("B line:" + std::string(s)); });
        routing.onRedFinished.bind([this](std::string_view s) { log.push_back("R finished:" + std::string(s)); });
        routing.onBlueFinished.bind([this](std::string_view s) { log.push_back("B finished:" + std::string(s)); });
        routing.onRedAlphabet.bind([this](std::int32_t a) {
            log.push_back("R alphabet:" + std::to_string(a));
            storedAtAlphabetEvent.push_back(routing.alphabet());
        });
        routing.onBlueAlphabet.bind([this](std::int32_t a) {
            log.push_back("B alphabet:" + std::to_string(a));
            storedAtAlphabetEvent.push_back(routing.alphabet());
        });
        routing.onAlphabet.bind([this](std::int32_t a) {
            log.push_back("* alphabet:" + std::to_string(a));
            storedAtAlphabetEvent.push_back(routing.alphabet());
        });
        routing.reset();
    }

    // Clean keying on one channel at `dot` ticks, as the detector would send it: the key
    // event, then the time event (support/keying.h).
    struct Keyer {
        ReceiveRouting& r;
        twincw::Channel id;
        std::int32_t now = 0;
        std::int32_t key = 0;
        void change(std::int32_t dt, std::int32_t k) {
            now += dt;
            key = k;
            r.doKey(id, k);
            r.doTime(id, now);
        }
        void keepAlive(std::int32_t dt) { r.doTime(id, now + dt); }
        void play(std::string_view text, std::int32_t dot) {
            test::playKeying(
                text, dot, [this] { return key; }, [this](std::int32_t dt, std::int32_t k) { change(dt, k); });
        }
    };

    Keyer& keyer(twincw::Channel c) { return c == twincw::Channel::Red ? red : blue; }

    ReceiveRouting routing;
    Keyer red{routing, twincw::Channel::Red};
    Keyer blue{routing, twincw::Channel::Blue};
    std::vector<std::string> log;
    std::vector<std::int32_t> storedAtAlphabetEvent;
};

TEST_F(RoutingTest, RedTimeEventRunsDecoderAWithTheStoredKey) {
    routing.setFixedDot(100);
    red.change(200, 1);  // space end read from the red store
    EXPECT_EQ(routing.decoderA().currentKey(), 1);
    EXPECT_EQ(routing.decoderA().lastChange(), 200);
    EXPECT_EQ(routing.decoderA().dotLength(), 100.0);
    EXPECT_EQ(routing.decoderB().currentKey(), 0);
    EXPECT_EQ(routing.decoderB().lastChange(), 0);
    EXPECT_EQ(routing.decoderB().dotLength(), 1280.0);
}

TEST_F(RoutingTest, BlueKeepAliveReadsTheLastStoredBlueKey) {
    routing.setFixedDot(100);
    blue.change(200, 1);
    blue.change(100, 0);  // "." in progress, key up
    blue.key = 1;
    routing.doBlueKey(1);
    blue.keepAlive(30);  // within 50 ticks: ignored, the store is not even read
    EXPECT_EQ(routing.decoderB().currentKey(), 0);
    blue.keepAlive(250);  // a keep-alive without a key event reads the stored 1: character gap
    EXPECT_EQ(routing.decoderB().line(), "\xC5");
    EXPECT_EQ(routing.decoderA().line(), "");
}

// Both channels share one alphabet: a Cyrillic-only letter on either switches both, and the
// shared value is stored before the channel's own event and the common one fire.
class RoutingBothChannels : public RoutingTest, public ::testing::WithParamInterface<twincw::Channel> {
protected:
    twincw::Channel other() const {
        return GetParam() == twincw::Channel::Red ? twincw::Channel::Blue : twincw::Channel::Red;
    }
    std::string tag() const { return std::string(1, letterOf(GetParam())); }
};

INSTANTIATE_TEST_SUITE_P(Channels, RoutingBothChannels, ::testing::Values(twincw::Channel::Red, twincw::Channel::Blue),
                         [](const auto& p) { return p.param == twincw::Channel::Red ? "Red" : "Blue"; });

TEST_P(RoutingBothChannels, CyrillicOnlyLetterSwitchesBothChannels) {
    routing.setAlphabet(1);
    routing.setFixedDot(100);
    keyer(GetParam()).play("---. ", 100);
    EXPECT_EQ(routing.alphabet(), 0);
    const std::string t = tag();
    EXPECT_EQ(log, (std::vector<std::string>{t + " line:-", t + " line:--", t + " line:---", t + " line:---.",
                                             t + " line:\xD7", t + " alphabet:0", "* alphabet:0"}));
    EXPECT_EQ(storedAtAlphabetEvent, (std::vector<std::int32_t>{0, 0}));  // stored before either fires
    keyer(other()).play(".- ", 100);
    EXPECT_EQ(routing.decoder(other()).line(), "\xC0");
}

TEST_P(RoutingBothChannels, LineEndWritesTheSharedAlphabetToo) {
    routing.setFixedDot(100);
    keyer(GetParam()).play("..-..", 100);  // Э in progress
    routing.setAlphabet(1);
    keyer(GetParam()).keepAlive(701);
    EXPECT_EQ(routing.alphabet(), 0);
    EXPECT_EQ(log.back(), "* alphabet:0");
    EXPECT_NE(std::find(log.begin(), log.end(), tag() + " finished:\xDD"), log.end());
    EXPECT_EQ(routing.decoder(other()).line(), "");
}

TEST_P(RoutingBothChannels, KeyEventOnlySetsItsOwnStore) {
    routing.doKey(GetParam(), 1);
    EXPECT_EQ(routing.key(GetParam()), 1);
    EXPECT_EQ(routing.key(other()), 0);
    EXPECT_EQ(routing.decoder(GetParam()).currentKey(), 0);
    EXPECT_TRUE(log.empty());
}

TEST_F(RoutingTest, OperatorsAlphabetReachesBothChannelsAtTheirNextCharacter) {
    routing.setFixedDot(100);
    red.play(".-", 100);
    routing.setAlphabet(1);
    red.play(" ", 100);
    blue.play(".- ", 100);
    EXPECT_EQ(routing.decoderA().line(), "A");
    EXPECT_EQ(routing.decoderB().line(), "A");
    EXPECT_EQ(routing.alphabet(), 1);
}

TEST_F(RoutingTest, FixedDotAppliesToBothAndZeroLetsEachEstimate) {
    routing.setFixedDot(150);
    red.play(".", 100);
    blue.play("-", 300);
    EXPECT_EQ(routing.decoderA().dotLength(), 150.0);
    EXPECT_EQ(routing.decoderB().dotLength(), 150.0);
    EXPECT_EQ(routing.redDotLength(), 150.0);
    routing.setFixedDot(0);
    red.play(".", 100);
    blue.play(".", 300);
    // Each from its own history: twelve entries of 1280 were kept, then two durations each.
    EXPECT_EQ(routing.decoderA().dotLength(), (100 + 1280) / 4);
    EXPECT_EQ(routing.decoderB().dotLength(), (300 + 1280) / 4);
}

TEST_F(RoutingTest, LineCapReachesBothDecodersAndLabelsWaitForTheNextCharacter) {
    routing.setFixedDot(100);
    routing.setAlphabet(1);
    red.play("... --- ", 100);
    blue.play("-- ", 100);
    routing.setLineCap(91.5);
    EXPECT_EQ(routing.decoderA().lineCap(), 92);
    EXPECT_EQ(routing.decoderB().lineCap(), 92);
    routing.setLineCap(1);
    EXPECT_EQ(routing.decoderA().shownLine(), "SO");
    EXPECT_EQ(routing.decoderB().shownLine(), "M");
    red.play(". ", 100);
    EXPECT_EQ(routing.decoderA().shownLine(), "E");
}

TEST_F(RoutingTest, ResetResetsBothDecodersAndKeepsStoresAndSharedValues) {
    routing.setFixedDot(100);
    routing.setAlphabet(1);
    red.play(".- ", 100);
    blue.play(".-", 100);
    routing.doBlueKey(1);
    routing.setLineCap(5);
    routing.reset();
    for (const auto* d : {&routing.decoderA(), &routing.decoderB()}) {
        EXPECT_EQ(d->line(), "");
        EXPECT_EQ(d->code(), "");
        EXPECT_EQ(d->dotLength(), 1280.0);
        EXPECT_EQ(d->lineCap(), decoder::kResetLineCap);
        EXPECT_EQ(d->lastChange(), 0);
    }
    EXPECT_EQ(routing.redKey(), 1);
    EXPECT_EQ(routing.blueKey(), 1);
    EXPECT_EQ(routing.alphabet(), 1);
    EXPECT_EQ(routing.fixedDot(), 100);
}

// The window thread sets the shared values while the capture thread decodes (for TSan).
TEST_F(RoutingTest, SharedValuesMayBeSetFromAnotherThreadWhileDecoding) {
    routing.setFixedDot(0);
    std::thread window([this] {
        for (int i = 0; i < 2000; ++i) {
            routing.setAlphabet(i & 1);
            routing.setLineCap(i % 50);
            routing.setFixedDot((i % 3) * 100);
            (void)routing.redDotLength();
        }
    });
    for (int i = 0; i < 200; ++i) red.play("-.-. --.- ", 100);
    window.join();
    EXPECT_GE(routing.decoderA().dotLength(), 49.0);
}

}  // namespace
}  // namespace twincw::routing
