// What the window's automatic receivers cost per block, the automatic mode's two channels and
// the band view's skimmer each alone and both at once: both with a band front end each (as the
// window had them), and both on the chain's one front end.
//
// The band: 8 stations calling CQ for a minute at 16..30 WPM, 10 dB SNR, in blocks of 2048
// frames as capture gives them. Each set-up runs in turn, the rounds interleaved, on the
// calling thread's CPU clock; the median per set-up is printed as a share of one core and as
// times real time. The two ways of running both must report the same lines and spots (checked).
//
//   build/dev/bench/band_share [--rounds N] [--seconds S]
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "chain/auto_channels.h"
#include "chain/receive_chain.h"
#include "signal/cw_synth.h"
#include "skimmer/skimmer.h"

namespace {

using namespace twincw;

constexpr std::size_t kBlock = 2048 * 2;

std::vector<std::int16_t> bandAudio(double seconds) {
    static const char* const kCalls[] = {"DL1ABC", "OK2XYZ", "G4KLM", "UA3DEF", "SM5QRS", "F6TUV", "I2WXY", "EA7ZZA"};
    signal::SynthConfig config;
    for (std::size_t i = 0; i < std::size(kCalls); ++i) {
        signal::Station s;
        const std::string call = kCalls[i];
        std::string text;
        for (int n = 0; n < 20; ++n) text += "CQ CQ DE " + call + " " + call + " K ";
        s.text = text;
        s.frequencyHz = 450.0 + 300.0 * static_cast<double>(i);
        s.dotSeconds = signal::dotSecondsFromWpm(16.0 + 2.0 * static_cast<double>(i));
        s.amplitude = 0.05 + 0.01 * static_cast<double>(i);
        s.startSeconds = 0.7 * static_cast<double>(i);
        s.jitter = 0.05;
        config.stations.push_back(s);
    }
    config.snrDb = 10.0;
    auto frames = signal::CwSynth(config).renderAll();
    frames.resize(std::min(frames.size(), static_cast<std::size_t>(seconds * kFrameRate) * 2));
    return frames;
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

enum class Setup { AutoAlone, BandAlone, BothApart, BothShared };
constexpr Setup kSetups[] = {Setup::AutoAlone, Setup::BandAlone, Setup::BothApart, Setup::BothShared};
const char* name(Setup s) {
    switch (s) {
        case Setup::AutoAlone:
            return "automatic mode alone";
        case Setup::BandAlone:
            return "band view alone";
        case Setup::BothApart:
            return "both, a front end each";
        case Setup::BothShared:
            return "both, one front end";
    }
    return "";
}

struct Run {
    double seconds = 0;
    std::string heard;  // every finished line and spot, for the comparison
};

Run run(Setup setup, const std::vector<std::int16_t>& audio) {
    const bool automatic = setup != Setup::BandAlone;
    const bool band = setup != Setup::AutoAlone;
    chain::ReceiveChain chain;
    chain.resetDecoders();
    chain.startDetector();
    chain.setAutomatic(automatic);
    std::unique_ptr<skimmer::Skimmer> skim;
    if (setup == Setup::BothShared) {
        skim = std::make_unique<skimmer::Skimmer>(chain.bandFrontEnd());
        skim->reset();
        chain.setBandListening(true);
    } else if (band) {
        skim = std::make_unique<skimmer::Skimmer>();
    }
    Run r;
    for (Channel c : kBothChannels)
        chain.channel(c).onFinished.bind([&r, c](std::string_view line) {
            r.heard += (c == Channel::Red ? "red " : "blue ") + std::string(line) + "\n";
        });
    if (skim) {
        skim->onLine.bind([&r](const skimmer::SkimmedLine& l) { r.heard += "line " + std::string(l.text) + "\n"; });
        skim->onSpot.bind([&r](const skimmer::Spot& s) { r.heard += "spot " + s.call + "\n"; });
    }
    const double start = cpuSeconds();
    for (std::size_t at = 0; at < audio.size(); at += kBlock) {
        const std::span<const std::int16_t> block(audio.data() + at, std::min(kBlock, audio.size() - at));
        chain.process(block);
        if (skim) skim->process(block);
    }
    r.seconds = cpuSeconds() - start;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"The window's automatic receivers: a band front end each against one shared"};
    int rounds = 5;
    double seconds = 60.0;
    app.add_option("--rounds", rounds, "runs of each set-up, interleaved")->check(CLI::Range(1, 100));
    app.add_option("--seconds", seconds, "seconds of band")->check(CLI::Range(10.0, 600.0));
    CLI11_PARSE(app, argc, argv);

    const auto audio = bandAudio(seconds);
    const double audioSeconds = static_cast<double>(audio.size() / 2) / kFrameRate;
    std::vector<std::vector<double>> times(std::size(kSetups));
    std::string apart, shared;
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < std::size(kSetups); ++i) {
            const Run r = run(kSetups[i], audio);
            times[i].push_back(r.seconds);
            if (kSetups[i] == Setup::BothApart) apart = r.heard;
            if (kSetups[i] == Setup::BothShared) shared = r.heard;
        }
    std::printf("%.0f s of an 8-station band, %d rounds, median CPU time of the receive chain and skimmer:\n",
                audioSeconds, rounds);
    for (std::size_t i = 0; i < std::size(kSetups); ++i) {
        auto& t = times[i];
        std::sort(t.begin(), t.end());
        const double median = t[t.size() / 2];
        std::printf("  %-26s %6.3f s  %5.2f %% of one core  %5.0fx real time\n", name(kSetups[i]), median,
                    100.0 * median / audioSeconds, audioSeconds / median);
    }
    const bool same = apart == shared && !apart.empty();
    std::printf("both ways heard the same lines and spots: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
