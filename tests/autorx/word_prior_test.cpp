// The word prior: what it takes a word for, that it chooses only among the readings it is given
// and never against a clear margin of the audio, and, through the receiver, that it breaks a
// near-tie of the key decisions toward the likely word and leaves a clearly sent word as sent.
#include "autorx/word_prior.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "autorx/engine.h"
#include "core/cp1251.h"
#include "recorder.h"
#include "signal/morse_text.h"
#include "support/alloc_guard.h"

namespace twincw::autorx {
namespace {

// A word of one alphabet (UTF-8) as the text stage keeps it.
std::vector<CharacterCode> codes(const std::string& utf8) {
    std::vector<CharacterCode> word;
    for (const char c : utf8ToCp1251(utf8)) {
        const std::string_view code = signal::morseCodeFor(c);
        auto entry = static_cast<CharacterCode>(code.size() << 9);
        for (std::size_t i = 0; i < code.size(); ++i)
            if (code[i] == '-') entry = static_cast<CharacterCode>(entry | (1u << i));
        word.push_back(entry);
    }
    return word;
}

TEST(WordPrior, TellsWhatAWordIs) {
    using Kind = WordPrior::Kind;
    const struct {
        const char* text;
        bool latin;
        Kind kind;
    } cases[] = {
        {"5NN", true, Kind::Known},      {"TU", true, Kind::Known},       {"QRZ", true, Kind::Known},
        {"73", true, Kind::Known},       {"NAME", true, Kind::Known},     {"ДА", false, Kind::Known},
        {"DL1ABC", true, Kind::Call},    {"9A1A", true, Kind::Call},      {"EA8/DL1ABC/P", true, Kind::Call},
        {"K1ABC/QRP", true, Kind::Call}, {"G3XYZ/MM", true, Kind::Call},  {"014", true, Kind::Number},
        {"01T", true, Kind::Number},     {"5NT", true, Kind::None},  // more cut than sent as digits
        {"XQZJ", true, Kind::Letters},   {"ДОМА", false, Kind::Letters},  {"DL1AB?", true, Kind::None},
        {"QRP5W", true, Kind::None},  // Q-code glued to a number
        {"TU5NN", true, Kind::None},     {"DEK1ABC", true, Kind::None},  // words run into a call
        {"5NI", true, Kind::None},       {"DL1ABC/PP", true, Kind::None}, {"", true, Kind::None},
    };
    for (const auto& c : cases) EXPECT_EQ(WordPrior::kindOf(utf8ToCp1251(c.text), c.latin), c.kind) << c.text;
}

TEST(WordPrior, BreaksNearTiesOnlyWithinItsBound) {
    const WordPrior prior(0.3);
    const struct {
        const char* first;  // the audio's favourite, cost 0
        const char* second;
        double secondCost;
        bool secondChosen;
    } cases[] = {
        {"5NT", "5NN", 0.25, true},  // the exchange over a garbled one
        {"5NT", "5NN", 0.35, false},  // ... not against more than the bound
        {"5N9", "5NN", 0.1, true},  // the exchange over a number ...
        {"5N9", "5NN", 0.2, false},  // ... not against more than the difference of their pulls
        {"QRD", "QRS", 0.25, true},  // a Q-code over no word
        {"QRD", "QRS", 0.35, false},  // a clearly sent garbled word stays
        {"DLIABC", "DL1ABC", 0.1, true},  // a call over letters
        {"K9XQZ", "TEST", 0.35, false},  // a clearly sent unlisted call is not made a known word
        {"K9XQZ", "K9XQL", 0.01, false},  // every call pulls the same: the audio decides
        {"DL1ABF", "DL1ABC", 0.01, false},
        {"XJQVZ", "ABOUT", 0.01, true},  // letters that read as English over random ones
    };
    for (const auto& c : cases) {
        const std::vector<CharacterCode> a = codes(c.first), b = codes(c.second);
        const WordCandidate candidates[] = {{a, 0.0}, {b, c.secondCost}};
        EXPECT_EQ(prior.choose(candidates, true), c.secondChosen ? 1u : 0u) << c.first << " / " << c.second;
    }
    EXPECT_EQ(prior.choose({}, true), 0u);
}

// Whatever the readings, the one chosen is one of them, and no more than the bound behind the
// audio's favourite.
TEST(WordPrior, ChoosesAmongTheGivenWithinTheBound) {
    const std::vector<std::string> words = {"5NN", "5NT", "TU", "DL1ABC", "DL1ABF", "QRS", "QRD", "XQZJ",
                                            "014", "E",   "EE", "NAME",   "NAZ",    "K",   "73",  "CQ"};
    std::mt19937 rng(7);
    const WordPrior prior(0.3);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::vector<CharacterCode>> chosenWords;
        std::vector<WordCandidate> candidates;
        const std::size_t n = 1 + rng() % 8;
        for (std::size_t i = 0; i < n; ++i) chosenWords.push_back(codes(words[rng() % words.size()]));
        double least = 1e9;
        for (std::size_t i = 0; i < n; ++i) {
            const double cost = 0.05 * static_cast<double>(rng() % 12);
            candidates.push_back({chosenWords[i], cost});
            least = std::min(least, cost);
        }
        const std::size_t chosen = prior.choose(candidates, true);
        ASSERT_LT(chosen, n);
        EXPECT_LE(candidates[chosen].cost, least + prior.bound());
    }
}

// A tone keyed by hand: '.' and '-' are marks of 1 and 3 dots, a number in brackets after one
// sets its length; ' ' is a gap of 3 dots between characters and '/' one of 7 between words.
// 20 wpm at 700 Hz, 10 dB over the noise in 2500 Hz, stereo as the receiver takes it.
std::vector<std::int16_t> keyed(const std::string& pattern) {
    constexpr int kRate = kSampleRate;
    constexpr double kDot = 0.06, kHz = 700.0, kAmplitude = 0.1 * 32767.0, kRamp = 0.004;
    std::vector<double> level;  // per frame, 0..1
    const auto run = [&](double dots, bool down) {
        const auto frames = static_cast<std::size_t>(std::lround(dots * kDot * kRate));
        level.insert(level.end(), frames, down ? 1.0 : 0.0);
    };
    run(1.0 / kDot, false);  // a second of silence before
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == ' ' || c == '/') {
            run(c == ' ' ? 2.0 : 6.0, false);  // with the gap of 1 after the last element
            continue;
        }
        double dots = c == '-' ? 3.0 : 1.0;
        if (i + 1 < pattern.size() && pattern[i + 1] == '[') {
            const std::size_t end = pattern.find(']', i);
            dots = std::stod(pattern.substr(i + 2, end - i - 2));
            i = end;
        }
        run(dots, true);
        run(1.0, false);
    }
    run(2.0 / kDot, false);
    std::mt19937 rng(3);
    // Tone power a^2/2 over the noise in 2500 Hz of a band of kRate/2.
    const double sigma = std::sqrt(0.5 * kAmplitude * kAmplitude / 10.0 * (kRate / 2.0) / 2500.0);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<std::int16_t> audio;
    audio.reserve(2 * level.size());
    double envelope = 0.0;
    const double step = 1.0 / (kRamp * kRate);
    for (std::size_t n = 0; n < level.size(); ++n) {
        envelope = level[n] > envelope ? std::min(level[n], envelope + step) : std::max(level[n], envelope - step);
        const double x =
            kAmplitude * envelope * std::sin(2.0 * std::numbers::pi * kHz * static_cast<double>(n) / kRate) +
            noise(rng);
        const auto s = static_cast<std::int16_t>(std::clamp(std::lround(x), -32767L, 32767L));
        audio.push_back(s);
        audio.push_back(s);
    }
    return audio;
}

std::string copy(const std::vector<std::int16_t>& audio, bool prior) {
    Config c;
    c.latin = true;
    c.wordPrior = prior;
    c.softDecoder = false;  // the prior breaks the key decisions' near-ties
    Engine engine(c);
    test::Recorder r(engine);
    engine.process(audio);
    engine.flush();
    return r.found.size() == 1 ? r.text[r.found.front().id] : "(" + std::to_string(r.found.size()) + " signals)";
}

// "CQ CQ DE" first, so the receiver has the dot length, then a word with one element off.
TEST(WordPrior, ThroughTheReceiverBreaksOnlyNearTies) {
    const std::string lead = "-.-. --.- / -.-. --.- / -.. . / ";
    const struct {
        const char* word;
        const char* without;
        const char* with;
    } cases[] = {
        {"..... -. -[1.75].", "5NI", "5NN"},  // a short dash: near the boundary, the exchange
        {"--.- .-. -[2.2]..", "QRD", "QRS"},  // a short dash read as one: the Q-code after all
        {"--.- .-. -[2.8]..", "QRD", "QRD"},  // a dash clearly sent: the word stays garbled
        {"-.. .-.. .---- .- -... -[2.2].-.", "DL1ABC", "DL1ABC"},  // call against call: the audio's
    };
    for (const auto& c : cases) {
        const auto audio = keyed(lead + c.word + " / -.-");
        EXPECT_EQ(copy(audio, false), std::string("CQ CQ DE ") + c.without + " K") << c.word;
        EXPECT_EQ(copy(audio, true), std::string("CQ CQ DE ") + c.with + " K") << c.word;
    }
}

TEST(WordPrior, ReceiverAllocatesNothingWithIt) {
    const auto audio = test::render(
        {test::station("CQ TEST DL1ABC 5NN 014 TU", 900.0, 22.0), test::station("QRZ DE OK2XYZ K", 1600.0, 18.0)}, -6.0,
        5);
    Config c;
    c.latin = true;
    c.wordPrior = true;
    Engine engine(c);
    std::size_t lines = 0;
    engine.onFinishedLine.bind([&](int, std::string_view) { ++lines; });
    const std::size_t half = audio.size() / 2 & ~std::size_t{1};
    engine.process(std::span(audio).first(half));
    ::twincw::test::NoAllocScope scope;
    engine.process(std::span(audio).subspan(half));
    engine.flush();
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_GT(lines, 0u);
}

}  // namespace
}  // namespace twincw::autorx
