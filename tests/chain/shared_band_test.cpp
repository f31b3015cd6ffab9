// The window's automatic receivers on one band front end: the automatic mode's two channels and
// the band view's skimmer hear exactly what each hears with a front end of its own, a receiver
// that comes later hears nothing from before it came, and a move of the radio's dial starts the
// band afresh for both, the channels taking their stations back at their new tones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "autorx/band_front_end.h"
#include "autorx/engine.h"
#include "chain/auto_channels.h"
#include "chain/receive_chain.h"
#include "skimmer/skimmer.h"
#include "support/signal.h"
#include "support/stations.h"

namespace twincw::chain {
namespace {

constexpr std::size_t kBlock = 2048 * 2;

test::Frames band(std::initializer_list<test::Sent> sent, double snrDb, double tailSeconds = 1.0) {
    return signal::CwSynth(test::stations(sent, snrDb, 20480, tailSeconds)).renderAll();
}

// Everything the two channels and the skimmer report, with its tick or frame.
struct Heard {
    std::vector<std::string> channels;  // "red 12345 key 1", "blue 23456 line CQ ..."
    std::vector<std::string> skimmer;  // "17 184320 1130 CQ ...", "spot DL1ABC 184320"

    void listen(ReceiveChain& chain) {
        AutoChannels& a = *chain.automaticChannels();
        const auto name = [](Channel c) { return std::string(c == Channel::Red ? "red " : "blue "); };
        a.onKey.bind([this, name](Channel c, bool down, std::int64_t tick) {
            channels.push_back(name(c) + std::to_string(tick) + " key " + (down ? "1" : "0"));
        });
        a.onFinished.bind([this, name, &a](Channel c, std::string_view line) {
            channels.push_back(name(c) + std::to_string(a.tick()) + " line " + std::string(line));
        });
    }
    void listen(skimmer::Skimmer& s) {
        s.onLine.bind([this](const skimmer::SkimmedLine& l) {
            skimmer.push_back(std::to_string(l.id) + " " + std::to_string(l.frame) + " " +
                              std::to_string(std::lround(l.toneHz)) + " " + std::string(l.text));
        });
        s.onSpot.bind([this](const skimmer::Spot& spot) {
            skimmer.push_back("spot " + spot.call + " " + std::to_string(spot.frame));
        });
    }
};

// The window's way with a block: the chain first, then the band view's skimmer.
void feed(ReceiveChain& chain, skimmer::Skimmer& skim, const test::Frames& frames) {
    for (std::size_t at = 0; at < frames.size(); at += kBlock) {
        const std::span<const std::int16_t> block(frames.data() + at, std::min(kBlock, frames.size() - at));
        chain.process(block);
        skim.process(block);
    }
}

void start(ReceiveChain& chain) {
    chain.resetDecoders();
    chain.startDetector();
    chain.setAlphabet(1);
    chain.setAutomatic(true);
}

const test::Frames& twoCallers() {
    static const test::Frames frames =
        band({{"CQ CQ DE DL1ABC DL1ABC K", 700.0, 0.1}, {"TEST DE OK2XYZ OK2XYZ CQ DE OK2XYZ OK2XYZ K", 1400.0, 0.05}},
             8.0, 3.0);
    return frames;
}

TEST(SharedBand, EachReceiverHearsWhatItHeardWithAFrontEndOfItsOwn) {
    const test::Frames& frames = twoCallers();

    ReceiveChain aloneChain;
    start(aloneChain);
    skimmer::Skimmer aloneSkimmer;  // a front end of its own
    Heard alone;
    alone.listen(aloneChain);
    alone.listen(aloneSkimmer);
    feed(aloneChain, aloneSkimmer, frames);
    aloneChain.finishAutomaticLines();
    aloneSkimmer.flush();

    ReceiveChain chain;
    start(chain);
    skimmer::Skimmer skim(chain.bandFrontEnd());
    skim.reset();
    chain.setBandListening(true);
    Heard shared;
    shared.listen(chain);
    shared.listen(skim);
    feed(chain, skim, frames);
    chain.finishAutomaticLines();
    skim.flush();

    EXPECT_EQ(shared.channels, alone.channels);
    EXPECT_EQ(shared.skimmer, alone.skimmer);
    ASSERT_FALSE(alone.channels.empty());
    EXPECT_EQ(std::count_if(alone.skimmer.begin(), alone.skimmer.end(),
                            [](const std::string& s) { return s.starts_with("spot "); }),
              2);
}

// The band view opened while the automatic mode runs: its skimmer starts with an empty band and
// its own clock, and copies nothing from before it came (no replay of the front end's past).
TEST(SharedBand, AReceiverThatComesLaterHearsNothingFromBeforeIt) {
    const test::Frames frames = band({{"TEST TEST TEST TEST TEST TEST TEST TEST TEST TEST", 1000.0, 0.1}}, 10.0);
    autorx::BandFrontEnd front;
    autorx::Engine first(front, autorx::Config{});
    const std::size_t joinAt = 6 * 20480 * 2 / kBlock * kBlock;
    front.process(std::span(frames).first(joinAt));

    autorx::Engine late(front, autorx::Config{});
    late.reset();
    std::optional<std::int64_t> found, firstKey;
    late.onSignalFound.bind([&](const autorx::SignalInfo&) {
        if (!found) found = late.tick();
    });
    late.onKey.bind([&](int, bool, std::int64_t tick) {
        if (!firstKey) firstKey = tick;
    });
    EXPECT_EQ(late.tick(), 0);
    front.process(std::span(frames).subspan(joinAt));
    ASSERT_TRUE(found.has_value());
    EXPECT_GE(*found, 2 * 20480);  // its own 2 s of spectrum before searching
    ASSERT_TRUE(firstKey.has_value());
    // From its first hop on (whose window reaches back 12.5 ms), not from the 4 s kept.
    EXPECT_GE(*firstKey, -static_cast<std::int64_t>(front.layout().shortWindow));
    EXPECT_EQ(late.tick(), static_cast<std::int64_t>((frames.size() - joinAt) / 2));
}

// A station's band under one dial, then under another 300 Hz higher: each tone 300 Hz lower.
test::Frames movedBand(double shiftHz) {
    const double strong = 1100.0, weak = 1700.0;
    test::Frames frames = band({{"CQ DE R2XYZ R2XYZ CQ DE R2XYZ R2XYZ K", strong, 0.25},
                                {"TEST DE R1ABC R1ABC TEST DE R1ABC R1ABC K", weak, 0.08}},
                               6.0, 0.5);
    const test::Frames after = band({{"QRZ DE R2XYZ R2XYZ QRZ DE R2XYZ K", strong - shiftHz, 0.25},
                                     {"VVV DE R1ABC R1ABC VVV DE R1ABC K", weak - shiftHz, 0.08}},
                                    6.0, 1.0);
    frames.insert(frames.end(), after.begin(), after.end());
    return frames;
}

// The radio's dial moved 300 Hz up: the automatic channels finish their lines, keep no signal
// of the old tones, and take their stations back at the new ones, the operator's pick
// included; the skimmer on the same front end finds them again too, and both clocks go on.
TEST(SharedBand, AfterAMoveOfTheDialTheChannelsTakeTheirStationsBackAtTheirNewTones) {
    constexpr double kShift = 300.0;
    const test::Frames frames = movedBand(kShift);
    const std::size_t before = band({{"CQ DE R2XYZ R2XYZ CQ DE R2XYZ R2XYZ K", 1100.0, 0.25},
                                     {"TEST DE R1ABC R1ABC TEST DE R1ABC R1ABC K", 1700.0, 0.08}},
                                    6.0, 0.5)
                                   .size();
    const std::size_t pickAt = before / 2 / kBlock * kBlock;
    const std::size_t moveAt = before / kBlock * kBlock;

    ReceiveChain chain;
    start(chain);
    skimmer::Skimmer skim(chain.bandFrontEnd());
    skim.reset();
    chain.setBandListening(true);
    Heard heard;
    heard.listen(chain);
    heard.listen(skim);
    const auto part = [&](std::size_t from, std::size_t to) {
        return test::Frames(frames.begin() + static_cast<std::ptrdiff_t>(from),
                            frames.begin() + static_cast<std::ptrdiff_t>(to));
    };
    feed(chain, skim, part(0, pickAt));
    ASSERT_NEAR(chain.channel(Channel::Red).listeningHz(), 1100, 5);  // the stronger
    chain.channel(Channel::Red).setFrequencyHz(1700);  // the operator's pick: the weaker
    feed(chain, skim, part(pickAt, moveAt));
    ASSERT_NEAR(chain.channel(Channel::Red).listeningHz(), 1700, 5);
    ASSERT_NEAR(chain.channel(Channel::Blue).listeningHz(), 1100, 5);
    const std::int64_t tickBefore = chain.automaticChannels()->tick();
    const std::int64_t frameBefore = skim.frame();
    const std::size_t linesBefore = heard.channels.size();

    const auto toneNow = [](double tone) { return tone - kShift; };
    skim.dialMoved(toneNow);
    chain.dialMoved(toneNow);
    EXPECT_EQ(chain.automaticChannels()->tick(), tickBefore);
    EXPECT_EQ(skim.frame(), frameBefore);
    EXPECT_EQ(chain.channel(Channel::Red).listeningHz(), 0);  // nothing kept of the old tones
    EXPECT_TRUE(skim.signals().empty());
    feed(chain, skim, part(moveAt, frames.size()));
    chain.finishAutomaticLines();

    EXPECT_NEAR(chain.channel(Channel::Red).listeningHz(), 1700 - kShift, 5);
    EXPECT_NEAR(chain.channel(Channel::Blue).listeningHz(), 1100 - kShift, 5);
    std::string red, blue;
    for (std::size_t i = linesBefore; i < heard.channels.size(); ++i) {
        const std::string& e = heard.channels[i];
        const auto line = e.find(" line ");
        if (line == std::string::npos) continue;
        (e.starts_with("red ") ? red : blue) += e.substr(line + 6) + "|";
    }
    EXPECT_NE(red.find("VVV DE R1ABC"), std::string::npos) << red;
    EXPECT_NE(blue.find("QRZ DE R2XYZ"), std::string::npos) << blue;
    EXPECT_EQ(red.find("QRZ"), std::string::npos) << red;
    for (const std::string& e : heard.channels) {  // the ticks go on across the move
        const std::int64_t tick = std::stoll(e.substr(e.find(' ') + 1));
        EXPECT_LE(tick, chain.automaticChannels()->tick()) << e;
    }
    std::vector<double> tones;
    for (const auto& s : skim.signals()) tones.push_back(std::round(s.toneHz / 10.0) * 10.0);
    EXPECT_EQ(tones, (std::vector<double>{1100 - kShift, 1700 - kShift}));
}

}  // namespace
}  // namespace twincw::chain
