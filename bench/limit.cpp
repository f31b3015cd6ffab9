// How far below the noise the automatic receiver copies, and how far that is from the limit:
// letters-only and with-spaces character error rate against SNR at 20 WPM on a tone the
// receiver is not told, rows at other speeds and through slow fades, and beside each figure the
// error rate of an ideal receiver simulated on the same audio.
//
// The ideal receiver knows the tone, its phase, the speed and where every dot-long slot starts
// (and, through a fade, the level at each moment). It decides each slot alone: the audio over
// the slot correlated with the tone (a coherent matched filter), key down when the result is
// over half of what a full slot of tone gives. Runs of slots then make the text: a mark of one
// or two slots is a dot, longer a dash; a gap of two to four slots ends a character, five or
// more a word; a code with no character is left out.
//
// SNR = the tone's power while keyed (A^2/2) over white noise in 2500 Hz. Each cell sends
// five-letter groups, a QSO and a contest run, several seeds each, on a tone between 400 and
// 2600 Hz; the copy is what the receiver printed within 50 Hz of it. "Letters" leaves the spaces
// out; "with spaces" counts a missing or extra word gap too.
//
// --diagnose adds what the sequence decoder's lattice makes of the ideal receiver's slots (with
// the phase known and, as the receiver has it, unknown) and what the whole sequence decoder makes
// of an exact baseband of the tone with the exact levels and dot length: how much of the gap to
// the ideal is the lattice, the decoder's own timing and levels, and the rest of the receiver.
//
// --diagnose-track adds the automatic receiver told, one at a time, the true tone, the true dot
// length and the true signal and noise levels in place of its own estimates, then all three:
// how much of its gap to the ideal each estimate costs (through a fade the level told is the
// unfaded one, so that column is left out there).
//
// The receiver takes its text from its sequence decoder, as it does by default; --hard takes it
// from the key decisions instead.
//
//   build/dev/bench/limit [--seeds N] [--quick] [--show] [--hard] [--prior] [--by-text] [--diagnose] [--diagnose-track]
#include <CLI/CLI.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "autorx/engine.h"
#include "autorx/soft_decoder.h"
#include "cer_text.h"
#include "decoder/morse_table.h"
#include "signal/cw_synth.h"

namespace {

using namespace twincw;

bool g_show = false;
bool g_hard = false;  // the receiver's key decisions in place of its sequence decoder
bool g_prior = false;  // the word prior on
bool g_byText = false;  // the automatic receiver's copy of each text apart too

const char* const kQso = "R TNX FER CALL UR RST 579 579 NAME IS JOHN QTH NR BERLIN HW CPY";
const char* const kContest = "TU DL1ABC 5NN 014 TU OK2XYZ 5NN 015 TU G4KLM 5NN 016";

struct Score {
    double letters = 0.0, spaced = 0.0, sentLetters = 0.0, sentSpaced = 0.0;
    void add(const std::string& sent, const std::string& copy) {
        const std::string s = bench::singleSpaced(sent);
        sentLetters += static_cast<double>(bench::lettersOf(s).size());
        sentSpaced += static_cast<double>(s.size());
        letters += static_cast<double>(bench::bestStretchDistance(bench::lettersOf(s), bench::lettersOf(copy)));
        spaced += static_cast<double>(bench::bestStretchDistance(s, bench::singleSpaced(copy)));
    }
    void add(const Score& o) {
        letters += o.letters;
        spaced += o.spaced;
        sentLetters += o.sentLetters;
        sentSpaced += o.sentSpaced;
    }
};

constexpr int kToldRuns = 4;  // tone, dot, levels, all three

struct Cell {
    Score ideal, ours, coherent, incoherent, exact;
    std::array<Score, 3> oursByText;  // the QSO, the contest run, the groups
    std::array<Score, kToldRuns> told;
};

bool g_diagnoseTrack = false;

// The level of a fading station at `frame`, as the generator makes it (peak on the first frame).
double fading(const signal::Station& s, std::int64_t frame, int rate) {
    if (s.fadeDb <= 0.0) return 1.0;
    const double cycles = static_cast<double>(frame) / (s.fadePeriodSeconds * rate);
    return std::pow(10.0, 0.5 * s.fadeDb * std::cos(2.0 * std::numbers::pi * (cycles - std::floor(cycles))) / 20.0);
}

// Slot decisions to text.
std::string slotsToText(const std::vector<bool>& slots) {
    std::string text, code;
    const auto endCharacter = [&] {
        if (code.empty()) return;
        const std::string_view c = decoder::morseLookupView(code, decoder::kLatin);
        if (c != code) text += c;
        code.clear();
    };
    std::size_t i = 0;
    while (i < slots.size()) {
        std::size_t j = i;
        while (j < slots.size() && slots[j] == slots[i]) ++j;
        const std::size_t run = j - i;
        if (slots[i]) {
            code += run <= 2 ? '.' : '-';
        } else if (run >= 2) {
            endCharacter();
            if (run >= 5 && !text.empty()) text += ' ';
        }
        i = j;
    }
    endCharacter();
    return text;
}

struct Written final : autorx::SlotText {
    std::string text;
    void character(std::string_view c, std::string_view, bool wordGap) override {
        if (wordGap && !text.empty()) text += ' ';
        text += c;
    }
    void silence(int) override {}
};

bool g_diagnose = false;  // the sequence decoder on the ideal receiver's slots too
std::string g_coherentLattice, g_incoherentLattice, g_exactBaseband;

struct Lines final : autorx::TrackSink {
    std::string text;
    void key(int, bool, std::int64_t) override {}
    void line(int, std::string_view) override {}
    void finished(int, std::string_view l) override { text += std::string(l) + " "; }
    void alphabet(int, bool) override {}
};

// The receiver's sequence decoder fed an exact baseband (hops of 64 frames at the known tone)
// with the exact levels and dot length: what its timing, levels and lattice lose without the rest.
std::string exactBaseband(const signal::CwSynth& synth, const std::vector<std::int16_t>& audio) {
    const signal::Station& s = synth.config().stations.front();
    const int rate = synth.config().sampleRate;
    constexpr int kHop = 64;
    const double dot = s.dotSeconds * rate / kHop;
    const int length = static_cast<int>(std::lround(dot));
    const double sigma = synth.noiseSigma();
    Lines lines;
    autorx::SoftDecoder decoder;
    decoder.start(lines, 1, 10.0, 100);
    const std::int64_t hops = static_cast<std::int64_t>(audio.size() / 2) / kHop;
    for (std::int64_t h = 0; h < hops; ++h) {
        std::complex<double> z{};
        for (int i = 0; i < kHop; ++i) {
            const std::int64_t n = h * kHop + i;
            double cycles = s.frequencyHz * static_cast<double>(n) / rate;
            cycles -= std::floor(cycles);
            const double a = -2.0 * std::numbers::pi * cycles;
            z += audio[static_cast<std::size_t>(2 * n)] / 32767.0 * std::complex<double>(std::cos(a), std::sin(a));
        }
        const double level = 0.5 * kHop * s.amplitude * fading(s, h * kHop, rate);
        autorx::SoftLevels levels;
        levels.dot = dot;
        levels.dotKnown = true;
        levels.noise = kHop * sigma * sigma / length;
        levels.signal = level * level;
        decoder.hop(z, h, levels);
    }
    decoder.finish();
    return lines.text;
}

// The ideal receiver's copy of the first station in `audio`.
std::string idealCopy(const signal::CwSynth& synth, const std::vector<std::int16_t>& audio) {
    const signal::Station& s = synth.config().stations.front();
    const int rate = synth.config().sampleRate;
    const auto& pulses = synth.keying(0);
    if (pulses.empty()) return {};
    const double dot = s.dotSeconds * rate;
    const std::int64_t first = pulses.front().start;
    const std::int64_t last = pulses.back().end + static_cast<std::int64_t>(7.0 * dot);
    const std::int64_t frames = static_cast<std::int64_t>(audio.size() / 2);
    std::vector<bool> slots;
    autorx::SlotLattice coherent, incoherent;
    Written coherentText, incoherentText;
    const double sigma = synth.noiseSigma();
    for (int k = -20;; ++k) {
        const std::int64_t a = first + static_cast<std::int64_t>(std::llround(k * dot));
        const std::int64_t b = std::min<std::int64_t>(first + std::llround((k + 1) * dot), frames);
        if (a >= last || b <= a) break;
        if (a < 0) continue;
        double sum = 0.0, quadrature = 0.0, full = 0.0, energy = 0.0;
        for (std::int64_t n = a; n < b; ++n) {
            double cycles = s.frequencyHz * static_cast<double>(n) / rate;
            cycles -= std::floor(cycles);
            const double r = std::sin(2.0 * std::numbers::pi * cycles);
            const double x = audio[static_cast<std::size_t>(2 * n)] / 32767.0;
            sum += x * r;
            quadrature += x * std::cos(2.0 * std::numbers::pi * cycles);
            full += s.amplitude * fading(s, n, rate) * r * r;
            energy += r * r;
        }
        if (k >= 0) slots.push_back(sum > 0.5 * full);
        if (g_diagnose && sigma > 0.0) {
            // Log-likelihood ratios of key down: known phase, and unknown phase (as the receiver has it).
            const double var = sigma * sigma * energy;
            coherent.push(full / var * (sum - 0.5 * full), true, coherentText);
            const double m = std::hypot(sum, quadrature);
            const double x = full * m / var;
            const double logI0 =
                x < 30.0 ? std::log(std::cyl_bessel_i(0.0, x)) : x - 0.5 * std::log(2.0 * std::numbers::pi * x);
            incoherent.push(logI0 - 0.5 * full * full / var, true, incoherentText);
        }
    }
    coherent.flush(coherentText);
    incoherent.flush(incoherentText);
    g_coherentLattice = coherentText.text;
    g_incoherentLattice = incoherentText.text;
    if (g_diagnose) g_exactBaseband = exactBaseband(synth, audio);
    return slotsToText(slots);
}

std::string engineCopy(const std::vector<std::int16_t>& audio, double hz, const autorx::Told& told = {}) {
    autorx::Config ac;
    ac.told = told;
    ac.latin = true;
    ac.dropSeconds = 60.0;
    ac.softDecoder = !g_hard;
    ac.wordPrior = g_prior;
    autorx::Engine engine(ac);
    std::map<int, double> frequencies;
    std::string copy;
    engine.onSignalFound.bind([&](const autorx::SignalInfo& info) { frequencies[info.id] = info.frequencyHz; });
    engine.onFinishedLine.bind([&](int id, std::string_view line) {
        double f = frequencies[id];
        for (const auto& i : engine.signals())
            if (i.id == id) f = i.frequencyHz;
        if (std::abs(f - hz) < 50.0) copy += std::string(line) + " ";
    });
    engine.process(audio);
    engine.flush();
    return copy;
}

struct Condition {
    double wpm = 20.0;
    double fadeDb = 0.0;
};

Cell cell(double snrDb, const Condition& c, int seeds) {
    Cell total;
    for (int seed = 1; seed <= seeds; ++seed) {
        for (int kind = 0; kind < 3; ++kind) {
            const auto n = static_cast<std::uint64_t>(seed * 3 + kind);
            std::mt19937 rng(static_cast<unsigned>(n * 7919));
            std::string text = kind == 0 ? kQso : kind == 1 ? kContest : bench::fiveCharacterGroups(rng, 10);
            signal::SynthConfig config;
            signal::Station s;
            s.text = text;
            s.frequencyHz = 400.0 + 10.0 * static_cast<double>(rng() % 221);
            s.dotSeconds = signal::dotSecondsFromWpm(c.wpm);
            s.amplitude = 0.1;
            s.fadeDb = c.fadeDb;
            s.fadePeriodSeconds = 8.0;
            config.stations = {s};
            config.snrDb = snrDb;
            config.leadSeconds = 2.0;
            config.tailSeconds = 2.0;
            config.seed = n;
            signal::CwSynth synth(config);
            const std::vector<std::int16_t> audio = synth.renderAll();
            const std::string ideal = idealCopy(synth, audio);
            const std::string ours = engineCopy(audio, s.frequencyHz);
            if (g_show)
                std::printf("  %4.0f Hz %+.0f dB sent: %s\n        ideal: %s\n         ours: %s\n", s.frequencyHz,
                            snrDb, text.c_str(), ideal.c_str(), ours.c_str());
            if (g_show && g_diagnose)
                std::printf("     coherent: %s\n   incoherent: %s\n        exact: %s\n", g_coherentLattice.c_str(),
                            g_incoherentLattice.c_str(), g_exactBaseband.c_str());
            total.ideal.add(text, ideal);
            total.coherent.add(text, g_coherentLattice);
            total.incoherent.add(text, g_incoherentLattice);
            total.exact.add(text, g_exactBaseband);
            total.ours.add(text, ours);
            total.oursByText[static_cast<std::size_t>(kind)].add(text, ours);
            if (g_diagnoseTrack) {
                autorx::Told truth;
                truth.frequencyHz = s.frequencyHz;
                truth.dotSeconds = s.dotSeconds;
                truth.amplitude = c.fadeDb > 0.0 ? 0.0 : s.amplitude;
                truth.noiseSigma = c.fadeDb > 0.0 ? 0.0 : synth.noiseSigma();
                std::array<autorx::Told, kToldRuns> runs{};
                runs[0].frequencyHz = truth.frequencyHz;
                runs[1].dotSeconds = truth.dotSeconds;
                runs[2].amplitude = truth.amplitude;
                runs[2].noiseSigma = truth.noiseSigma;
                runs[3] = truth;
                for (int r = 0; r < kToldRuns; ++r) {
                    if (r == 2 && c.fadeDb > 0.0) continue;
                    const std::string copy = engineCopy(audio, s.frequencyHz, runs[static_cast<std::size_t>(r)]);
                    total.told[static_cast<std::size_t>(r)].add(text, copy);
                    if (g_show) std::printf("       told %d: %s\n", r, copy.c_str());
                }
            }
        }
    }
    return total;
}

std::string pair(const Score& s) {
    if (s.sentLetters == 0.0) return "-";
    return bench::percentText(s.letters, s.sentLetters) + " / " + bench::percentText(s.spaced, s.sentSpaced);
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    int seeds = 4;
    CLI::App app{"limit: the automatic receiver's error rate below the noise beside an ideal receiver's"};
    app.add_flag("--show", g_show, "Print every transmission and both copies");
    app.add_flag("--quick", quick, "A short run (a few cells, one seed)");
    app.add_flag("--hard", g_hard, "The receiver on its key decisions (default: its sequence decoder)");
    app.add_flag("--prior", g_prior, "The receiver with its word prior");
    app.add_flag("--by-text", g_byText, "Three more columns: the automatic receiver on the QSO, contest and groups");
    app.add_flag("--diagnose", g_diagnose,
                 "Two more columns: the sequence decoder on the ideal receiver's slots, known and unknown phase");
    app.add_flag("--diagnose-track", g_diagnoseTrack,
                 "Four more columns: the receiver told the true tone, dot length, levels, and all three");
    app.add_option("--seeds", seeds, "Seeds per text and cell (three texts each)")->check(CLI::Range(1, 100));
    CLI11_PARSE(app, argc, argv);
    std::vector<double> snrs = {0, -3, -6, -7, -8, -9, -10, -11, -12};
    if (quick) {
        if (app.count("--seeds") == 0) seeds = 1;
        snrs = {-6, -9, -10};
    }
    std::printf("20 WPM on a tone the receiver is not told, %d transmissions per cell%s%s; letters / with spaces\n\n",
                3 * seeds, g_hard ? ", key decisions" : ", sequence decoder", g_prior ? ", word prior on" : "");
    std::string more =
        g_diagnose ? " ideal slots, sequence decoder: phase known | unknown | on an exact baseband |" : "";
    std::string moreRule = g_diagnose ? "---|---|---|" : "";
    if (g_byText) {
        more += " QSO | contest | groups |";
        moreRule += "---|---|---|";
    }
    const auto byText = [](const Cell& c) {
        if (g_byText)
            std::printf(" %s | %s | %s |", pair(c.oursByText[0]).c_str(), pair(c.oursByText[1]).c_str(),
                        pair(c.oursByText[2]).c_str());
    };
    const char* const toldHead = g_diagnoseTrack ? " told tone | told dot | told levels | told all |" : "";
    const char* const toldRule = g_diagnoseTrack ? "---|---|---|---|" : "";
    const auto toldColumns = [](const Cell& c) {
        if (!g_diagnoseTrack) return;
        for (const Score& s : c.told) std::printf(" %s |", pair(s).c_str());
    };
    std::printf("| SNR in 2500 Hz | ideal receiver | automatic receiver |%s%s\n|---|---|---|%s%s\n", more.c_str(),
                toldHead, moreRule.c_str(), toldRule);
    for (const double snr : snrs) {
        const Cell c = cell(snr, {}, seeds);
        std::printf("| %+.0f dB | %s | %s |", snr, pair(c.ideal).c_str(), pair(c.ours).c_str());
        if (g_diagnose)
            std::printf(" %s | %s | %s |", pair(c.coherent).c_str(), pair(c.incoherent).c_str(), pair(c.exact).c_str());
        byText(c);
        toldColumns(c);
        std::printf("\n");
        std::fflush(stdout);
    }
    struct Row {
        const char* name;
        double snrDb;
        Condition condition;
    };
    const std::vector<Row> rows = quick
                                      ? std::vector<Row>{{"35 WPM", -6.0, {35.0, 0.0}},
                                                         {"20 WPM, fading 0 to -10 dB, 8 s period", -5.0, {20.0, 10.0}}}
                                      : std::vector<Row>{
                                            {"12 WPM", -9.0, {12.0, 0.0}},
                                            {"12 WPM", -12.0, {12.0, 0.0}},
                                            {"35 WPM", -3.0, {35.0, 0.0}},
                                            {"35 WPM", -6.0, {35.0, 0.0}},
                                            {"45 WPM", -3.0, {45.0, 0.0}},
                                            {"45 WPM", -6.0, {45.0, 0.0}},
                                            // +-5 dB around -5 dB: from 0 dB down to -10 dB
                                            {"20 WPM, fading 0 to -10 dB, 8 s period", -5.0, {20.0, 10.0}},
                                        };
    std::printf("\n| condition | SNR | ideal receiver | automatic receiver |%s%s\n|---|---|---|---|%s%s\n",
                more.c_str(), toldHead, moreRule.c_str(), toldRule);
    for (const Row& row : rows) {
        const Cell c = cell(row.snrDb, row.condition, seeds);
        std::printf("| %s | %+.0f dB | %s | %s |", row.name, row.snrDb, pair(c.ideal).c_str(), pair(c.ours).c_str());
        if (g_diagnose)
            std::printf(" %s | %s | %s |", pair(c.coherent).c_str(), pair(c.incoherent).c_str(), pair(c.exact).c_str());
        byText(c);
        toldColumns(c);
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
