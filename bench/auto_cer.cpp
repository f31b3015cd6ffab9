// Character error rate of the automatic receiver, measured with the program's own generator:
// 20 wpm on a tone the receiver is not told (400..2600 Hz, a different one per transmission),
// noise in 2500 Hz, several texts and seeds per cell; rows at 0 dB for other speeds, hand
// keying, fading and a second station; the characters printed from noise alone; the speed.
//
// The copy of a transmission is what the receiver printed for signals within 50 Hz of the sent
// tone. "Letters" leaves the spaces out; "with spaces" counts a missing or extra word gap as an
// error too. Whatever was printed before and after the transmission is not counted.
//
// The receiver takes its text from its sequence decoder, as it does by default; --hard takes it
// from the key decisions instead.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "autorx/engine.h"
#include "cer_text.h"
#include "signal/cw_synth.h"

namespace {

using namespace twincw;

bool g_show = false;  // print each transmission and its copy
bool g_hard = false;  // the receiver's key decisions in place of its sequence decoder
bool g_prior = false;  // the word prior on

const char* const kTexts[] = {
    "CQ CQ DE DL1ABC DL1ABC PSE K",
    "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 1234567890",
    "UR RST 579 579 NAME IS JOHN QTH NEAR BERLIN HW CPY",
    "TNX FER CALL ES NICE QSO OM 73 ES GL DE OK2XYZ SK",
    "WX HERE SUNNY ES WARM TEMP 25C RIG IS HOMEBREW ANT DIPOLE",
};

const char* const kCalls[] = {"DL1ABC", "OK2XYZ", "G4KLM",  "W1AW",   "JA1XYZ", "VK3ABC", "UA3DEF",
                              "F5GHI",  "I2JKL",  "EA4MNO", "SM5PQR", "K9STU",  "PA3VWX"};

struct Condition {
    double wpm = 20.0;
    double jitter = 0.0;
    double fadeDb = 0.0;
    bool second = false;  // a second station 150 Hz away, 6 dB weaker
};

struct Result {
    double letters = 0.0;  // edit distance without spaces
    double spaced = 0.0;  // edit distance with spaces
    double sentLetters = 0.0;
    double sentSpaced = 0.0;
    double audioSeconds = 0.0;
    double cpuSeconds = 0.0;
    void add(const Result& r) {
        letters += r.letters;
        spaced += r.spaced;
        sentLetters += r.sentLetters;
        sentSpaced += r.sentSpaced;
        audioSeconds += r.audioSeconds;
        cpuSeconds += r.cpuSeconds;
    }
};

// The lines the receiver printed for a generated signal, each with its signal's frequency.
struct Decoded {
    std::vector<std::pair<double, std::string>> lines;
    double audioSeconds = 0.0;
    double cpuSeconds = 0.0;

    // What was printed within 50 Hz of `hz`.
    std::string near(double hz) const {
        std::string copy;
        for (const auto& [f, line] : lines)
            if (std::abs(f - hz) < 50.0) copy += line + " ";
        return copy;
    }
};

Decoded decode(const signal::SynthConfig& config) {
    signal::CwSynth synth(config);
    const std::vector<std::int16_t> audio = synth.renderAll();
    autorx::Config ac;
    ac.latin = true;
    ac.dropSeconds = 60.0;
    ac.softDecoder = !g_hard;
    ac.wordPrior = g_prior;
    autorx::Engine engine(ac);
    std::map<int, double> frequencies;
    Decoded d;
    engine.onSignalFound.bind([&](const autorx::SignalInfo& info) { frequencies[info.id] = info.frequencyHz; });
    engine.onFinishedLine.bind([&](int id, std::string_view line) {
        double f = frequencies[id];
        for (const auto& i : engine.signals())
            if (i.id == id) f = i.frequencyHz;
        d.lines.emplace_back(f, std::string(line));
    });
    const auto t0 = std::chrono::steady_clock::now();
    engine.process(audio);
    engine.flush();
    d.cpuSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    d.audioSeconds = static_cast<double>(synth.totalFrames()) / autorx::kSampleRate;
    return d;
}

Result run(const std::string& text, double snrDb, const Condition& c, std::uint64_t seed) {
    std::mt19937 rng(static_cast<unsigned>(seed * 7919));
    const double tone = 400.0 + 10.0 * static_cast<double>(rng() % 221);
    signal::SynthConfig config;
    signal::Station s;
    s.text = text;
    s.frequencyHz = tone;
    s.dotSeconds = signal::dotSecondsFromWpm(c.wpm);
    s.amplitude = 0.1;
    s.jitter = c.jitter;
    s.fadeDb = c.fadeDb;
    s.fadePeriodSeconds = 8.0;
    config.stations = {s};
    if (c.second) {
        signal::Station other = s;
        other.text = kTexts[(seed + 2) % std::size(kTexts)];
        other.frequencyHz = tone + (tone < 2000.0 ? 150.0 : -150.0);
        other.amplitude = 0.1 * std::pow(10.0, -6.0 / 20.0);
        other.dotSeconds = signal::dotSecondsFromWpm(c.wpm * 1.1);
        other.fadeDb = 0.0;
        config.stations.push_back(other);
    }
    config.snrDb = snrDb;
    config.leadSeconds = 2.0;
    config.tailSeconds = 2.0;
    config.seed = seed;
    const Decoded d = decode(config);
    const std::string copy = d.near(tone);
    if (g_show) {
        std::printf("  %4.0f Hz %+.0f dB sent: %s\n", tone, snrDb, text.c_str());
        std::printf("                copy: %s\n", copy.c_str());
    }
    Result r;
    const std::string sent = bench::singleSpaced(text);
    r.sentLetters = static_cast<double>(bench::lettersOf(sent).size());
    r.sentSpaced = static_cast<double>(sent.size());
    r.letters = static_cast<double>(bench::bestStretchDistance(bench::lettersOf(sent), bench::lettersOf(copy)));
    r.spaced = static_cast<double>(bench::bestStretchDistance(sent, bench::singleSpaced(copy)));
    r.audioSeconds = d.audioSeconds;
    r.cpuSeconds = d.cpuSeconds;
    return r;
}

Result cell(double snrDb, const Condition& c, int seeds) {
    Result total;
    for (int s = 1; s <= seeds; ++s) {
        const auto seed = static_cast<std::uint64_t>(s);
        std::string text;
        if (s % 3 == 0) {
            std::mt19937 rng(static_cast<unsigned>(seed));
            text = bench::fiveCharacterGroups(rng, 10);
        } else {
            text = kTexts[static_cast<std::size_t>(s) % std::size(kTexts)];
        }
        total.add(run(text, snrDb, c, seed));
    }
    return total;
}

// Characters printed from noise alone.
std::size_t noiseCharacters(double seconds, std::uint64_t seed, double& cpu) {
    signal::SynthConfig config;
    signal::Station s;
    s.text = "";
    config.stations = {s};
    config.snrDb = 0.0;
    config.leadSeconds = seconds;
    config.tailSeconds = 0.0;
    config.seed = seed;
    const Decoded d = decode(config);
    cpu += d.cpuSeconds;
    std::size_t count = 0;
    for (const auto& [f, line] : d.lines) count += bench::lettersOf(line).size();
    return count;
}

// A band of ten stations calling at once, 150..250 Hz apart, 16..36 wpm, each at its own SNR
// from -3 to +15 dB with light hand-keying jitter: the letters' error rate over all stations
// (each station's copy is what was printed within 50 Hz of its tone) and the speed.
Result band(std::uint64_t seed) {
    std::mt19937 rng(static_cast<unsigned>(seed * 104729));
    signal::SynthConfig config;
    double hz = 400.0 + static_cast<double>(rng() % 100);
    for (int i = 0; i < 10; ++i) {
        signal::Station s;
        s.text = std::string("CQ CQ TEST DE ") + kCalls[(static_cast<std::size_t>(i) + seed) % std::size(kCalls)] +
                 " " + kCalls[(static_cast<std::size_t>(i) + seed) % std::size(kCalls)] + " TEST";
        s.frequencyHz = hz;
        hz += 150.0 + static_cast<double>(rng() % 100);
        s.dotSeconds = signal::dotSecondsFromWpm(16.0 + static_cast<double>(rng() % 21));
        s.jitter = 0.05;
        s.startSeconds = 0.1 * static_cast<double>(rng() % 30);
        const double snr = -3.0 + static_cast<double>(rng() % 19);
        s.amplitude = 0.02 * std::pow(10.0, snr / 20.0);
        config.stations.push_back(s);
    }
    // SNR reference: an amplitude of 0.02 is 0 dB.
    config.snrDb = 20.0 * std::log10(config.stations.front().amplitude / 0.02);
    config.leadSeconds = 1.0;
    config.tailSeconds = 2.0;
    config.seed = seed;
    const Decoded d = decode(config);
    Result r;
    r.cpuSeconds = d.cpuSeconds;
    r.audioSeconds = d.audioSeconds;
    for (std::size_t k = 0; k < config.stations.size(); ++k) {
        const std::string sent = bench::lettersOf(config.stations[k].text);
        r.sentLetters += static_cast<double>(sent.size());
        const std::string copy = d.near(config.stations[k].frequencyHz);
        r.letters += static_cast<double>(bench::bestStretchDistance(sent, bench::lettersOf(copy)));
        if (g_show)
            std::printf("  %4.0f Hz sent: %s\n           copy: %s\n", config.stations[k].frequencyHz,
                        config.stations[k].text.c_str(), copy.c_str());
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    int seeds = 12;
    std::vector<double> snrs = {10, 3, 0, -3, -4, -5, -6, -7, -8, -10};
    CLI::App app{"auto_cer: character error rate of the automatic receiver against SNR (in 2500 Hz)"};
    app.add_flag("--show", g_show, "Print every transmission and its copy");
    app.add_flag("--hard", g_hard, "The receiver on its key decisions (default: its sequence decoder)");
    app.add_flag("--prior", g_prior, "The receiver with its word prior");
    app.add_flag("--quick", quick, "A short run for a smoke test (under a minute)");
    app.add_option("--seeds", seeds, "Transmissions per cell")->check(CLI::Range(1, 200));
    app.add_option("--snr", snrs, "SNR values of the main table, dB");
    CLI11_PARSE(app, argc, argv);
    if (quick) {
        seeds = 3;
        snrs = {0, -5, -7};
    }

    Result all;
    std::printf("Automatic receiver, 20 wpm on a tone it is not told (400..2600 Hz), %d transmissions per cell\n\n",
                seeds);
    std::printf("| SNR in 2500 Hz | letters | with spaces |\n|---|---|---|\n");
    for (const double snr : snrs) {
        const Result r = cell(snr, Condition{}, seeds);
        all.add(r);
        std::printf("| %+.0f dB | %s | %s |\n", snr, bench::percentText(r.letters, r.sentLetters).c_str(),
                    bench::percentText(r.spaced, r.sentSpaced).c_str());
        std::fflush(stdout);
    }

    struct Row {
        const char* name;
        Condition condition;
    };
    const Row rows[] = {
        {"12 wpm", {12.0, 0.0, 0.0, false}},
        {"36 wpm", {36.0, 0.0, 0.0, false}},
        {"hand keying, element lengths +-12 %", {20.0, 0.12, 0.0, false}},
        {"fading 10 dB peak to trough, 8 s period", {20.0, 0.0, 10.0, false}},
        {"second station 150 Hz away, 6 dB weaker", {20.0, 0.0, 0.0, true}},
    };
    std::printf("\n| at 0 dB | letters | with spaces |\n|---|---|---|\n");
    for (const Row& row : rows) {
        const Result r = cell(0.0, row.condition, quick ? 1 : seeds);
        all.add(r);
        std::printf("| %s | %s | %s |\n", row.name, bench::percentText(r.letters, r.sentLetters).c_str(),
                    bench::percentText(r.spaced, r.sentSpaced).c_str());
        std::fflush(stdout);
    }

    double noiseCpu = 0.0;
    const double noiseSeconds = 60.0;
    const int noiseRuns = quick ? 1 : 5;
    std::size_t printed = 0;
    for (int i = 1; i <= noiseRuns; ++i)
        printed += noiseCharacters(noiseSeconds, static_cast<std::uint64_t>(100 + i), noiseCpu);
    std::printf("\nNoise alone: %.1f characters per 60 s (%d runs)\n", static_cast<double>(printed) / noiseRuns,
                noiseRuns);
    Result bands;
    for (int i = 1; i <= (quick ? 1 : 4); ++i) bands.add(band(static_cast<std::uint64_t>(i)));
    std::printf("Band of 10 stations at once (-3..+15 dB, 16..36 wpm): letters %s, %.0fx real time\n",
                bench::percentText(bands.letters, bands.sentLetters).c_str(), bands.audioSeconds / bands.cpuSeconds);
    std::printf("Speed: %.0fx real time on one core (%.0f s of audio in %.2f s)\n", all.audioSeconds / all.cpuSeconds,
                all.audioSeconds, all.cpuSeconds);
    return 0;
}
