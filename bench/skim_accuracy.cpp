// How well the skimmer spots a busy band, measured with the program's own signal synthesiser.
//
// Each band: 8..12 stations calling "CQ CQ DE <call> <call> K" three times with pauses of
// 3..8 s, tones at least 150 Hz apart in 350..2800 Hz, 16..36 WPM, each at its own SNR from -3
// to +15 dB (tone power while keyed over the noise in 2500 Hz), hand-keying jitter 0.05,
// random callsigns of realistic shapes, white Gaussian noise; one band per seed.
//
// With --hard the band is harder than the targets ask: tones only 100 Hz apart, each station
// fading by 10 dB (peak to trough, its own period of 6..15 s) and drifting by up to 0.3 Hz/s,
// and keying jitter 0.1. The table then shows how far the skimmer holds up; the targets are not
// checked.
//
// With --air the band reaches the skimmer the way a radio delivers it: as --hard but 150 Hz
// apart, through an SSB filter (300..2800 Hz), the radio's AGC, and light static (a click a
// second, a crash every ten).
//
// With --crowd the band is packed: 40 stations exactly 60 Hz apart (400..2740 Hz, in a random
// order), each at +3..+12 dB, jitter 0.05, no fading.
//
// With --weak the band is clean as by default, but every station is weak: -10 to -3 dB, in rows
// of 1 dB; the targets are checked on the stations from -6 to -3 dB.
//
// With --soft the skimmer's engine reads its text with the sequence decoder over soft slot
// decisions instead of the hard key decisions.
//
// A station counts as spotted when a spot carries its call within 50 Hz of its tone; a spot is
// right when a station with that call is sent within 50 Hz of it; a wrong spot is busted when its
// call is a near copy (a letter or two lost, added or changed) of a call sent within 50 Hz.
// Prints a table per seed, per SNR range and in all, and the skimmer's speed.
//
//   build/dev/bench/skim_accuracy [--seeds N] [--first-seed S] [--quick] [--show] [--prior] [--hard | --air | --crowd |
//   --weak]
//   [--soft]
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cer_text.h"
#include "signal/cw_synth.h"
#include "skimmer/skimmer.h"

namespace {

using namespace twincw;

struct Station {
    std::string call;
    double hz = 0, wpm = 0, snrDb = 0;
    bool spotted = false;
};

struct Band {
    std::vector<Station> stations;
    std::vector<std::int16_t> frames;
};

struct Conditions {
    double spacingHz = 150.0;
    double fadeDb = 0.0;
    double driftHzPerSecond = 0.0;  // at most, either way
    double jitter = 0.05;
    bool radio = false;  // filter, AGC and static after the noise
    bool grid = false;  // tones exactly spacingHz apart from 400 Hz on, in a random order
    double snrLow = -3.0, snrHigh = 15.0;
};

// Tones at least `spacing` apart in 350..2800 Hz. Tones drawn one by one can leave no room for
// the last: then the draw starts over.
std::vector<double> randomTones(std::mt19937& rng, std::size_t count, double spacing) {
    std::vector<double> tones;
    std::uniform_real_distribution<double> hz(350.0, 2800.0);
    int misses = 0;
    while (tones.size() < count) {
        const double f = std::round(hz(rng));
        if (std::all_of(tones.begin(), tones.end(), [f, spacing](double t) { return std::abs(t - f) >= spacing; })) {
            tones.push_back(f);
            misses = 0;
        } else if (++misses == 100000) {
            tones.clear();
            misses = 0;
        }
    }
    return tones;
}

Band makeBand(std::uint32_t seed, std::size_t count, const Conditions& conditions) {
    std::mt19937 rng(seed);
    Band band;
    auto tones = randomTones(rng, conditions.grid ? 0 : count, conditions.spacingHz);
    for (std::size_t i = 0; conditions.grid && i < count; ++i)
        tones.push_back(400.0 + conditions.spacingHz * static_cast<double>(i));
    if (conditions.grid) std::shuffle(tones.begin(), tones.end(), rng);
    std::uniform_real_distribution<double> wpm(16.0, 36.0), snr(conditions.snrLow, conditions.snrHigh), pause(3.0, 8.0),
        start(0.0, 6.0);
    std::uniform_real_distribution<double> fadePeriod(6.0, 15.0), drift(-1.0, 1.0);
    // The noise: sigma 0.03 of full scale over 0..10240 Hz; its power in 2500 Hz sets the levels.
    const double sigma = 0.03;
    const double noiseIn2500 = sigma * sigma * 2500.0 / (kFrameRate / 2.0);
    std::vector<double> mix;
    for (std::size_t i = 0; i < count; ++i) {
        Station s;
        do s.call = bench::randomCall(rng);
        while (std::any_of(band.stations.begin(), band.stations.end(),
                           [&](const Station& o) { return o.call == s.call; }));
        s.hz = tones[i];
        s.wpm = std::round(wpm(rng));
        s.snrDb = std::round(snr(rng) * 10.0) / 10.0;
        const double amplitude = std::sqrt(2.0 * noiseIn2500 * std::pow(10.0, s.snrDb / 10.0));
        const double period = fadePeriod(rng);
        const double driftRate = drift(rng) * conditions.driftHzPerSecond;
        double elapsed = 0.0;  // seconds since this station's first call, for its drift
        // Three calls, each rendered on its own after a pause, so that each is a line of its own.
        std::size_t at = static_cast<std::size_t>(start(rng) * kFrameRate);
        for (int over = 0; over < 3; ++over) {
            signal::SynthConfig c;
            signal::Station st;
            st.text = "CQ CQ DE " + s.call + " " + s.call + " K";
            st.frequencyHz = s.hz + driftRate * elapsed;
            st.dotSeconds = signal::dotSecondsFromWpm(s.wpm);
            st.amplitude = amplitude;
            st.jitter = conditions.jitter;
            st.fadeDb = conditions.fadeDb;
            st.fadePeriodSeconds = period;
            st.driftHzPerSecond = driftRate;
            c.stations.push_back(st);
            c.leadSeconds = 0.0;
            c.tailSeconds = 0.0;
            c.seed = rng();
            signal::CwSynth synth(c);
            const auto frames = synth.renderAll();
            if (mix.size() < at + frames.size() / 2) mix.resize(at + frames.size() / 2, 0.0);
            for (std::size_t f = 0; f < frames.size() / 2; ++f) mix[at + f] += frames[2 * f];
            const std::size_t gap = static_cast<std::size_t>(pause(rng) * kFrameRate);
            elapsed += static_cast<double>(frames.size() / 2 + gap) / kFrameRate;
            at += frames.size() / 2 + gap;
        }
        band.stations.push_back(s);
    }
    mix.resize(mix.size() + 3 * kFrameRate, 0.0);
    std::mt19937_64 noiseRng(seed * 7919ULL + 1);
    std::normal_distribution<double> noise(0.0, sigma * 32767.0);
    band.frames.resize(mix.size() * 2, 0);
    std::optional<signal::RadioStages> radio;
    if (conditions.radio) {
        signal::RadioConfig rc;
        rc.staticBursts.clicksPerSecond = 1.0;
        rc.staticBursts.crashesPerSecond = 0.1;
        rc.filter = {2500.0, 1550.0, 4};
        rc.agc.on = true;
        radio.emplace(rc, kFrameRate, sigma, 0.0, static_cast<std::int64_t>(mix.size()), seed);
    }
    for (std::size_t f = 0; f < mix.size(); ++f) {
        double value = mix[f] + noise(noiseRng);
        if (radio) value = 32767.0 * radio->process(static_cast<std::int64_t>(f), value / 32767.0);
        band.frames[2 * f] = static_cast<std::int16_t>(std::clamp(std::round(value), -32768.0, 32767.0));
    }
    return band;
}

struct Tally {
    int stations = 0, spotted = 0, spots = 0, spotsRight = 0, busted = 0;
    void add(const Tally& t) {
        stations += t.stations;
        busted += t.busted;
        spotted += t.spotted;
        spots += t.spots;
        spotsRight += t.spotsRight;
    }
};

double percent(int part, int whole) { return whole > 0 ? 100.0 * part / whole : 100.0; }

}  // namespace

int main(int argc, char** argv) {
    int seeds = 10;
    bool quick = false, show = false, hard = false, air = false, crowd = false, weak = false, soft = false,
         prior = false;
    CLI::App app{"skim_accuracy: spots of the band skimmer on generated bands of 8..12 stations calling CQ"};
    int firstSeed = 1;
    app.add_option("--seeds", seeds, "Bands to measure (one per seed)")->check(CLI::Range(1, 1000));
    app.add_option("--first-seed", firstSeed, "The first band's seed (default 1)")->check(CLI::Range(1, 1000000));
    app.add_flag("--quick", quick, "Two bands only: a smoke test");
    app.add_flag("--show", show, "Print every spot and every station missed");
    app.add_flag("--prior", prior, "The engine with its word prior");
    app.add_flag("--hard", hard, "Harder bands: 100 Hz apart, fading 10 dB, drift up to 0.3 Hz/s, jitter 0.1");
    app.add_flag("--air", air, "Through a radio: fading, drift, an SSB filter, AGC and light static")
        ->excludes("--hard");
    app.add_flag("--crowd", crowd, "A packed band: 40 stations 60 Hz apart in 400..2740 Hz, +3..+12 dB")
        ->excludes("--hard")
        ->excludes("--air");
    app.add_flag("--weak", weak, "Weak callers: the default band, every station at -10..-3 dB")
        ->excludes("--hard")
        ->excludes("--air")
        ->excludes("--crowd");
    app.add_flag("--soft", soft, "The engine's sequence decoder over soft slot decisions");
    CLI11_PARSE(app, argc, argv);
    if (quick) seeds = 2;
    Conditions conditions;
    if (hard) conditions = {100.0, 10.0, 0.3, 0.1, false};
    if (air) conditions = {150.0, 10.0, 0.3, 0.1, true};
    if (crowd) conditions = {60.0, 0.0, 0.0, 0.05, false, true, 3.0, 12.0};
    if (weak) conditions.snrLow = -10.0, conditions.snrHigh = -3.0;

    struct Range {
        double low, high;
        const char* name;
    };
    const std::vector<Range> ranges =
        weak ? std::vector<Range>{{-10, -9, "-10 .. -9 dB"}, {-9, -8, "-9 .. -8 dB"}, {-8, -7, "-8 .. -7 dB"},
                                  {-7, -6, "-7 .. -6 dB"},   {-6, -5, "-6 .. -5 dB"}, {-5, -4, "-5 .. -4 dB"},
                                  {-4, -2.99, "-4 .. -3 dB"}}
             : std::vector<Range>{
                   {-3, 0, "-3 .. 0 dB"}, {0, 5, "0 .. +5 dB"}, {5, 10, "+5 .. +10 dB"}, {10, 15.01, "+10 .. +15 dB"}};
    std::vector<Tally> byRange(ranges.size());
    Tally all;
    skimmer::SkimmerConfig skimConfig;
    skimConfig.softDecoder = soft;
    skimConfig.wordPrior = prior;
    double audioSeconds = 0, cpuSeconds = 0;
    std::printf("| seed | stations | spotted right | spots | spots right |\n|---|---|---|---|---|\n");
    for (int seed = firstSeed; seed < firstSeed + seeds; ++seed) {
        const std::size_t count = crowd ? 40 : 8 + static_cast<std::size_t>(seed - 1) % 5;
        Band band = makeBand(static_cast<std::uint32_t>(seed), count, conditions);
        skimmer::Skimmer skim(skimConfig);
        Tally t;
        struct Heard {
            double hz;
            std::string text;
        };
        std::vector<Heard> heard;
        std::vector<double> wrongHz;
        skim.onLine.bind([&](const skimmer::SkimmedLine& line) {
            if (show) heard.push_back({line.toneHz, std::string(line.text)});
        });
        skim.onSpot.bind([&](const skimmer::Spot& spot) {
            ++t.spots;
            bool right = false;
            double sentDb = NAN;  // the SNR of the station sent within 50 Hz
            for (auto& s : band.stations)
                if (std::abs(s.hz - spot.toneHz) <= 50.0) {
                    sentDb = s.snrDb;
                    if (s.call == spot.call) right = s.spotted = true;
                }
            bool busted = false;
            for (auto& s : band.stations)
                if (!right && std::abs(s.hz - spot.toneHz) <= 50.0 && skimmer::editDistance(s.call, spot.call) <= 2)
                    busted = true;
            if (right)
                ++t.spotsRight;
            else
                wrongHz.push_back(spot.toneHz);
            t.busted += busted ? 1 : 0;
            if (show || !right)
                std::printf("  seed %d: spot %-10s at %6.1f Hz, %5.1f dB (sent %5.1f dB) %s\n", seed, spot.call.c_str(),
                            spot.toneHz, spot.snrDb, sentDb,
                            right    ? ""
                            : busted ? "WRONG (busted)"
                                     : "WRONG");
        });
        const auto began = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < band.frames.size(); at += 4096)
            skim.process({band.frames.data() + at, std::min<std::size_t>(4096, band.frames.size() - at)});
        skim.flush();
        cpuSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        audioSeconds += static_cast<double>(band.frames.size() / 2) / kFrameRate;
        t.stations = static_cast<int>(band.stations.size());
        for (const auto& s : band.stations) {
            t.spotted += s.spotted ? 1 : 0;
            if (!s.spotted) {
                std::printf("  seed %d: missed %-10s at %6.1f Hz, %4.1f dB, %2.0f WPM\n", seed, s.call.c_str(), s.hz,
                            s.snrDb, s.wpm);
                for (const Heard& h : heard)
                    if (std::abs(h.hz - s.hz) <= 50.0) std::printf("      %6.1f Hz: %s\n", h.hz, h.text.c_str());
            }
            for (std::size_t r = 0; r < ranges.size(); ++r)
                if (s.snrDb >= ranges[r].low && s.snrDb < ranges[r].high) {
                    ++byRange[r].stations;
                    byRange[r].spotted += s.spotted ? 1 : 0;
                }
        }
        for (const double hz : wrongHz)
            for (const Heard& h : heard)
                if (std::abs(h.hz - hz) <= 50.0) std::printf("      %6.1f Hz: %s\n", h.hz, h.text.c_str());
        all.add(t);
        std::printf("| %d | %d | %d (%.0f %%) | %d | %d (%.1f %%) |\n", seed, t.stations, t.spotted,
                    percent(t.spotted, t.stations), t.spots, t.spotsRight, percent(t.spotsRight, t.spots));
    }
    std::printf("\n| SNR in 2500 Hz | stations | spotted right |\n|---|---|---|\n");
    for (std::size_t r = 0; r < ranges.size(); ++r)
        std::printf("| %s | %d | %d (%.1f %%) |\n", ranges[r].name, byRange[r].stations, byRange[r].spotted,
                    percent(byRange[r].spotted, byRange[r].stations));
    const double stationShare = percent(all.spotted, all.stations), spotShare = percent(all.spotsRight, all.spots);
    std::printf(
        "\nIn all: %d of %d stations spotted right (%.1f %%%s); %d of %d spots right (%.1f %%, target 99 %%); %d "
        "busted calls spotted\n",
        all.spotted, all.stations, stationShare, weak ? "" : ", target 95 %", all.spotsRight, all.spots, spotShare,
        all.busted);
    // Weak bands: the target holds for the callers from -6 to -3 dB.
    Tally target;
    for (std::size_t r = 0; weak && r < ranges.size(); ++r)
        if (ranges[r].low >= -6.0) target.add(byRange[r]);
    const double targetShare = percent(target.spotted, target.stations);
    if (weak)
        std::printf("From -6 to -3 dB: %d of %d stations spotted right (%.1f %%, target 90 %%)\n", target.spotted,
                    target.stations, targetShare);
    std::printf("Skimmer speed: %.0f s of audio in %.2f s: %.0fx real time\n", audioSeconds, cpuSeconds,
                audioSeconds / cpuSeconds);
    if (weak) return targetShare >= 90.0 && spotShare >= 99.0 && all.busted == 0 ? 0 : 1;
    return hard || air || crowd || (stationShare >= 95.0 && spotShare >= 99.0) ? 0 : 1;
}
