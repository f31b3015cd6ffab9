// The automatic mode on the air: character error rate of the red/blue channels under what a
// real receiver delivers, measured with the program's own generator and its radio stages
// (static, tune-up carriers through the AGC, a crowded band, chirp, flutter, Farnsworth spacing,
// a Russian station while Latin is asked, and the conditions that must keep holding: CW filters
// with AGC, drift, hard keying, a hand key).
//
// SNR is set before the radio's stages: the wanted station's tone power while keyed over white
// noise in 2500 Hz. Each cell sends three kinds of text (five-letter groups, a QSO, a contest
// exchange) on a tone the receiver is not told, several seeds each. The copy of a station is
// the better of the two channels' finished lines, so a station that moves from one channel to
// the other loses what the other channel printed. "Letters" leaves the spaces out; "with
// spaces" counts a missing or extra word gap as an error too.
//
// The receiver takes its text from its sequence decoder, as it does by default; --hard takes it
// from the key decisions instead.
//
//   build/dev/bench/on_air [--seeds N] [--quick] [--show] [--hard] [--prior] [--condition NAME]
#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cer_text.h"
#include "chain/auto_channels.h"
#include "core/cp1251.h"
#include "core/frames.h"
#include "signal/cw_synth.h"

namespace {

using namespace twincw;

constexpr int kRate = kFrameRate;
bool g_show = false;
bool g_hard = false;  // the automatic receiver's key decisions in place of its sequence decoder
bool g_prior = false;  // the word prior on

const char* const kQso = "R TNX FER CALL UR RST 579 579 NAME IS JOHN QTH NR BERLIN HW CPY";
const char* const kContest = "TU DL1ABC 5NN 014 TU OK2XYZ 5NN 015 TU G4KLM 5NN 016";
const char* const kRussian[] = {
    "ВСЕМ ПРИВЕТ ЧТО СЛЫШНО ШУМ СИЛЬНЫЙ ЯСНО ЖДУ ОТВЕТА",
    "СПАСИБО ЗА СВЯЗЬ ИМЯ ЮРИЙ ГОРОД МОСКВА ВСЕГО ХОРОШЕГО",
    "ПОГОДА ХОРОШАЯ ТЕПЛО АНТЕННА ДИПОЛЬ МОЩНОСТЬ СТО ВАТТ",
};

struct Tally {
    double letters = 0.0, spaced = 0.0, sentLetters = 0.0, sentSpaced = 0.0;
    int runs = 0;
    int redStrongest = 0;  // crowded band: runs where red carried the strongest station throughout
    int mixedWords = 0;  // words with Latin and Cyrillic letters both
    int wrongAlphabet = 0;  // letters of the other alphabet in a copy
    double audioSeconds = 0.0, cpuSeconds = 0.0;
    void add(const Tally& t) {
        letters += t.letters;
        spaced += t.spaced;
        sentLetters += t.sentLetters;
        sentSpaced += t.sentSpaced;
        runs += t.runs;
        redStrongest += t.redStrongest;
        mixedWords += t.mixedWords;
        wrongAlphabet += t.wrongAlphabet;
        audioSeconds += t.audioSeconds;
        cpuSeconds += t.cpuSeconds;
    }
};

bool latinLetter(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool cyrillicLetter(unsigned char c) { return c >= 0xC0; }

int mixedWords(const std::string& cp1251) {
    int mixed = 0;
    bool latin = false, cyrillic = false;
    for (std::size_t i = 0; i <= cp1251.size(); ++i) {
        const unsigned char c =
            i < cp1251.size() ? static_cast<unsigned char>(cp1251[i]) : static_cast<unsigned char>(' ');
        if (c == ' ') {
            mixed += latin && cyrillic ? 1 : 0;
            latin = cyrillic = false;
        }
        latin = latin || latinLetter(c);
        cyrillic = cyrillic || cyrillicLetter(c);
    }
    return mixed;
}

// One recording: the wanted station first in `config`; red's and blue's finished lines.
struct Copy {
    std::string red, blue;
    std::int32_t redHz = 0;
    bool redLeft = false;  // red was off the watched tone at some time
    double audioSeconds = 0.0, cpuSeconds = 0.0;
};

// `watchHz`, when given: whether red stayed on that tone from `watchFrom` to `watchTo` (frames).
struct Watch {
    double hz = 0.0;
    std::int64_t from = 0, to = -1;
};

Copy receive(const signal::SynthConfig& config, bool latin, const Watch& watch = {}) {
    signal::CwSynth synth(config);
    const std::vector<std::int16_t> audio = synth.renderAll();
    chain::AutoChannels channels;
    channels.start(latin);
    channels.engine().setSoftDecoder(!g_hard);
    channels.engine().setWordPrior(g_prior);
    Copy copy;
    channels.onFinished.bind([&](Channel c, std::string_view line) {
        (c == Channel::Red ? copy.red : copy.blue) += std::string(line) + " ";
    });
    const auto t0 = std::chrono::steady_clock::now();
    // In blocks of 100 ms, as the sound card delivers them.
    constexpr std::size_t kBlock = 2 * 2048;
    for (std::size_t at = 0; at < audio.size(); at += kBlock) {
        channels.process(std::span(audio).subspan(at, std::min(kBlock, audio.size() - at)));
        const auto frame = static_cast<std::int64_t>(at / 2);
        if (frame >= watch.from && frame <= watch.to && std::abs(channels.frequencyHz(Channel::Red) - watch.hz) >= 30.0)
            copy.redLeft = true;
    }
    copy.redHz = channels.frequencyHz(Channel::Red);
    channels.flush();
    copy.cpuSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    copy.audioSeconds = static_cast<double>(synth.totalFrames()) / kRate;
    return copy;
}

struct Scored {
    double letters, spaced;
};

Scored score(const std::string& sent, const std::string& copy) {
    return {static_cast<double>(bench::bestStretchDistance(bench::lettersOf(sent), bench::lettersOf(copy))),
            static_cast<double>(bench::bestStretchDistance(sent, bench::singleSpaced(copy)))};
}

// A condition changes the recording made for one text at one SNR; `wantedHz` is the tone.
struct Condition {
    const char* name;
    std::function<void(signal::SynthConfig&, std::mt19937&)> make;
    bool russian = false;  // Russian text in Cyrillic Morse (the receiver still starts in Latin)
    bool crowd = false;  // the second station is 6 dB stronger: does red carry it?
};

signal::SynthConfig base(const std::string& text, double snrDb, double hz, std::uint64_t seed) {
    signal::SynthConfig c;
    signal::Station s;
    s.text = text;
    s.frequencyHz = hz;
    s.dotSeconds = signal::dotSecondsFromWpm(20.0);
    s.amplitude = 0.002;  // room for static 40 dB over the noise without clipping
    c.stations = {s};
    c.snrDb = snrDb;
    c.leadSeconds = 2.0;
    c.tailSeconds = 2.0;
    c.seed = seed;
    return c;
}

double uniform(std::mt19937& rng, double low, double high) {
    return low + (high - low) * static_cast<double>(rng() % 10001) / 10000.0;
}

std::vector<Condition> conditions() {
    using signal::SynthConfig;
    std::vector<Condition> list;
    list.push_back({"clean", [](SynthConfig&, std::mt19937&) {}});
    list.push_back({"static (clicks 3/s, crashes 0.35/s)", [](SynthConfig& c, std::mt19937&) {
                        c.radio.staticBursts.clicksPerSecond = 3.0;
                        c.radio.staticBursts.crashesPerSecond = 0.35;
                    }});
    list.push_back({"AGC, two tune-up carriers 25 dB over, 600 Hz away", [](SynthConfig& c, std::mt19937& rng) {
                        const double hz = c.stations[0].frequencyHz;
                        const double carrier = hz < 1500.0 ? hz + 600.0 : hz - 600.0;
                        const double length = c.leadSeconds + 1.0;
                        c.radio.carriers.push_back({length + uniform(rng, 1.0, 4.0), 1.5, carrier, 25.0});
                        c.radio.carriers.push_back({length + uniform(rng, 9.0, 12.0), 1.5, carrier, 25.0});
                        c.radio.filter = {2500.0, 1550.0, 4};
                        c.radio.agc.on = true;
                    }});
    list.push_back({"crowded: 8 stations, one 6 dB stronger, two 120-140 Hz away",
                    [](SynthConfig& c, std::mt19937& rng) {
                        const signal::Station wanted = c.stations[0];
                        const char* const texts[] = {
                            "CQ TEST DE OK2XYZ OK2XYZ", "TU 5NN 014", "QRZ? DE SP8HQW", "R 579 TU",
                            "CQ DE G0SJW G0SJW K",      "TNX QSO 73", "CQ CQ DE UA3DEF"};
                        std::vector<double> taken = {wanted.frequencyHz};
                        auto free = [&](double hz) {
                            for (const double t : taken)
                                if (std::abs(t - hz) < 100.0) return false;
                            return hz > 350.0 && hz < 2700.0;
                        };
                        auto add = [&](double hz, double levelDb, std::size_t i) {
                            signal::Station s = wanted;
                            s.text = texts[i % std::size(texts)];
                            for (int repeat = 0; repeat < 3; ++repeat) s.text += std::string(" ") + texts[(i + 3) % 7];
                            s.frequencyHz = hz;
                            s.amplitude = wanted.amplitude * std::pow(10.0, levelDb / 20.0);
                            s.dotSeconds = signal::dotSecondsFromWpm(uniform(rng, 16.0, 32.0));
                            s.startSeconds = uniform(rng, 0.0, 2.0);
                            taken.push_back(hz);
                            c.stations.push_back(s);
                        };
                        const double side = wanted.frequencyHz < 1500.0 ? 1.0 : -1.0;
                        add(wanted.frequencyHz + side * uniform(rng, 300.0, 600.0), 6.0, 0);  // the strongest
                        add(wanted.frequencyHz + 120.0, -3.0, 1);
                        add(wanted.frequencyHz - 140.0, -6.0, 2);
                        for (std::size_t i = 3; i < 7; ++i) {
                            double hz = 0.0;
                            do hz = uniform(rng, 400.0, 2600.0);
                            while (!free(hz));
                            add(hz, uniform(rng, -10.0, 0.0), i);
                        }
                    },
                    false, true});
    list.push_back({"chirp 35-50 Hz, settling in 30 ms", [](SynthConfig& c, std::mt19937& rng) {
                        c.stations[0].chirpHz = uniform(rng, 35.0, 50.0) * ((rng() % 2) != 0u ? 1.0 : -1.0);
                    }});
    list.push_back({"flutter 50 % at 5-20 Hz", [](SynthConfig& c, std::mt19937& rng) {
                        c.stations[0].flutterDepth = 0.5;
                        c.stations[0].flutterHz = uniform(rng, 5.0, 20.0);
                    }});
    list.push_back({"Farnsworth: characters at 20 WPM, gaps at 8 WPM",
                    [](SynthConfig& c, std::mt19937&) { c.stations[0].farnsworthWpm = 8.0; }});
    list.push_back({"Russian text, Latin asked", [](SynthConfig&, std::mt19937&) {}, true});
    list.push_back({"500 Hz CW filter and AGC", [](SynthConfig& c, std::mt19937&) {
                        c.radio.filter = {500.0, c.stations[0].frequencyHz, 4};
                        c.radio.agc.on = true;
                    }});
    list.push_back({"250 Hz CW filter and AGC", [](SynthConfig& c, std::mt19937&) {
                        c.radio.filter = {250.0, c.stations[0].frequencyHz, 4};
                        c.radio.agc.on = true;
                    }});
    list.push_back(
        {"drift 40 Hz/min", [](SynthConfig& c, std::mt19937&) { c.stations[0].driftHzPerSecond = 40.0 / 60.0; }});
    list.push_back({"hard keying (clicks)", [](SynthConfig& c, std::mt19937&) { c.riseSeconds = 0.0; }});
    list.push_back(
        {"hand key, elements and gaps +-20 %", [](SynthConfig& c, std::mt19937&) { c.stations[0].jitter = 0.2; }});
    return list;
}

Tally run(const Condition& condition, double snrDb, int kind, std::uint64_t seed) {
    std::mt19937 rng(static_cast<unsigned>(seed * 7919 + static_cast<std::uint64_t>(kind) * 104729));
    std::string text;
    if (condition.russian) {
        text = kRussian[(seed + static_cast<std::uint64_t>(kind)) % std::size(kRussian)];
    } else if (kind == 0) {
        text = bench::fiveCharacterGroups(rng, 10);
    } else {
        text = kind == 1 ? kQso : kContest;
    }
    const double hz = 400.0 + 10.0 * static_cast<double>(rng() % 221);
    signal::SynthConfig config = base(text, snrDb, hz, seed);
    condition.make(config, rng);
    // Crowded band: red must carry the strongest station from 12 s on (after the first seconds in
    // which the pair is put in order) to its last key-up.
    Watch watch;
    if (condition.crowd) {
        const signal::CwSynth synth(config);
        watch.hz = config.stations[1].frequencyHz;
        watch.to = synth.keying(1).back().end;
        watch.from = std::min<std::int64_t>(12 * kRate, watch.to);
    }
    const Copy copy = receive(config, true, watch);
    const std::string sent = bench::singleSpaced(utf8ToCp1251(text));
    const Scored red = score(sent, copy.red);
    const Scored blue = score(sent, copy.blue);
    const bool redBetter = red.letters <= blue.letters;
    const std::string& best = redBetter ? copy.red : copy.blue;
    Tally t;
    t.runs = 1;
    t.sentLetters = static_cast<double>(bench::lettersOf(sent).size());
    t.sentSpaced = static_cast<double>(sent.size());
    t.letters = redBetter ? red.letters : blue.letters;
    t.spaced = redBetter ? red.spaced : blue.spaced;
    t.audioSeconds = copy.audioSeconds;
    t.cpuSeconds = copy.cpuSeconds;
    if (condition.crowd) t.redStrongest = copy.redLeft ? 0 : 1;
    t.mixedWords = mixedWords(best);
    for (const char c : best)
        if (condition.russian ? latinLetter(static_cast<unsigned char>(c))
                              : cyrillicLetter(static_cast<unsigned char>(c)))
            ++t.wrongAlphabet;
    if (g_show) {
        std::printf("  %s %+.0f dB %4.0f Hz sent: %s\n", condition.name, snrDb, hz, cp1251ToUtf8(sent).c_str());
        std::printf("      red: %s\n     blue: %s\n", cp1251ToUtf8(copy.red).c_str(), cp1251ToUtf8(copy.blue).c_str());
        if (condition.crowd)
            std::printf("      red %s the strongest on %.0f Hz; on %d Hz at the end\n", copy.redLeft ? "left" : "kept",
                        config.stations[1].frequencyHz, copy.redHz);
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    int seeds = 4;
    bool quick = false;
    std::string only;
    std::vector<double> snrs = {6.0, 0.0, -4.0};
    CLI::App app{"on_air: the automatic mode's character error rate under a real receiver's conditions"};
    app.add_flag("--show", g_show, "Print every transmission and both channels' copy");
    app.add_flag("--quick", quick, "One seed per text and only 0 dB (a smoke test)");
    app.add_flag("--hard", g_hard, "The automatic receiver on its key decisions (default: its sequence decoder)");
    app.add_flag("--prior", g_prior, "The automatic receiver with its word prior");
    app.add_option("--seeds", seeds, "Seeds per text and cell (three texts each)")->check(CLI::Range(1, 100));
    app.add_option("--condition", only, "Only the conditions whose name starts with this");
    app.add_option("--snr", snrs, "SNR values, dB in 2500 Hz");
    CLI11_PARSE(app, argc, argv);
    if (quick) {
        seeds = 1;
        snrs = {0.0};
    }

    std::printf(
        "Automatic mode on the air: 20 WPM, untold tone, %d seeds x 3 texts per cell; letters / with spaces\n\n",
        seeds);
    std::printf("| condition |");
    for (const double snr : snrs) std::printf(" %+.0f dB |", snr);
    std::printf(" notes |\n|---|");
    for (std::size_t i = 0; i < snrs.size(); ++i) std::printf("---|");
    std::printf("---|\n");
    Tally all;
    for (const Condition& condition : conditions()) {
        if (!only.empty() && std::string(condition.name).rfind(only, 0) != 0) continue;
        std::printf("| %s |", condition.name);
        Tally row;
        for (const double snr : snrs) {
            Tally cell;
            for (int s = 1; s <= seeds; ++s)
                for (int kind = 0; kind < 3; ++kind) cell.add(run(condition, snr, kind, static_cast<std::uint64_t>(s)));
            std::printf(" %s / %s |", bench::percentText(cell.letters, cell.sentLetters).c_str(),
                        bench::percentText(cell.spaced, cell.sentSpaced).c_str());
            std::fflush(stdout);
            row.add(cell);
        }
        std::string notes;
        if (condition.crowd)
            notes +=
                "red the strongest in " + std::to_string(row.redStrongest) + " of " + std::to_string(row.runs) + "; ";
        if (row.mixedWords > 0) notes += std::to_string(row.mixedWords) + " mixed words; ";
        if (row.wrongAlphabet > 0)
            notes += std::to_string(row.wrongAlphabet) + (condition.russian ? " Latin" : " Cyrillic") + " letters; ";
        std::printf(" %s|\n", notes.c_str());
        all.add(row);
    }
    std::printf("\nSpeed: %.0fx real time on one core (%.0f s of audio in %.2f s)\n", all.audioSeconds / all.cpuSeconds,
                all.audioSeconds, all.cpuSeconds);
    return 0;
}
