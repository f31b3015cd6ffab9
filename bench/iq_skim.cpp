// How well and how fast the wide-band skimmer spots a whole band segment of I/Q, generated with
// the program's own synthesiser.
//
// The band: --stations stations calling "CQ CQ DE <call> <call> K" twice, a pause of 2..8 s
// between, at random frequencies at least 100 Hz apart over the span less 1 kHz at each edge
// (on a 100 Hz grid when the span is too crowded for random places), 16..40 WPM, each at its own SNR from -3 to +20 dB
// (tone power while keyed over the noise in 2500 Hz), keying jitter 0.05; a third of them fading by 6 dB (their own
// period of 6..15 s), a third drifting by up to 0.2 Hz/s; complex white noise. The band is rendered in blocks as it is
// skimmed, so its length costs no memory.
//
// A station counts as spotted when a spot carries its call within 100 Hz of its frequency; a
// spot is right when a station with that call is sent within 100 Hz of it.
//
// With --rtl the band reaches the skimmer as an rtl_sdr stream would: u8 samples (zero at
// 127.5) at 2.048 MS/s, decimated to the span first.
//
// Prints one table row: span, stations, recall, precision, the worst frequency error of a right
// spot, CPU seconds per second of band, cores used (CPU over wall time), peak resident memory.
//
//   build/dev/bench/iq_skim --rate 96000 --stations 150 [--workers N] [--seed S] [--rtl]
#include <CLI/CLI.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "cer_text.h"
#include "iq/wide_skimmer.h"
#include "signal/cw_synth.h"
#include "signal/morse_text.h"

namespace {

using namespace twincw;

struct Sent {
    std::string call;
    double hz = 0;  // offset from the centre at the start
    double drift = 0;
    double snrDb = 0, wpm = 0;
    int kind = 0;  // 0 steady, 1 fading, 2 drifting
    bool spotted = false;
};

// The length of a text keyed at `dot` seconds, in seconds.
double keyedSeconds(const std::string& text, double dot) {
    double units = 0;
    for (const char c : text) {
        if (c == ' ') {
            units += 4;  // a word gap after the letter gap
            continue;
        }
        for (const char e : signal::morseCodeFor(c)) units += e == '-' ? 4 : 2;
        units += 2;
    }
    return units * dot;
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Spots and speed of the wide-band skimmer on a generated I/Q band"};
    int rate = 96000;
    int count = 150;
    int workers = 0;
    unsigned seed = 1;
    bool rtl = false;
    double spanKhz = 0;
    app.add_option("--rate", rate, "I/Q samples per second of the band (the span is the rate less 10 %)");
    app.add_option("--stations", count, "Stations calling CQ");
    app.add_option("--workers", workers, "Worker threads (default one per core)");
    app.add_option("--seed", seed, "Seed of the band");
    app.add_option("--span-khz", spanKhz, "Span skimmed (default: the rate less 10 %; with --rtl 192)");
    app.add_flag("--rtl", rtl, "The band as u8 at 2.048 MS/s, decimated to the span");
    CLI11_PARSE(app, argc, argv);

    const int bandRate = rtl ? 2048000 : rate;
    if (rtl && spanKhz == 0) spanKhz = 192;
    const double span = spanKhz > 0 ? spanKhz * 1000 : iq::defaultSpanHz(bandRate);
    std::mt19937 rng(seed);
    std::vector<Sent> sent;
    signal::SynthConfig config;
    config.sampleRate = bandRate;
    config.iq = true;
    config.seed = seed;
    config.leadSeconds = 0.5;
    config.tailSeconds = 2;
    std::uniform_real_distribution<double> where(-span / 2 + 1000, span / 2 - 1000), wpm(16, 40), snr(-3, 20),
        pause(2, 8), start(0, 8), period(6, 15), drift(-0.2, 0.2);
    const double reference = 0.004;  // the amplitude of a station at 0 dB
    config.snrDb = 0;
    double seconds = 0;
    // A band too crowded for random places 100 Hz apart takes places on a 100 Hz grid.
    const double room = span - 2000;
    const bool dense = count * 150.0 > room;
    std::vector<double> slots;
    for (double f = -room / 2; f <= room / 2; f += 100) slots.push_back(std::round(f));
    std::shuffle(slots.begin(), slots.end(), rng);
    if (dense && static_cast<std::size_t>(count) > slots.size()) {
        std::fprintf(stderr, "iq_skim: %d stations do not fit %.0f kHz 100 Hz apart\n", count, span / 1000);
        return 2;
    }
    for (int i = 0; i < count; ++i) {
        Sent s;
        if (dense) {
            s.hz = slots[static_cast<std::size_t>(i)];
        } else {
            for (int tries = 0; tries < 100000; ++tries) {
                s.hz = std::round(where(rng));
                if (std::all_of(sent.begin(), sent.end(), [&](const Sent& o) { return std::abs(o.hz - s.hz) >= 100; }))
                    break;
            }
        }
        do s.call = bench::randomCall(rng);
        while (std::any_of(sent.begin(), sent.end(), [&](const Sent& o) { return o.call == s.call; }));
        const double w = std::round(wpm(rng));
        const double level = std::round(snr(rng) * 10) / 10;
        const int kind = i % 3;  // steady, fading, drifting
        s.snrDb = level;
        s.wpm = w;
        s.kind = kind;
        s.drift = kind == 2 ? std::round(drift(rng) * 100) / 100 : 0;
        const double fadePeriod = period(rng);
        const std::string text = "CQ CQ DE " + s.call + " " + s.call + " K";
        double at = start(rng);
        for (int call = 0; call < 2; ++call) {
            signal::Station st;
            st.text = text;
            st.frequencyHz = s.hz;
            st.dotSeconds = signal::dotSecondsFromWpm(w);
            st.amplitude = reference * std::pow(10.0, level / 20);
            st.startSeconds = at;
            st.jitter = 0.05;
            st.fadeDb = kind == 1 ? 6 : 0;
            st.fadePeriodSeconds = fadePeriod;
            st.driftHzPerSecond = s.drift;
            config.stations.push_back(st);
            at += keyedSeconds(text, st.dotSeconds) + pause(rng);
        }
        seconds = std::max(seconds, at);
        sent.push_back(s);
    }
    // The first station sets the noise: its SNR is its own level.
    config.snrDb = 20 * std::log10(config.stations.front().amplitude / reference);

    signal::CwSynth synth(config);
    iq::WideSkimmerConfig wc;
    wc.rate = bandRate;
    wc.centerHz = 14'000'000;
    wc.spanHz = spanKhz > 0 ? spanKhz * 1000 : 0;
    wc.workers = workers;
    iq::WideSkimmer skimmer(wc);
    struct Got {
        std::string call;
        double hz;
    };
    std::vector<Got> spots;
    skimmer.onSpot.bind([&](const skimmer::Spot& s) { spots.push_back({s.call, s.toneHz - wc.centerHz}); });

    // The band goes to a file first, so that the figures are the skimmer's alone.
    std::FILE* band = std::tmpfile();
    if (!band) {
        std::perror("iq_skim: temporary file");
        return 1;
    }
    std::vector<std::int16_t> frames(2 * 16384);
    for (std::size_t n; (n = synth.render(frames)) > 0;)
        if (std::fwrite(frames.data(), sizeof(std::int16_t), 2 * n, band) != 2 * n) {
            std::perror("iq_skim: temporary file");
            return 1;
        }
    std::rewind(band);
    std::vector<std::uint8_t> u8(2 * 16384);
    std::vector<iq::Sample> samples(16384);
    const double c0 = cpuSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    for (std::size_t n; (n = std::fread(frames.data(), 2 * sizeof(std::int16_t), 16384, band)) > 0;) {
        if (rtl) {  // as the dongle's converter gives it (8 dB of gain), read back as the reader does
            for (std::size_t i = 0; i < 2 * n; ++i)
                u8[i] = static_cast<std::uint8_t>(
                    std::clamp(std::lround(127.5 + 127.5 * frames[i] / 32768.0 * 2.5), 0L, 255L));
            for (std::size_t i = 0; i < n; ++i)
                samples[i] = iq::Sample((u8[2 * i] - 127.5F) / 127.5F, (u8[2 * i + 1] - 127.5F) / 127.5F);
        } else {
            for (std::size_t i = 0; i < n; ++i)
                samples[i] = iq::Sample(frames[2 * i] / 32768.0F, frames[2 * i + 1] / 32768.0F);
        }
        skimmer.process(std::span<const iq::Sample>(samples.data(), n));
    }
    skimmer.flush();
    const double cpu = cpuSeconds() - c0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    std::fclose(band);
    const double bandSeconds = static_cast<double>(synth.totalFrames()) / bandRate;

    int right = 0;
    double worst = 0;
    for (const Got& g : spots) {
        for (Sent& s : sent)
            if (s.call == g.call) {
                // Drifting stations move over the band's length: within their path counts.
                const double lo = std::min(s.hz, s.hz + s.drift * bandSeconds) - 100;
                const double hi = std::max(s.hz, s.hz + s.drift * bandSeconds) + 100;
                if (g.hz >= lo && g.hz <= hi) {
                    ++right;
                    s.spotted = true;
                    const double error = g.hz < std::min(s.hz, s.hz + s.drift * bandSeconds)
                                             ? std::min(s.hz, s.hz + s.drift * bandSeconds) - g.hz
                                         : g.hz > std::max(s.hz, s.hz + s.drift * bandSeconds)
                                             ? g.hz - std::max(s.hz, s.hz + s.drift * bandSeconds)
                                             : 0.0;
                    worst = std::max(worst, error);
                }
                break;
            }
    }
    const int spotted =
        static_cast<int>(std::count_if(sent.begin(), sent.end(), [](const Sent& s) { return s.spotted; }));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto& layout = skimmer.layout();
    std::printf("| %s%.0f kHz | %d | %d | %.1f %% | %.1f %% | %.0f Hz | %.3f | %.1f | %.0f | %.0f MB |\n",
                rtl ? "u8 2.048 MS/s to " : "", (layout.highHz - layout.lowHz) / 1000, count, layout.channels,
                100.0 * spotted / count, spots.empty() ? 100.0 : 100.0 * right / static_cast<double>(spots.size()),
                worst, cpu / bandSeconds, cpu / wall, bandSeconds / wall, static_cast<double>(usage.ru_maxrss) / 1024);
    for (const Sent& s : sent)
        if (!s.spotted)
            std::fprintf(stderr, "missed %s at %+.0f Hz, %+.1f dB, %.0f WPM, %s\n", s.call.c_str(), s.hz, s.snrDb,
                         s.wpm,
                         s.kind == 0   ? "steady"
                         : s.kind == 1 ? "fading"
                                       : "drifting");
    std::fprintf(stderr, "%zu spots, %d right, %d of %d stations spotted, band %.1f s, %d workers, %d channels\n",
                 spots.size(), right, spotted, count, bandSeconds, layout.workers, layout.channels);
    (void)seconds;
    return 0;
}
