#include "autorx/engine.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "core/cp1251.h"
#include "recorder.h"
#include "support/alloc_guard.h"

namespace twincw::autorx {
namespace {

using test::received;
using test::Recorder;
using test::render;
using test::station;

constexpr const char* kText = "CQ CQ DE DL1ABC DL1ABC PSE K";

Config latin() {
    Config c;
    c.latin = true;
    return c;
}

struct Untold {
    double hz;
    double wpm;
    double snrDb;
};

class FindsUntoldTone : public ::testing::TestWithParam<Untold> {};

// The receiver is told neither tone nor speed; it copies the text word for word. The speed is
// known when the signal is announced: it is learned with the levels, before the copy starts.
TEST_P(FindsUntoldTone, CopiesTextAtItsToneAndSpeed) {
    const Untold u = GetParam();
    Engine engine(latin());
    Recorder r(engine);
    engine.process(render({station(kText, u.hz, u.wpm)}, u.snrDb));
    engine.flush();
    ASSERT_EQ(r.found.size(), 1u);
    EXPECT_NEAR(r.found.front().wpm, u.wpm, 0.15 * u.wpm);
    const SignalInfo s = engine.signals().front();
    EXPECT_NEAR(s.frequencyHz, u.hz, 5.0);
    EXPECT_NEAR(s.wpm, u.wpm, 0.1 * u.wpm);
    EXPECT_EQ(r.text[s.id], kText);
}

INSTANTIATE_TEST_SUITE_P(Tones, FindsUntoldTone,
                         ::testing::Values(Untold{450.0, 20.0, 6.0}, Untold{700.0, 28.0, 0.0},
                                           Untold{1333.0, 14.0, 0.0}, Untold{2640.0, 40.0, 10.0},
                                           Untold{1000.0, 20.0, -4.0}));

// A weak sender, slow or fast: its first words come out, at a speed fitted from its own marks.
// (A weak slow sender's marks, broken into pieces by the noise, once fitted a fast dot and its
// first CQs read as strings of T and E.)
struct Weak {
    double wpm;
    double snrDb;
    std::uint64_t seed;
};
void PrintTo(const Weak& w, std::ostream* os) { *os << w.wpm << " WPM, " << w.snrDb << " dB, seed " << w.seed; }

class CopiesAWeakSender : public ::testing::TestWithParam<Weak> {};

TEST_P(CopiesAWeakSender, FromItsFirstWords) {
    const Weak w = GetParam();
    Recorder r = received(latin(), render({station(kText, 900.0, w.wpm)}, w.snrDb, w.seed));
    ASSERT_FALSE(r.found.empty());
    const SignalInfo& s = r.found.front();
    EXPECT_NEAR(s.wpm, w.wpm, 0.15 * w.wpm);
    EXPECT_EQ(r.text[s.id].rfind("CQ CQ DE ", 0), 0u) << r.text[s.id];
}

INSTANTIATE_TEST_SUITE_P(Seeds, CopiesAWeakSender,
                         ::testing::Values(Weak{12.0, -9.0, 5}, Weak{12.0, -10.0, 3}, Weak{12.0, -10.0, 5},
                                           Weak{12.0, -11.0, 5}, Weak{35.0, -6.0, 1}, Weak{35.0, -6.0, 2},
                                           Weak{45.0, -5.0, 1}));

// Far below the noise at 20 WPM: each refit of a weak start's dot on pieces of marks, on an
// integrator shorter than the last, once ran the dot down to 50 wpm, and the whole transmission
// was lost.
TEST(AutoRx, AWeakStartsDotDoesNotRunDownOnPiecesOfMarks) {
    Recorder r = received(latin(), render({station(kText, 900.0, 20.0)}, -12.0, 3));
    ASSERT_FALSE(r.found.empty());
    const std::string& text = r.text[r.found.front().id];
    EXPECT_NE(text.find("DL1ABC"), std::string::npos) << text;
}

// 40 s of noise alone: no signal found and no line, with the key decisions and with the
// sequence decoder.
TEST(AutoRx, PrintsNothingFromNoise) {
    signal::SynthConfig c;
    c.stations = {station("", 700.0, 20.0)};
    c.snrDb = 0.0;
    c.leadSeconds = 40.0;
    c.seed = 7;
    const auto audio = signal::CwSynth(c).renderAll();
    for (const bool soft : {false, true}) {
        SCOPED_TRACE(soft ? "sequence decoder" : "key decisions");
        Config config = latin();
        config.softDecoder = soft;
        Recorder r = received(config, audio);
        EXPECT_TRUE(r.found.empty());
        EXPECT_EQ(r.lines, 0);
    }
}

// One sender after another on the same tone, the second twice as fast or half as fast.
TEST(AutoRx, FollowsAChangeOfSpeed) {
    for (const auto& [first, second] : {std::pair{16.0, 32.0}, std::pair{34.0, 15.0}}) {
        signal::Station a = station("VVV DE OK1AB OK1AB TEST TEST", 900.0, first);
        signal::Station b = station("QRZ DE W1XYZ W1XYZ K", 900.0, second);
        signal::SynthConfig probe;
        probe.stations = {a};
        b.startSeconds = static_cast<double>(signal::CwSynth(probe).keying(0).back().end) / kSampleRate + 1.5;
        Engine engine(latin());
        Recorder r(engine);
        engine.process(render({a, b}, 3.0));
        engine.flush();
        ASSERT_EQ(r.found.size(), 1u) << first << " -> " << second;
        EXPECT_NEAR(engine.signals().front().wpm, second, 0.1 * second);
        // Once the new dot length is known the line since the change is decoded again.
        EXPECT_EQ(r.text[r.found.front().id], "VVV DE OK1AB OK1AB TEST TEST QRZ DE W1XYZ W1XYZ K")
            << first << " -> " << second;
    }
}

// The second sender answers after a pause that may be shorter than the first one's line end
// (the line then goes on over the change) or about as long: the text on both sides of the
// change is kept, with the word space between, whether the track finds the new sender from its
// marks or its dot length follows on the latest marks alone.
TEST(AutoRx, KeepsBothSidesOfAChangeOfSpeed) {
    struct Case {
        double first, second, pauseSeconds;
    };
    for (const Case c : {Case{16.0, 32.0, 0.3}, Case{12.0, 24.0, 0.5}, Case{34.0, 15.0, 0.3}, Case{25.0, 14.0, 0.5},
                         Case{20.0, 30.0, 0.8}}) {
        signal::Station a = station("VVV DE OK1AB OK1AB TEST TEST", 900.0, c.first);
        signal::Station b = station("QRZ DE W1XYZ W1XYZ K", 900.0, c.second);
        signal::SynthConfig probe;
        probe.stations = {a};
        b.startSeconds =
            static_cast<double>(signal::CwSynth(probe).keying(0).back().end) / kSampleRate + c.pauseSeconds;
        Recorder r = received(latin(), render({a, b}, 3.0));
        ASSERT_EQ(r.found.size(), 1u) << c.first << " -> " << c.second << ", " << c.pauseSeconds << " s";
        EXPECT_EQ(r.text[r.found.front().id], "VVV DE OK1AB OK1AB TEST TEST QRZ DE W1XYZ W1XYZ K")
            << c.first << " -> " << c.second << ", " << c.pauseSeconds << " s";
    }
}

// Flutter breaks a weak signal's marks into pieces: short marks, but not a faster sender, so
// the dot length the track measures stays the sender's all through the transmission.
TEST(AutoRx, FlutterDoesNotShortenTheDot) {
    struct Case {
        double flutterHz;
        std::uint64_t seed;
    };
    for (const Case c : {Case{9.0, 1}, Case{9.0, 3}, Case{15.0, 4}, Case{18.0, 5}}) {
        signal::Station s = station("TU DL1ABC 5NN 014 TU OK2XYZ 5NN 015 TU G4KLM 5NN 016", 900.0, 20.0);
        s.flutterDepth = 0.5;
        s.flutterHz = c.flutterHz;
        const auto audio = render({s}, -4.0, c.seed);
        Engine engine(latin());
        double fastest = 0.0;
        constexpr std::size_t kBlock = 4096;
        for (std::size_t at = 0; at < audio.size(); at += kBlock) {
            engine.process(std::span(audio).subspan(at, std::min(kBlock, audio.size() - at)));
            for (const SignalInfo& info : engine.signals())
                if (std::abs(info.frequencyHz - 900.0) < 30.0) fastest = std::max(fastest, info.wpm);
        }
        EXPECT_GT(fastest, 0.0) << c.flutterHz << " Hz, seed " << c.seed;
        EXPECT_LT(fastest, 26.0) << c.flutterHz << " Hz, seed " << c.seed;
    }
}

TEST(AutoRx, FollowsDrift) {
    signal::Station s = station("THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 73 73", 1200.0, 22.0);
    s.driftHzPerSecond = 0.4;  // about 11 Hz over the transmission
    Engine engine(latin());
    Recorder r(engine);
    const auto audio = render({s}, 0.0);
    engine.process(audio);
    const double end = 1200.0 + 0.4 * static_cast<double>(audio.size() / 2) / kSampleRate;
    EXPECT_NEAR(engine.signals().front().frequencyHz, end, 3.0);
    engine.flush();
    EXPECT_EQ(r.text[r.found.front().id], "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 73 73");
}

// Close neighbours are both copied: 100 Hz apart even with one 10 dB stronger, 60 Hz apart at
// about the same level.
TEST(AutoRx, CloseStationsStayApart) {
    struct Case {
        double apartHz;
        double levelDb;  // the second station over the first
    };
    for (const Case c : {Case{100.0, -3.0}, Case{100.0, 10.0}, Case{60.0, 0.0}, Case{60.0, -3.0}}) {
        Engine engine(latin());
        Recorder r(engine);
        const double amplitude = 0.05 * std::pow(10.0, c.levelDb / 20.0);
        engine.process(render({station("TEST DE SM5ABC SM5ABC", 1000.0, 24.0, 0.05),
                               station("CQ CQ DE G4XYZ K", 1000.0 + c.apartHz, 18.0, amplitude)},
                              6.0));
        engine.flush();
        ASSERT_EQ(r.found.size(), 2u) << c.apartHz << " Hz, " << c.levelDb << " dB";
        std::map<bool, std::string> byTone;  // upper?
        for (const SignalInfo& s : r.found) byTone[s.frequencyHz > 1000.0 + c.apartHz / 2] = r.text[s.id];
        EXPECT_EQ(byTone[false], "TEST DE SM5ABC SM5ABC") << c.apartHz << " Hz, " << c.levelDb << " dB";
        EXPECT_EQ(byTone[true], "CQ CQ DE G4XYZ K") << c.apartHz << " Hz, " << c.levelDb << " dB";
    }
}

// A band packed with 40 stations 60 Hz apart, more than the engine once held: every one is
// found and followed at once (their lobes fill the spectrum, so the floor comes from the valleys
// between them) and its call copied.
TEST(AutoRx, FollowsAPackedBandWhole) {
    std::vector<signal::Station> band;
    for (int i = 0; i < 40; ++i) {
        const std::string call = "DL" + std::to_string(i % 10) + static_cast<char>('A' + i / 10) + "X";
        band.push_back(station("CQ CQ CQ DE " + call + " " + call + " " + call + " K", 400.0 + 60.0 * i,
                               18.0 + (i * 7) % 9, 0.02));
        band.back().startSeconds = 0.1 * (i % 7);
    }
    Engine engine(latin());
    Recorder r(engine);
    const auto audio = render(band, 10.0);
    engine.process(audio);
    EXPECT_EQ(engine.signals().size(), band.size());
    engine.flush();
    for (const signal::Station& b : band) {
        const std::string call = b.text.substr(12, 5);
        const auto copy = std::find_if(r.found.begin(), r.found.end(), [&](const SignalInfo& s) {
            return std::abs(s.frequencyHz - b.frequencyHz) < 20.0;
        });
        ASSERT_NE(copy, r.found.end()) << b.frequencyHz;
        // Its call copied at least twice, enough to be spotted.
        const std::string& text = r.text[copy->id];
        const auto first = text.find(call);
        EXPECT_TRUE(first != std::string::npos && text.find(call, first + 1) != std::string::npos)
            << b.frequencyHz << ": " << text;
        // The band filling with stations all at once is no crash of static: once the rise has
        // lasted longer than one, the hops count in full again. What is lost is the start of the
        // first call, the first CQ at most (gone, or its two letters misread); the rest of the call
        // comes out whole.
        const auto cq = text.find("CQ CQ DE " + call);
        ASSERT_NE(cq, std::string::npos) << b.frequencyHz << ": " << text;
        EXPECT_LE(std::count_if(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cq),
                                [](char c) { return c != ' '; }),
                  2)
            << b.frequencyHz << ": " << text;
    }
}

// A small band: four stations at once, each at its own tone, speed and level.
TEST(AutoRx, DecodesABandOfStationsAtOnce) {
    const std::vector<signal::Station> band = {
        station("CQ TEST DE DL1ABC DL1ABC", 520.0, 18.0, 0.1), station("CQ CQ DE OK2XYZ K", 900.0, 30.0, 0.05),
        station("TEST UA3DEF UA3DEF", 1350.0, 24.0, 0.2), station("CQ DE W1AW W1AW K", 2400.0, 16.0, 0.07)};
    Config c = latin();
    Engine engine(c);
    Recorder r(engine);
    engine.process(render(band, 3.0));  // the first station at +3 dB, the others -3..+9 dB
    engine.flush();
    ASSERT_EQ(r.found.size(), band.size());
    for (const SignalInfo& s : r.found) {
        const auto sent = std::find_if(band.begin(), band.end(), [&](const signal::Station& b) {
            return std::abs(b.frequencyHz - s.frequencyHz) < 10.0;
        });
        ASSERT_NE(sent, band.end()) << s.frequencyHz;
        EXPECT_EQ(r.text[s.id], sent->text) << s.frequencyHz;
    }
}

// One letter that only Cyrillic has does not change the alphabet (and is left out of a Latin
// text); Russian words do, and the line is read again in Cyrillic.
TEST(AutoRx, CyrillicNeedsEvidence) {
    struct Case {
        const char* sent;  // UTF-8
        const char* copied;  // UTF-8
    };
    for (const Case c : {Case{"HELLO ЯNA CQ DE K1ABC", "HELLO NA CQ DE K1ABC"},
                         Case{"ЧАЩА ШУМ ЭХО ЮГ ЯМА ДОМ", "ЧАЩА ШУМ ЭХО ЮГ ЯМА ДОМ"}}) {
        Recorder r = received(latin(), render({station(c.sent, 800.0, 20.0)}, 6.0));
        ASSERT_EQ(r.found.size(), 1u);
        EXPECT_EQ(cp1251ToUtf8(r.text[r.found.front().id]), c.copied);
    }
}

// Each signal reads its own text: a Russian and an English station side by side keep their
// alphabets, whichever the receiver starts in, and no word mixes them; with the key decisions
// and with the sequence decoder (whose own characters decide, its line read again on a switch).
TEST(AutoRx, StationsSideBySideKeepTheirOwnAlphabets) {
    const char* const russian = "ВСЕМ ПРИВЕТ ДОРОГИЕ ДРУЗЬЯ РАБОТАЮ ИЗ ДОМА НА ПРОВОЛОЧНУЮ АНТЕННУ";
    const char* const english = "GOOD EVENING DEAR FRIENDS THE WEATHER HERE IS FINE AND SUNNY";
    const auto audio = render({station(russian, 800.0, 20.0), station(english, 1300.0, 22.0)}, 6.0);
    for (const bool soft : {false, true})
        for (const bool startLatin : {true, false}) {
            SCOPED_TRACE(std::string(soft ? "sequence decoder" : "key decisions") + ", start Latin " +
                         (startLatin ? "yes" : "no"));
            Config config;
            config.latin = startLatin;
            config.softDecoder = soft;
            Recorder r = received(config, audio);
            ASSERT_EQ(r.found.size(), 2u);
            for (const SignalInfo& s : r.found) {
                const bool isRussian = std::abs(s.frequencyHz - 800.0) < 30.0;
                EXPECT_EQ(cp1251ToUtf8(r.text[s.id]), isRussian ? russian : english);
            }
        }
}

// Farnsworth spacing (characters at 20 WPM, the gaps stretched to an overall 5, 8 or 12 WPM):
// words come out as words, and the long gaps do not end the line, with either decoder.
TEST(AutoRx, WordGapsFollowTheSendersOwnSpacing) {
    const char* const text = "CQ CQ DE DL1ABC DL1ABC PSE K";
    for (const bool soft : {false, true})
        for (const double farnsworthWpm : {5.0, 8.0, 12.0}) {
            SCOPED_TRACE(std::string(soft ? "sequence decoder" : "key decisions") + ", " +
                         std::to_string(farnsworthWpm) + " WPM overall");
            signal::Station s = station(text, 900.0, 20.0);
            s.farnsworthWpm = farnsworthWpm;
            Config config = latin();
            config.softDecoder = soft;
            Recorder r = received(config, render({s}, 6.0));
            ASSERT_EQ(r.found.size(), 1u);
            EXPECT_EQ(r.text[r.found.front().id], text);
            EXPECT_EQ(r.lines, 1);
        }
}

TEST(AutoRx, OutputDoesNotDependOnBlockLength) {
    const auto audio = render({station(kText, 650.0, 25.0), station("TEST K", 1900.0, 18.0)}, 0.0);
    std::string reference;
    for (const std::size_t block : {audio.size(), std::size_t{2 * 777}, std::size_t{2}}) {
        Engine engine(latin());
        Recorder r(engine);
        for (std::size_t i = 0; i < audio.size(); i += block)
            engine.process(std::span(audio).subspan(i, std::min(block, audio.size() - i)));
        engine.flush();
        std::string all = r.keys;
        for (const auto& [id, t] : r.text) all += std::to_string(id) + ":" + t + "\n";
        if (reference.empty()) reference = all;
        EXPECT_EQ(all, reference) << "block " << block;
    }
    EXPECT_NE(reference.find(kText), std::string::npos);
}

TEST(AutoRx, ResetStartsOver) {
    const auto audio = render({station(kText, 650.0, 25.0)}, 3.0);
    Engine engine(latin());
    Recorder r(engine);
    engine.process(audio);
    engine.flush();
    const std::string first = r.keys + r.text[1];
    engine.reset();
    EXPECT_TRUE(engine.signals().empty());
    r.keys.clear();
    r.text.clear();
    engine.process(audio);
    engine.flush();
    ASSERT_EQ(r.found.size(), 2u);
    EXPECT_EQ(r.keys + r.text[1], first);  // ids start at 1 again
}

TEST(AutoRx, DropsASignalAfterLongSilenceOnly) {
    Config c = latin();
    c.dropSeconds = 20.0;
    signal::Station a = station("CQ DE OK1AB K", 700.0, 20.0);
    signal::Station b = station("OK1AB DE W1XYZ K", 700.0, 20.0);
    b.startSeconds = 15.0;  // a pause of about 8 s: kept
    signal::SynthConfig sc;
    sc.stations = {a, b};
    sc.snrDb = 3.0;
    sc.tailSeconds = 30.0;  // then silence: dropped
    signal::CwSynth synth(sc);
    Engine engine(c);
    Recorder r(engine);
    engine.process(synth.renderAll());
    EXPECT_EQ(r.found.size(), 1u);
    EXPECT_EQ(r.lost.size(), 1u);
    EXPECT_EQ(r.text[1], "CQ DE OK1AB K OK1AB DE W1XYZ K");
}

TEST(AutoRx, SteadyStateAllocatesNothing) {
    const auto audio = render({station(kText, 1500.0, 20.0), station("TEST TEST", 600.0, 20.0)}, 0.0);
    Engine engine(latin());
    std::size_t events = 0;
    engine.onFinishedLine.bind([&](int, std::string_view) { ++events; });
    engine.onCurrentLine.bind([&](int, std::string_view) { ++events; });
    engine.onKey.bind([&](int, bool, std::int64_t) { ++events; });
    const std::size_t half = audio.size() / 2 & ~std::size_t{1};
    engine.process(std::span(audio).first(half));
    ASSERT_EQ(engine.signals().size(), 2u);
    ::twincw::test::NoAllocScope scope;
    engine.process(std::span(audio).subspan(half));
    engine.flush();
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_GT(events, 0u);
}

}  // namespace
}  // namespace twincw::autorx
