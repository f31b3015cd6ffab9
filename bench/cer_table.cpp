// Character error rate of the receiver against the signal-to-noise ratio, measured with the
// program's own generator: 20 wpm on the red channel's start frequency, noise in 2500 Hz.
// Receiver settings: the start settings, settings suited to the signal (periods so that the
// speed limit is just above the sent speed, the speed fixed), and the automatic mode, which is
// told nothing.
//
// CER = edit distance between the letters sent and the letters received / letters sent, with
// spaces left out (the decoder sets its own word gaps) and whatever the channel printed before
// and after the transmission not counted (the best-matching stretch of the received text).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "cer_text.h"
#include "core/cp1251.h"
#include "headless/headless_receiver.h"
#include "signal/cw_synth.h"
#include "tuning/settings_formulas.h"
#include "tuning/speed_selector.h"

namespace {

using namespace twincw;
using bench::bestStretchDistance;
using bench::lettersOf;

// Random five-character groups of Cyrillic letters and digits (Windows-1251), as in a copying
// test. Cyrillic is the alphabet the receiver starts in; a channel that hears only noise may
// decode a Cyrillic-only letter and switch both channels to Cyrillic anyway.
std::string groups(std::mt19937& rng, int count) {
    static const std::string kChars = utf8ToCp1251("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЫЬЭЮЯ0123456789");
    std::string text;
    for (int g = 0; g < count; ++g) {
        if (g > 0) text += ' ';
        for (int c = 0; c < 5; ++c) text += kChars[rng() % kChars.size()];
    }
    return text;
}

signal::SynthConfig transmission(const std::string& text, double snrDb, double wpm, std::uint64_t seed) {
    signal::SynthConfig config;
    signal::Station s;
    s.text = cp1251ToUtf8(text);
    s.frequencyHz = 1710.0;
    s.dotSeconds = signal::dotSecondsFromWpm(wpm);
    s.amplitude = 0.1;
    config.stations = {s};
    config.snrDb = snrDb;
    config.noiseBand = signal::NoiseBand::Receiver;
    config.leadSeconds = 3.0;
    config.tailSeconds = 2.0;
    config.seed = seed;
    return config;
}

// The red channel's level (100 ln of its slow average) in the noise alone, as the operator
// reads it off the level bar before setting the noise cut-off just above it.
std::int32_t noiseLevel(double snrDb, const headless::ReceiverSettings& settings, double wpm) {
    signal::SynthConfig config = transmission("", snrDb, wpm, 99);
    config.stations[0].text = "E";
    config.leadSeconds = 8.0;  // the level is read well before the lone dot at the end
    signal::CwSynth synth(config);
    headless::HeadlessReceiver receiver(settings);
    double level = 0;
    receiver.detector().onRedLevel.bind([&](double v) { level = v; });
    std::vector<std::int16_t> block(2048 * 2);
    for (int i = 0; i < 70; ++i) receiver.feed(std::span<const std::int16_t>(block.data(), synth.render(block) * 2));
    return static_cast<std::int32_t>(level);
}

double measure(double snrDb, const headless::ReceiverSettings& settings, std::uint64_t seed, double wpm,
               int groupCount) {
    std::mt19937 rng(static_cast<unsigned>(seed));
    const std::string text = groups(rng, groupCount);
    signal::CwSynth synth(transmission(text, snrDb, wpm, seed));

    headless::HeadlessReceiver receiver(settings);
    std::string received;
    receiver.routing().onRedFinished.bind([&](std::string_view line) { received += std::string(line) + " "; });
    std::vector<std::int16_t> block(2048 * 2);
    while (const std::size_t n = synth.render(block)) receiver.feed(std::span<const std::int16_t>(block.data(), n * 2));
    const std::vector<std::int16_t> silence(2048 * 2, 0);
    for (int i = 0; i < 100; ++i) receiver.feed(silence);  // let the last line finish
    receiver.chain().finishAutomaticLines();
    const std::string sent = lettersOf(text);
    return static_cast<double>(bestStretchDistance(sent, lettersOf(received))) / static_cast<double>(sent.size());
}

}  // namespace

int main(int argc, char** argv) {
    double wpm = 20.0;
    int seeds = 3;
    int groupCount = 12;
    std::vector<double> snrs = {20, 10, 6, 3, 0, -3, -6, -9, -12, -15};
    CLI::App app{"cer_table: character error rate of the receiver against SNR (in 2500 Hz)"};
    app.add_option("--wpm", wpm, "Sent speed, words per minute")->check(CLI::Range(5.0, 60.0));
    app.add_option("--seeds", seeds, "Transmissions per cell")->check(CLI::Range(1, 100));
    app.add_option("--groups", groupCount, "Five-character groups per transmission")->check(CLI::Range(1, 200));
    app.add_option("--snr", snrs, "SNR values, dB");
    bool tsv = false;
    app.add_flag("--tsv", tsv, "Tab-separated values for plotting (scripts/plot-cer.sh) instead of the Markdown table");
    CLI11_PARSE(app, argc, argv);

    const double cpm = wpm * 5.0;  // 50 dot lengths a PARIS word, 10 a character
    headless::ReceiverSettings start;  // as the program starts: K = 10, automatic speed
    headless::ReceiverSettings suited = start;
    // The most periods whose speed limit 6 f / K still lies above the sent speed, and the
    // speed fixed one selector entry below the sent one (a character gap of three dot
    // lengths sits right on the decoder's word-gap boundary at the exact dot length).
    std::int32_t k = 5;
    while (k < 100 && tuning::speedLimit(1710, k + 1) > cpm) ++k;
    suited.redPeriods = k;
    std::string entry;
    for (const auto e : tuning::kSpeedEntries) {
        if (e == tuning::kAutoSpeedEntry) continue;
        if (std::stod(std::string(e)) < cpm) entry = e;
    }
    suited.fixedDot = tuning::selectedDot(entry);
    headless::ReceiverSettings automatic = start;
    automatic.automatic = true;

    if (tsv) {
        // A comment, then one column per setting under its name, CER in per cent.
        std::printf(
            "# Character error rate (%%), %g wpm (%g characters per minute) at 1710 Hz, %d x %d groups per cell\n", wpm,
            cpm, seeds, groupCount);
        std::printf(
            "SNR in 2500 Hz (dB)\tstart settings (K = 10, speed auto)\tsuited (K = %d, speed %s)\t"
            "suited + noise cut-off 20 above the noise\tautomatic (--auto)\n",
            k, entry.c_str());
    } else {
        std::printf("Character error rate, %g wpm (%g characters per minute) at 1710 Hz, %d x %d groups per cell\n\n",
                    wpm, cpm, seeds, groupCount);
        std::printf(
            "| SNR in 2500 Hz | SNR in 0..10240 Hz | start settings (K = 10, speed auto) | suited (K = %d, speed %s) "
            "| suited + noise cut-off 20 above the noise's level | automatic (`--auto`) |\n",
            k, entry.c_str());
        std::printf("|---|---|---|---|---|---|\n");
    }
    for (double snr : snrs) {
        headless::ReceiverSettings gated = suited;
        gated.redThreshold = std::clamp(noiseLevel(snr, suited, wpm) + 20, 100, 1500);
        gated.blueThreshold = gated.redThreshold;
        double a = 0, b = 0, c = 0, d = 0;
        for (int s = 1; s <= seeds; ++s) {
            a += measure(snr, start, static_cast<std::uint64_t>(s), wpm, groupCount);
            b += measure(snr, suited, static_cast<std::uint64_t>(s), wpm, groupCount);
            c += measure(snr, gated, static_cast<std::uint64_t>(s), wpm, groupCount);
            d += measure(snr, automatic, static_cast<std::uint64_t>(s), wpm, groupCount);
        }
        if (tsv)
            std::printf("%g\t%.1f\t%.1f\t%.1f\t%.1f\n", snr, 100.0 * a / seeds, 100.0 * b / seeds, 100.0 * c / seeds,
                        100.0 * d / seeds);
        else
            std::printf("| %+.0f dB | %+.1f dB | %.1f %% | %.1f %% | %.1f %% (cut-off %d) | %.1f %% |\n", snr,
                        snr - 10.0 * std::log10(10240.0 / 2500.0), 100.0 * a / seeds, 100.0 * b / seeds,
                        100.0 * c / seeds, *gated.redThreshold, 100.0 * d / seeds);
        std::fflush(stdout);
    }
    return 0;
}
