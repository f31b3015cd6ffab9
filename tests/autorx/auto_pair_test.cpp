#include "autorx/auto_pair.h"

#include <gtest/gtest.h>

#include "recorder.h"

namespace twincw::autorx {
namespace {

using test::render;
using test::station;

struct PairCopy {
    explicit PairCopy(AutoPair& pair) {
        pair.onFinishedLine.bind([this](Channel c, std::string_view line) {
            std::string& t = text[static_cast<std::size_t>(c)];
            if (!t.empty()) t += ' ';
            t += line;
        });
    }
    std::array<std::string, 2> text;
};

void feed(Engine& engine, AutoPair& pair, std::span<const std::int16_t> audio) {
    for (std::size_t i = 0; i < audio.size(); i += 4096) {
        engine.process(audio.subspan(i, std::min<std::size_t>(4096, audio.size() - i)));
        pair.update();
    }
    engine.flush();
}

// The stronger station goes to red whatever its tone; the weaker to blue.
TEST(AutoPair, StrongestOnRedNextOnBlue) {
    for (const bool strongHigh : {true, false}) {
        const double strongHz = strongHigh ? 1500.0 : 800.0;
        const double weakHz = strongHigh ? 800.0 : 1500.0;
        Config c;
        c.latin = true;
        Engine engine(c);
        AutoPair pair(engine);
        PairCopy copy(pair);
        const auto audio = render(
            {station("CQ CQ DE DL1ABC K", weakHz, 20.0, 0.05), station("TEST DE OK2XYZ K", strongHz, 22.0, 0.1)}, 6.0);
        feed(engine, pair, audio);
        EXPECT_EQ(copy.text[0], "TEST DE OK2XYZ K") << strongHz;
        EXPECT_EQ(copy.text[1], "CQ CQ DE DL1ABC K") << strongHz;
    }
}

// In a crowd red carries the loudest station and blue the next, though the loudest starts last,
// after red and blue have taken others, and has a neighbour 120 Hz away; neither changes channel
// for the rest of the transmission.
TEST(AutoPair, LoudestOnRedInACrowd) {
    Config c;
    c.latin = true;
    Engine engine(c);
    AutoPair pair(engine);
    PairCopy copy(pair);
    std::vector<std::pair<Channel, int>> assigned;
    pair.onAssigned.bind([&](Channel ch, const SignalInfo* s) { assigned.emplace_back(ch, s ? s->id : 0); });
    std::vector<signal::Station> band = {
        station("CQ CQ DE DL1ABC DL1ABC K", 900.0, 20.0, 0.05),  // the second loudest
        station("TEST DE OK2XYZ OK2XYZ TEST", 1400.0, 24.0, 0.1),  // the loudest, 6 dB over
        station("QRZ DE SP8HQW K", 1520.0, 18.0, 0.035),
        station("R 579 TU 73", 700.0, 26.0, 0.03),
        station("CQ DE G0SJW K", 2000.0, 22.0, 0.04),
    };
    band[1].startSeconds = 2.0;
    feed(engine, pair, render(band, 6.0));
    EXPECT_EQ(copy.text[0], "TEST DE OK2XYZ OK2XYZ TEST");
    EXPECT_EQ(copy.text[1], "CQ CQ DE DL1ABC DL1ABC K");
    // Put in order within the first seconds, then never moved.
    ASSERT_FALSE(assigned.empty());
    EXPECT_LE(assigned.size(), 6u);
}

// A steady carrier, stronger than the keyed station, is let go and prints nothing; the keyed
// station ends up on red.
TEST(AutoPair, CarrierIsNoSignal) {
    Config c;
    c.latin = true;
    Engine engine(c);
    AutoPair pair(engine);
    PairCopy copy(pair);
    signal::Station carrier = station("T", 1000.0, 20.0, 0.2);
    carrier.dotSeconds = 8.0;  // one 24 s dash
    signal::Station keyed = station("CQ CQ DE DL1ABC DL1ABC K", 1500.0, 20.0, 0.05);
    keyed.startSeconds = 6.0;
    feed(engine, pair, render({carrier, keyed}, 10.0));
    EXPECT_EQ(copy.text[0], "CQ CQ DE DL1ABC DL1ABC K");
    EXPECT_EQ(copy.text[1], "");
}

TEST(AutoPair, NothingWithoutSignals) {
    Engine engine;
    AutoPair pair(engine);
    feed(engine, pair, render({station("", 700.0, 20.0)}, 0.0));
    EXPECT_EQ(pair.signalId(Channel::Red), 0);
    EXPECT_EQ(pair.signalId(Channel::Blue), 0);
    EXPECT_FALSE(pair.choose(Channel::Red, 700.0));
}

// The operator hands blue the signal nearest a click; blue keeps it, red takes the other.
TEST(AutoPair, ChooseGivesTheNearestSignalAndFollowsIt) {
    Config c;
    c.latin = true;
    Engine engine(c);
    AutoPair pair(engine);
    PairCopy copy(pair);
    const auto audio = render({station("CQ CQ CQ DE DL1ABC DL1ABC K", 700.0, 20.0, 0.1),
                               station("TEST TEST DE OK2XYZ OK2XYZ K", 1300.0, 20.0, 0.05)},
                              6.0);
    const std::span<const std::int16_t> all(audio);
    const std::size_t cut = 2 * 20480 * 5;  // both are found by then
    feed(engine, pair, all.first(cut));
    ASSERT_EQ(engine.signals().size(), 2u);
    ASSERT_NEAR(pair.signal(Channel::Red)->frequencyHz, 700.0, 5.0);
    std::vector<std::pair<Channel, double>> assigned;
    pair.onAssigned.bind([&](Channel ch, const SignalInfo* s) { assigned.emplace_back(ch, s ? s->frequencyHz : 0.0); });
    ASSERT_TRUE(pair.choose(Channel::Blue, 760.0));
    EXPECT_NEAR(pair.signal(Channel::Blue)->frequencyHz, 700.0, 5.0);
    EXPECT_NEAR(pair.signal(Channel::Red)->frequencyHz, 1300.0, 5.0);
    EXPECT_EQ(assigned.size(), 2u);
    feed(engine, pair, all.subspan(cut));
    EXPECT_NEAR(pair.signal(Channel::Blue)->frequencyHz, 700.0, 5.0);  // kept although the stronger
    EXPECT_NE(copy.text[1].find("DL1ABC K"), std::string::npos);
    EXPECT_NE(copy.text[0].find("OK2XYZ K"), std::string::npos);
}

}  // namespace
}  // namespace twincw::autorx
