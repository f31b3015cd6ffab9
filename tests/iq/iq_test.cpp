// The wide-band skimmer on generated I/Q: a station on a channel boundary, a crowded span, and
// the raw formats read the same band the same way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "iq/decimator.h"
#include "iq/iq_readers.h"
#include "iq/wide_skimmer.h"
#include "signal/cw_synth.h"

namespace twincw::iq {
namespace {

// Feeds synthesised I/Q to the wide-band skimmer and checks the lines and spots against the
// stations put in; the decimator and the raw reader are also tested alone. band makes 16-bit
// frames, complexOf turns them into samples, and skim binds the callbacks, processes the samples
// block by block, flushes and returns what was heard. Station offsets are relative to kCentreHz,
// negative below it, while the skimmer reports absolute frequencies, so the checks add the centre.
constexpr double kCentreHz = 7'000'000;

struct Sent {
    std::string call;
    double offsetHz;
};

// One station per entry, each sending `text` (with %s for its call) at `wpm`, all at `snrDb`.
std::vector<std::int16_t> band(int rate, const std::vector<Sent>& sent, const std::string& text, double wpm,
                               double snrDb, double lead = 0.5) {
    signal::SynthConfig config;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        signal::Station st;
        std::string t = text;
        // Replaces the first %s until none is left: "CQ DE %s %s K" becomes "CQ DE W1AW W1AW K".
        // The search restarts at the beginning each time, so a call that itself contained %s would
        // never let it end.
        for (auto at = t.find("%s"); at != std::string::npos; at = t.find("%s")) t.replace(at, 2, sent[i].call);
        st.text = t;
        st.frequencyHz = sent[i].offsetHz;
        st.dotSeconds = signal::dotSecondsFromWpm(wpm);
        st.amplitude = 0.004;
        // Staggers the starts from 0 to 0.49 s; station 50 begins at 0 again.
        st.startSeconds = 0.01 * static_cast<double>(i % 50);
        st.jitter = 0.03;
        config.stations.push_back(st);
    }
    config.snrDb = snrDb;
    config.sampleRate = rate;
    config.iq = true;
    config.leadSeconds = lead;
    config.seed = 7;
    return signal::CwSynth(config).renderAll();
}

// Even values are I, odd values Q. Dividing a 16-bit value by 32768, a power of two, is exact in
// float, which lets the reader test compare whole vectors with ==.
std::vector<Sample> complexOf(const std::vector<std::int16_t>& frames) {
    std::vector<Sample> out(frames.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = Sample(frames[2 * i] / 32768.0F, frames[2 * i + 1] / 32768.0F);
    return out;
}

struct Heard {
    std::vector<skimmer::SkimmedLine> lines;
    // Owns the characters that the text views in lines point to once skim has returned; keep both
    // together, since a copied Heard would still view the original's strings.
    std::vector<std::string> texts;
    std::vector<skimmer::Spot> spots;
    std::size_t mostSignals = 0;
};

Heard skim(const std::vector<Sample>& samples, int rate, int workers, std::size_t piece = 5000) {
    WideSkimmerConfig config;
    config.rate = rate;
    config.centerHz = kCentreHz;
    config.workers = workers;
    WideSkimmer skimmer(config);
    Heard heard;
    skimmer.onLine.bind([&](const skimmer::SkimmedLine& l) {
        heard.lines.push_back(l);
        heard.texts.emplace_back(l.text);
    });
    skimmer.onSpot.bind([&](const skimmer::Spot& s) { heard.spots.push_back(s); });
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        skimmer.process(std::span<const Sample>(samples).subspan(at, std::min(piece, samples.size() - at)));
        // Sampled once per block, so a larger piece gives a coarser look at the peak.
        heard.mostSignals = std::max(heard.mostSignals, skimmer.signals().size());
    }
    skimmer.flush();
    // The text handed to the callback is a view, so a copy was kept. The views are set only now,
    // after flush has delivered the last lines: growing texts earlier would move its strings, and
    // short ones carry their characters with them. Returning heard moves the vector at most, which
    // leaves the strings in place.
    for (std::size_t i = 0; i < heard.lines.size(); ++i) heard.lines[i].text = heard.texts[i];
    return heard;
}

// Channels are 2 kHz apart from the centre, so their boundaries lie at odd kHz offsets.
TEST(WideSkimmer, StationOnAChannelBoundaryIsDecodedAndSpottedOnce) {
    // The first two lie exactly on a boundary, the others 30 Hz from one (5000 and -9000), where
    // both neighbouring channels can hear them.
    const std::vector<Sent> sent = {{"DL1ABC", 1000}, {"OK1XYZ", -3000}, {"G4AAA", 5030}, {"K1ZZ", -8970}};
    const int rate = 24000;
    const auto samples = complexOf(band(rate, sent, "CQ CQ DE %s %s K", 28, 10));
    std::vector<std::string> first;  // every line with its time and frequency
    for (const int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        // Split differently too: neither the threads nor the blocks may change the output.
        const Heard heard = skim(samples, rate, workers, workers == 1 ? 5000 : 777);
        std::vector<std::string> all;
        for (const auto& l : heard.lines)
            all.push_back(std::to_string(l.frame) + " " + std::to_string(l.toneHz) + " " + std::string(l.text));
        // The first run becomes the reference; the second must match it in frame, tone, text and
        // order.
        if (first.empty()) first = all;
        EXPECT_EQ(all, first);
        for (const Sent& s : sent) {
            SCOPED_TRACE(s.call);
            int spots = 0, lines = 0;
            for (const auto& spot : heard.spots)
                if (spot.call == s.call) {
                    ++spots;
                    EXPECT_NEAR(spot.toneHz, kCentreHz + s.offsetHz, 50);
                }
            for (const auto& line : heard.lines)
                if (line.text.find(s.call) != std::string_view::npos) ++lines;
            EXPECT_EQ(spots, 1);
            // Each call is sent twice within one transmission, but that is one line, and only one
            // of the two channels may report it.
            EXPECT_EQ(lines, 1);
        }
        EXPECT_EQ(heard.spots.size(), sent.size());
    }
}

TEST(WideSkimmer, ThreeHundredStationsAtOnceAreAllDecoded) {
    std::vector<Sent> sent;
    const std::string letters = "ABCDEFGHIJKLMNOPRSTUVWXYZ";
    for (int i = 0; i < 300; ++i) {
        // The calls must differ, as missing is a set and the search goes by call. The digit and
        // the first letter repeat after 250 stations; the middle letter then tells them apart:
        // station 0 is DL0AAA, station 250 is DL0AGA (250 / 250 + 250 % 7 = 6, a G).
        std::string call = "DL" + std::to_string(i % 10);
        call += letters[static_cast<std::size_t>(i / 10 % 25)];
        call += letters[static_cast<std::size_t>(i / 250 + i % 7)];
        call += letters[static_cast<std::size_t>(i % 25)];
        // Neighbours are 145, 145, then 115 Hz apart, from -20200 to 20185 Hz, inside the 24 kHz
        // either side that the rate allows. The 60 Hz tolerance below is about half the closest
        // spacing.
        sent.push_back({call, -20200 + 135.0 * i + (i % 3) * 10});
    }
    const int rate = 48000;
    const auto samples = complexOf(band(rate, sent, "TEST %s", 32, 12, 0.2));
    const Heard heard = skim(samples, rate, 0, 48000);
    EXPECT_GE(heard.mostSignals, sent.size());
    std::set<std::string> missing;
    for (const Sent& s : sent) {
        bool found = false;
        for (const auto& line : heard.lines)
            found = found || (line.text.find(s.call) != std::string_view::npos &&
                              std::abs(line.toneHz - (kCentreHz + s.offsetHz)) < 60);
        if (!found) missing.insert(s.call);
    }
    // The message is built only if the check fails, so begin() is not dereferenced on an empty
    // set.
    EXPECT_TRUE(missing.empty()) << missing.size() << " not decoded, e.g. " << *missing.begin();
}

// A rate well above the span goes through the decimator first: the stations keep their
// frequencies, and one beyond the span, where the reduced rate would fold it in, stays out.
TEST(WideSkimmer, AWideInputIsDecimatedToTheSpan) {
    const std::vector<Sent> sent = {{"DL1ABC", -19100}, {"OK1XYZ", 14300}, {"UA3AAA", 3100}, {"W1AW", 62000}};
    const int rate = 480000;
    const auto samples = complexOf(band(rate, sent, "CQ DE %s %s K", 30, 10));
    WideSkimmerConfig config;
    config.rate = rate;
    config.centerHz = kCentreHz;
    config.spanHz = 48000;
    config.workers = 2;
    WideSkimmer skimmer(config);
    EXPECT_GT(skimmer.layout().decimation, 1);
    std::map<std::string, double> spots;
    skimmer.onSpot.bind([&](const skimmer::Spot& s) { spots[s.call] = s.toneHz; });
    skimmer.process(samples);
    skimmer.flush();
    ASSERT_EQ(spots.size(), 3U);
    // Stops before W1AW, the fourth entry, which must have no spot.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(spots[sent[i].call], kCentreHz + sent[i].offsetHz, 50) << sent[i].call;
}

TEST(Decimator, PassesTheBandAndStopsWhatWouldFoldIntoIt) {
    const double rate = 1'024'000;
    const int factor = 8;  // to 128 kS/s
    const double pass = 40000;  // folds from 128 - 40 = 88 kHz on
    struct Case {
        double hz;
        double gainDb;  // at least (stop) or about (pass)
        bool pass;
    };
    // A tone at 90 kHz, left in, would land at 90 - 128 = -38 kHz, inside the pass band, so it
    // must be at least 80 dB down.
    for (const Case c : {Case{0, 0, true}, Case{-21000, 0, true}, Case{39000, 0, true}, Case{90000, -80, false},
                         Case{-200000, -80, false}, Case{300000, -80, false}}) {
        SCOPED_TRACE(c.hz);
        Decimator d(rate, factor, pass);
        std::vector<Sample> in(200000), out(in.size() / factor + 1);
        // fmod keeps the phase within one turn, so it stays precise at high i. The amplitude of
        // 0.5 has a power of 0.25, the 0 dB reference below.
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] =
                Sample(std::polar(0.5, 2 * std::numbers::pi * std::fmod(c.hz * static_cast<double>(i) / rate, 1.0)));
        // In uneven pieces: the output may not depend on them.
        std::size_t got = 0;
        for (std::size_t at = 0; at < in.size();) {
            // Pieces of 1, 2, 4, 8 and on to at most 7919 samples: many are no multiple of 8, so
            // the decimator must carry its position and filter history from call to call.
            const std::size_t take = std::min<std::size_t>(in.size() - at, 1 + at % 7919);
            got += d.process(std::span<const Sample>(in).subspan(at, take), out.data() + got);
            at += take;
        }
        ASSERT_EQ(got, in.size() / factor);
        double power = 0;
        // got must be larger than this, or there is nothing to average.
        const std::size_t settled = d.taps();  // past the filter's start
        for (std::size_t i = settled; i < got; ++i) power += static_cast<double>(std::norm(out[i]));
        const double db = 10 * std::log10(power / static_cast<double>(got - settled) / 0.25);
        if (c.pass)
            EXPECT_NEAR(db, 0, 0.1);
        else
            EXPECT_LT(db, c.gainDb);
    }
}

// A receiver whose I and Q are not quite balanced shows each strong station faintly on the
// other side of its centre as well (here 30 dB down): that image is no station of its own.
TEST(WideSkimmer, AStrongStationsMirrorImageIsNoStation) {
    const std::vector<Sent> sent = {{"DL1ABC", 5200}, {"OK1XYZ", -8300}};
    const int rate = 24000;
    std::vector<Sample> samples = complexOf(band(rate, sent, "CQ DE %s %s K", 26, 40));
    // 30 dB down is a factor of about 0.032. Conjugation mirrors the spectrum, so 5200 Hz also
    // appears at -5200. With the stations at 40 dB SNR the images are still at about 10 dB, a
    // level at which other tests here copy stations.
    const float image = std::pow(10.0F, -30.0F / 20);
    for (Sample& x : samples) x += image * std::conj(x);
    const Heard heard = skim(samples, rate, 2);
    std::map<std::string, int> spots;
    for (const auto& spot : heard.spots) {
        ++spots[spot.call];
        const double offset = spot.call == "DL1ABC" ? 5200 : -8300;
        EXPECT_NEAR(spot.toneHz, kCentreHz + offset, 50) << spot.call;
    }
    EXPECT_EQ(spots["DL1ABC"], 1);
    EXPECT_EQ(spots["OK1XYZ"], 1);
    EXPECT_EQ(heard.spots.size(), 2U);
}

// An SDR's noise may lie anywhere from near full scale to far below a 16-bit step: the band is
// copied the same way at any level.
TEST(WideSkimmer, TheInputsLevelDoesNotMatter) {
    const std::vector<Sent> sent = {{"DL1ABC", -3300}, {"OK1XYZ", 700}, {"UA3AAA", 4100}};
    const int rate = 24000;
    const std::vector<Sample> samples = complexOf(band(rate, sent, "CQ DE %s %s K", 26, 4));
    std::vector<std::pair<std::string, double>> reference;
    // 1.0 must come first, as it fills the reference. The scaling is done in float, so even at
    // 1e-4, where a 16-bit step is about 3e-9, nothing is rounded away.
    for (const double scale : {1.0, 1e-4, 20.0}) {
        SCOPED_TRACE(scale);
        std::vector<Sample> scaled(samples);
        for (Sample& x : scaled) x *= static_cast<float>(scale);
        std::vector<std::pair<std::string, double>> calls;
        // The loop binds to a member of the returned Heard, which keeps the whole temporary alive
        // until it ends.
        for (const auto& spot : skim(scaled, rate, 2).spots) calls.emplace_back(spot.call, spot.toneHz);
        std::sort(calls.begin(), calls.end());
        if (reference.empty()) {
            reference = calls;
            ASSERT_EQ(reference.size(), sent.size());
        }
        ASSERT_EQ(calls.size(), reference.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].first, reference[i].first);
            EXPECT_NEAR(calls[i].second, reference[i].second, 20);
        }
    }
}

// The same band as each raw format would carry it, written to a pipe and read back.
TEST(RawIqReader, FormatsReadTheSameBandTheSameWay) {
    const std::vector<Sent> sent = {{"DL1ABC", -4400}, {"OK1XYZ", 2100}, {"UA3AAA", 7600}};
    const int rate = 24000;
    const std::vector<std::int16_t> frames = band(rate, sent, "CQ DE %s %s K", 26, 8);
    const auto encode = [&](RawIqFormat f) {
        std::string bytes;
        for (const std::int16_t v : frames) {
            if (f == RawIqFormat::S16) {
                bytes += static_cast<char>(static_cast<std::uint16_t>(v) & 0xff);
                bytes += static_cast<char>(static_cast<std::uint16_t>(v) >> 8);
            } else if (f == RawIqFormat::F32) {
                const float x = static_cast<float>(v) / 32768.0F;
                std::uint32_t u;
                std::memcpy(&u, &x, 4);
                for (int b = 0; b < 4; ++b) bytes += static_cast<char>((u >> (8 * b)) & 0xff);
            } else {  // as rtl_sdr's converter would give it, at 16 times the level
                // Zero lies between codes 127 and 128. A value of 100 gives 127.5 + 6.2, so 134;
                // without the factor of 16 it would move by only 0.4 of a step. Values beyond 2048
                // either way reach the ends and are clamped.
                const long q = std::lround(127.5 + 127.5 * 16.0 * v / 32768.0);
                bytes += static_cast<char>(std::clamp(q, 0L, 255L));
            }
        }
        return bytes;
    };
    const auto readBack = [&](RawIqFormat f, const std::string& bytes) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        std::thread writer([&] {
            // In uneven pieces, so that samples are split between reads.
            for (std::size_t at = 0; at < bytes.size();) {
                // 1237 is odd, so cuts fall inside a sample whether it takes 2, 4 or 8 bytes. The
                // writing has its own thread because the pipe cannot hold the whole band before
                // reading starts.
                const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1237);
                const ssize_t w = ::write(fds[1], bytes.data() + at, n);
                if (w <= 0) break;
                at += static_cast<std::size_t>(w);
            }
            ::close(fds[1]);
        });
        RawIqReader reader(fds[0], "pipe", rate, f, false);
        std::vector<Sample> out, piece(3000);
        while (const std::size_t n = reader.read(piece)) out.insert(out.end(), piece.begin(), piece.begin() + n);
        writer.join();
        ::close(fds[0]);
        return out;
    };
    const std::vector<Sample> exact = complexOf(frames);
    const std::vector<Sample> s16 = readBack(RawIqFormat::S16, encode(RawIqFormat::S16));
    const std::vector<Sample> f32 = readBack(RawIqFormat::F32, encode(RawIqFormat::F32));
    const std::vector<Sample> u8 = readBack(RawIqFormat::U8, encode(RawIqFormat::U8));
    ASSERT_EQ(s16.size(), exact.size());
    ASSERT_EQ(f32.size(), exact.size());
    ASSERT_EQ(u8.size(), exact.size());
    EXPECT_TRUE(s16 == exact);
    EXPECT_TRUE(f32 == exact);
    // Rounding to a code costs at most half a step; the tolerance is a whole one, 1 / 127.5.
    for (std::size_t i = 0; i < exact.size(); i += 997) {
        EXPECT_NEAR(u8[i].real(), 16 * exact[i].real(), 1.0 / 127.5) << i;
        EXPECT_NEAR(u8[i].imag(), 16 * exact[i].imag(), 1.0 / 127.5) << i;
    }
    const auto decoded = [&](const std::vector<Sample>& samples) {
        std::map<std::string, double> calls;  // call -> frequency of its spot
        // In kHz to one decimal, so that maps from two formats can be compared with == despite
        // small differences: 6995600 Hz becomes 6995.6. The check below therefore allows 100 Hz,
        // 50 more than elsewhere, for the rounding.
        for (const auto& spot : skim(samples, rate, 2).spots) calls[spot.call] = std::round(spot.toneHz / 100) / 10;
        return calls;
    };
    const auto reference = decoded(s16);
    EXPECT_EQ(reference.size(), sent.size());
    for (const Sent& s : sent) EXPECT_NEAR(reference.at(s.call) * 1000, kCentreHz + s.offsetHz, 100) << s.call;
    // f32 needs no decoding of its own, being equal to s16 sample for sample.
    EXPECT_EQ(decoded(u8), reference);
}

TEST(RawIqReader, EachFormatsZeroAndFullScale) {
    struct Case {
        RawIqFormat format;
        std::vector<unsigned char> bytes;
        Sample expected;
    };
    const std::vector<Case> cases = {
        {RawIqFormat::U8, {0, 255}, {-1.0F, 1.0F}},
        {RawIqFormat::U8, {127, 128}, {-0.5F / 127.5F, 0.5F / 127.5F}},
        {RawIqFormat::S16, {0x00, 0x80, 0xff, 0x7f}, {-1.0F, 32767.0F / 32768.0F}},
        {RawIqFormat::S16, {0x01, 0x00, 0xff, 0xff}, {1.0F / 32768.0F, -1.0F / 32768.0F}},
        {RawIqFormat::F32, {0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x80, 0xbe}, {0.5F, -0.25F}},
        {RawIqFormat::F32, {0x00, 0x00, 0xc0, 0x7f, 0x00, 0x00, 0x80, 0x7f}, {0.0F, 0.0F}},  // NaN, inf: nothing
    };
    for (const Case& c : cases)
        for (const bool swap : {false, true}) {
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
            // With the writing end closed, the reader must give the one whole sample, then 0, and
            // drop this byte.
            ASSERT_EQ(::write(fds[1], c.bytes.data(), 1), 1);  // a partial sample at the end is none
            ::close(fds[1]);
            RawIqReader reader(fds[0], "pipe", 48000, c.format, swap);
            std::vector<Sample> out(4);
            ASSERT_EQ(reader.read(out), 1U);
            EXPECT_EQ(out[0], swap ? Sample(c.expected.imag(), c.expected.real()) : c.expected);
            EXPECT_EQ(reader.read(out), 0U);
            ::close(fds[0]);
        }
}

TEST(WideSkimmer, RatesAndSpansOutOfRangeAreRefused) {
    struct Case {
        double rate, span;
    };
    for (const Case c : {Case{1000, 0}, Case{3.0e6, 0}, Case{48000, 45000}, Case{48000, 2000}, Case{44099, 0}}) {
        WideSkimmerConfig config;
        config.rate = c.rate;
        config.spanHz = c.span;
        config.centerHz = kCentreHz;
        // The braces matter: WideSkimmer(config) as a statement would declare a new variable
        // called config instead of constructing a skimmer from this one.
        EXPECT_THROW(WideSkimmer{config}, std::invalid_argument) << c.rate << " " << c.span;
    }
}

}  // namespace
}  // namespace twincw::iq
