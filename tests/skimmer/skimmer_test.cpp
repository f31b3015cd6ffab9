// The skimmer on a synthesised band: its live list of signals, the lines and spots it fires.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "signal/cw_synth.h"
#include "skimmer/skimmer.h"

namespace twincw::skimmer {
namespace {

struct Sent {
    const char* call;
    double hz;
    double wpm;
};

constexpr Sent kBand[] = {{"DL1ABC", 640, 22}, {"OK2XYZ", 1130, 28}, {"UA9KAA", 1720, 18}};

std::vector<std::int16_t> band(double tailSeconds = 1.0) {
    signal::SynthConfig config;
    for (const auto& s : kBand) {
        signal::Station st;
        const std::string cq = std::string("CQ CQ DE ") + s.call + " " + s.call + " K";
        st.text = cq + "          " + cq;
        st.frequencyHz = s.hz;
        st.dotSeconds = signal::dotSecondsFromWpm(s.wpm);
        st.amplitude = 0.1;
        st.startSeconds = 0.7 * static_cast<double>(&s - kBand);
        config.stations.push_back(st);
    }
    config.snrDb = 8.0;
    config.seed = 7;
    config.tailSeconds = tailSeconds;
    return signal::CwSynth(config).renderAll();
}

const Sent* sentNear(double hz) {
    for (const auto& s : kBand)
        if (std::abs(s.hz - hz) < 50) return &s;
    return nullptr;
}

TEST(Skimmer, ListsTheLiveSignalsByToneAndMarksTheSpotted) {
    const auto frames = band();
    Skimmer skimmer;
    std::vector<Spot> spots;
    std::vector<std::string> lines;
    skimmer.onSpot.bind([&](const Spot& s) { spots.push_back(s); });
    skimmer.onLine.bind([&](const SkimmedLine& l) {
        ASSERT_NE(sentNear(l.toneHz), nullptr) << l.toneHz;
        lines.emplace_back(l.text);
    });

    // Half way through, every station is listed, ordered by tone, none spotted yet.
    const std::size_t half = frames.size() / 4 * 2;  // whole frames: an even count
    constexpr std::size_t kBlock = 2048 * 2;
    std::size_t at = 0;
    for (; at < half; at += kBlock) skimmer.process({frames.data() + at, std::min(kBlock, frames.size() - at)});
    ASSERT_EQ(skimmer.signals().size(), std::size(kBand));
    for (std::size_t i = 0; i < std::size(kBand); ++i) {
        const BandSignal& s = skimmer.signals()[i];
        EXPECT_NEAR(s.toneHz, kBand[i].hz, 20);
        EXPECT_NEAR(s.wpm, kBand[i].wpm, 3);
        EXPECT_FALSE(s.text.empty());
        EXPECT_FALSE(s.spotted);
        EXPECT_TRUE(s.call.empty());
    }

    for (; at < frames.size(); at += kBlock)
        skimmer.process({frames.data() + at, std::min(kBlock, frames.size() - at)});
    skimmer.flush();
    ASSERT_EQ(spots.size(), std::size(kBand));
    for (const Spot& spot : spots) {
        const Sent* sent = sentNear(spot.toneHz);
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(spot.call, sent->call);
    }
    ASSERT_EQ(skimmer.signals().size(), std::size(kBand));
    for (std::size_t i = 0; i < std::size(kBand); ++i) {
        const BandSignal& s = skimmer.signals()[i];
        EXPECT_TRUE(s.spotted);
        EXPECT_EQ(s.call, kBand[i].call);
        EXPECT_NE(s.text.find(kBand[i].call), std::string::npos) << s.text;
    }
    EXPECT_GE(lines.size(), std::size(kBand));

    // Reset forgets the signals and the spots: the same band gives the same spots again.
    skimmer.reset();
    EXPECT_TRUE(skimmer.signals().empty());
    EXPECT_EQ(skimmer.frame(), 0);
    const std::size_t before = spots.size();
    skimmer.process(frames);
    skimmer.flush();
    EXPECT_EQ(spots.size(), before + std::size(kBand));
}

TEST(Skimmer, DropsASignalSilentForLongerThanItsDropTime) {
    SkimmerConfig config;
    config.dropSeconds = 5;
    Skimmer skimmer(config);
    const auto frames = band(12.0);  // the calls, then 12 s of noise alone
    const std::size_t calls = frames.size() - 12 * 20480 * 2;
    skimmer.process({frames.data(), calls});
    EXPECT_EQ(skimmer.signals().size(), std::size(kBand));
    skimmer.process({frames.data() + calls, frames.size() - calls});
    EXPECT_TRUE(skimmer.signals().empty());
}

}  // namespace
}  // namespace twincw::skimmer
