#include "routing/receive_routing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/memory_audio.h"
#include "decoder/morse_table.h"
#include "detector/tone_detector.h"
#include "support/alloc_guard.h"
#include "support/keying.h"
#include "support/signal.h"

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
        routing.onRedAlphabet.bind([this](std::int32_t a) { log.push_back("R alphabet:" + std::to_string(a)); });
        routing.onBlueAlphabet.bind([this](std::int32_t a) { log.push_back("B alphabet:" + std::to_string(a)); });
        routing.onAlphabet.bind([this](std::int32_t a) {
            log.push_back("* alphabet:" + std::to_string(a));
            storedAtAlphabetEvent.push_back(routing.alphabet());
        });
        routing.reset();
    }

    // Clean keying on one channel at `dot` ticks, as the detector would send it: the key
    // event, then the time event (support/keying.h).
    struct Channel {
        ReceiveRouting& r;
        bool red;
        std::int32_t now = 0;
        std::int32_t key = 0;
        void change(std::int32_t dt, std::int32_t k) {
            now += dt;
            key = k;
            if (red) {
                r.doRedKey(k);
                r.doRedTime(now);
            } else {
                r.doBlueKey(k);
                r.doBlueTime(now);
            }
        }
        void keepAlive(std::int32_t dt) { red ? r.doRedTime(now + dt) : r.doBlueTime(now + dt); }
        void play(std::string_view text, std::int32_t dot) {
            test::playKeying(text, dot, [this] { return key; }, [this](std::int32_t dt, std::int32_t k) { change(dt, k); });
        }
    };

    ReceiveRouting routing;
    Channel red{routing, true};
    Channel blue{routing, false};
    std::vector<std::string> log;
    std::vector<std::int32_t> storedAtAlphabetEvent;
};

TEST_F(RoutingTest, RedKeyEventOnlySetsTheRedStore) {
    routing.doRedKey(1);
    EXPECT_EQ(routing.redKey(), 1);
    EXPECT_EQ(routing.blueKey(), 0);
    EXPECT_EQ(routing.decoderA().currentKey(), 0);
    EXPECT_TRUE(log.empty());
}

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
    blue.keepAlive(30);   // within 50 ticks: ignored, the store is not even read
    EXPECT_EQ(routing.decoderB().currentKey(), 0);
    blue.keepAlive(250);  // a keep-alive without a key event reads the stored 1: character gap
    EXPECT_EQ(routing.decoderB().line(), "\xC5");
    EXPECT_EQ(routing.decoderA().line(), "");
}

TEST_F(RoutingTest, CyrillicOnlyLetterOnRedSwitchesBothChannels) {
    routing.setAlphabet(1);
    routing.setFixedDot(100);
    red.play("---. ", 100);
    EXPECT_EQ(routing.alphabet(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"R line:-", "R line:--", "R line:---", "R line:---.",
                                             "R line:\xD7", "R alphabet:0", "* alphabet:0"}));
    EXPECT_EQ(storedAtAlphabetEvent, std::vector<std::int32_t>{0});  // stored before firing
    blue.play(".- ", 100);
    EXPECT_EQ(routing.decoderB().line(), "\xC0");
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

TEST_F(RoutingTest, LineEndOnOneChannelWritesTheSharedAlphabetToo) {
    routing.setFixedDot(100);
    red.play("..-..", 100);  // Э in progress
    routing.setAlphabet(1);
    red.keepAlive(701);
    EXPECT_EQ(routing.alphabet(), 0);
    EXPECT_EQ(log.back(), "* alphabet:0");
    EXPECT_NE(std::find(log.begin(), log.end(), "R finished:\xDD"), log.end());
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

// ---------------------------------------------------------------------------------------
// With a real tone detector in front.

class DetectorRoutingTest : public RoutingTest {
protected:
    DetectorRoutingTest() {
        detector = std::make_unique<detector::ToneDetector>(audio);
        detector->outputRate.bind([] { return audio::kRate; });
        detector->onRedKey.bind([this](std::int32_t k) { log.push_back("R key:" + std::to_string(k)); });
        detector->onRedTime.bind([this](std::int32_t) { log.push_back("R time"); });
        routing.connect(*detector);
        detector->doInit();
    }

public:
    // The left channel carries `text` keyed at `dot` ticks on `hz`, after `lead` ticks of
    // silence and followed by `tail` ticks of silence.
    static test::Frames keyed(std::string_view text, std::size_t dot, double hz, std::size_t lead,
                              std::size_t tail) {
        std::vector<test::Frames> parts{test::silence(lead)};
        bool first = true;
        for (const char c : text) {
            if (c == ' ') {
                parts.push_back(test::silence(2 * dot));
                first = true;
                continue;
            }
            if (!first) parts.push_back(test::silence(dot));
            parts.push_back(test::tone(hz, 8000, c == '-' ? 3 * dot : dot));
            first = false;
        }
        parts.push_back(test::silence(tail));
        test::Frames out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }

protected:
    void feed(const test::Frames& frames) {
        const auto bytes = test::toBytes(frames);
        constexpr std::size_t kBlockBytes = audio::kBlockFrames * 4;
        for (std::size_t at = 0; at < bytes.size(); at += kBlockBytes) {
            detector->doSamples(TData(ByteStream{bytes.data() + at, std::min(kBlockBytes, bytes.size() - at), 0}));
        }
    }

    audio::MemoryAudio audio;
    std::unique_ptr<detector::ToneDetector> detector;
};

TEST_F(DetectorRoutingTest, RedToneIsDecodedByDecoderAOnly) {
    // 1710 Hz is the red channel's start frequency; the blue one is moved well away (2850 Hz).
    detector->doBlueFrequency(255);
    routing.setAlphabet(1);
    routing.setFixedDot(1229);
    feed(keyed(".--. .- .-. .. ...", 1229, 1710.0, 10240, 3 * 20480));
    std::vector<std::string> redFinished;
    std::vector<std::string> blueFinished;
    for (const auto& l : log) {
        if (l.rfind("R finished:", 0) == 0) redFinished.push_back(l.substr(11));
        if (l.rfind("B finished:", 0) == 0) blueFinished.push_back(l.substr(11));
    }
    EXPECT_EQ(redFinished, std::vector<std::string>{" PARIS"});
    // Blue heard only silence: the one empty line that the first long silence reports.
    EXPECT_EQ(blueFinished, std::vector<std::string>{""});
    EXPECT_EQ(routing.decoderB().code(), "");
}

TEST_F(DetectorRoutingTest, KeyStoreIsSetBeforeTheDecoderRuns) {
    feed(keyed("-", 1229, 1710.0, 10240, 0));
    // The first red change: key event, time event, then decoder A's reaction to key down
    // (a lone word-gap space after the lead-in silence).
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0], "R key:1");
    EXPECT_EQ(log[1], "R time");
    EXPECT_EQ(log[2], "R line: ");
    EXPECT_EQ(log[3], "R alphabet:0");
    EXPECT_EQ(routing.decoderA().currentKey(), 1);
}

TEST(DetectorRoutingAlloc, BlocksThroughDetectorAndDecodersDoNotAllocate) {
    audio::MemoryAudio audio;
    auto detector = std::make_unique<detector::ToneDetector>(audio);
    detector->outputRate.bind([] { return audio::kRate; });
    ReceiveRouting routing;
    std::size_t lines = 0;
    std::size_t finished = 0;
    routing.onRedLine.bind([&lines](std::string_view) { ++lines; });
    routing.onRedFinished.bind([&finished](std::string_view) { ++finished; });
    routing.connect(*detector);
    routing.reset();
    routing.setLineCap(92);
    detector->doInit();

    const auto bytes = test::toBytes(DetectorRoutingTest::keyed("-.-. --.- -.-. --.- -.. .", 600, 1710.0, 10240,
                                                                3 * 20480));
    test::NoAllocScope scope;
    for (std::size_t at = 0; at < bytes.size(); at += audio::kBlockFrames * 4) {
        const std::size_t n = std::min<std::size_t>(audio::kBlockFrames * 4, bytes.size() - at);
        detector->doSamples(TData(ByteStream{bytes.data() + at, n, 0}));
    }
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_GT(lines, 20u);
    EXPECT_EQ(finished, 1u);
}

}  // namespace
}  // namespace twincw::routing
