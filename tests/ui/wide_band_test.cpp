// The wide band view: the span's spectrum puts a tone at its frequency on either side of the
// centre; the waterfall keeps a one-bin signal visible zoomed out, zooms around the mouse and
// within the span; a call is written at its frequency and a click on it shows its lines; the
// window reads a source to its end or its failure and tells the samples it lost.
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/frame_source.h"
#include "qt_test_app.h"
#include "support/telnet_client.h"
#include "ui/wide/waterfall_rows.h"
#include "ui/wide/wide_band_view.h"
#include "ui/wide/wide_band_window.h"
#if TWINCW_HAVE_WIDE_SKIMMER
#include "signal/cw_synth.h"
#endif

namespace twincw::ui {
namespace {

// Tests the wide band display from the spectrum rows up to the whole window, without radio
// hardware. Synthetic I/Q goes either straight into the row builder or through an in-memory source
// that the window reads to its end, while the view's own tests feed it ready-made rows. The window
// tests run the event loop until the input has ended and only then look at the view, the status
// line and the lines panel. The last test, built only with the skimmer, also asks the spot server
// over TCP for what it heard.
constexpr double kRate = 48000;
// With kRate this makes the span 14016 to 14064 kHz, the limits the tests below expect.
constexpr double kCenter = 14040e3;

// Complex tones at these offsets from the centre, with a little noise.
std::vector<iq::Sample> tones(const std::vector<double>& offsets, double seconds, double amplitude = 0.2) {
    // The fraction is cut off; 0.5 s gives 24000 samples.
    std::vector<iq::Sample> out(static_cast<std::size_t>(seconds * kRate));
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::complex<double> s = 0;
        // A negative offset turns the phase the other way, which is what puts a tone below the
        // centre.
        for (const double f : offsets)
            s += amplitude * std::polar(1.0, 2 * std::numbers::pi * f * static_cast<double>(i) / kRate);
        // Unsigned arithmetic wraps at 32 bits, and the seed is fixed, so each run gets the same
        // noise.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 give 0 to 1, shifted to -0.5 to 0.5. Scaled by 0.01
        // below, the noise stays within 0.005 on each axis, far under a tone of 0.2.
        const double n1 = (seed >> 8) / 16777216.0 - 0.5;
        seed = seed * 1664525u + 1013904223u;
        const double n2 = (seed >> 8) / 16777216.0 - 0.5;
        out[i] = iq::Sample(static_cast<float>(s.real() + 0.01 * n1), static_cast<float>(s.imag() + 0.01 * n2));
    }
    return out;
}

// A recording in memory; it may lose samples or fail at its end.
class MemoryIq final : public iq::IqSource {
public:
    // The failure text is kept as a pointer, not copied, so it must outlive the source; the tests
    // pass string literals.
    MemoryIq(std::vector<iq::Sample> samples, std::uint64_t dropped = 0, const char* failure = nullptr)
        : m_samples(std::move(samples)), m_dropped(dropped), m_failure(failure) {}
    double rate() const override { return kRate; }
    // Gives out as much as fits and goes on from there at the next call; 0 means the end.
    std::size_t read(std::span<iq::Sample> out) override {
        const std::size_t n = std::min(out.size(), m_samples.size() - m_at);
        std::copy_n(m_samples.begin() + static_cast<std::ptrdiff_t>(m_at), n, out.begin());
        m_at += n;
        // Thrown only when nothing is left, so the reader gets all samples before the failure.
        if (n == 0 && m_failure != nullptr) throw audio::InputError(m_failure);
        return n;
    }
    // Stays 0 until a read has delivered something, so the loss shows up during the reading and
    // not before it.
    std::uint64_t dropped() const override { return m_at > 0 ? m_dropped : 0; }

private:
    std::vector<iq::Sample> m_samples;
    std::size_t m_at = 0;
    std::uint64_t m_dropped;
    const char* m_failure;
};

TEST(WaterfallRows, PutsEachToneAtItsFrequencyOnBothSidesOfTheCentre) {
    const std::vector<double> offsets{-17000, -5000, 3000, 21500};
    WaterfallRows spectrum(kRate, 0.1);
    std::vector<std::vector<float>> rows;
    // The span owns no memory, so each row is copied to be looked at after feed() returns.
    spectrum.onRow = [&](std::span<const float> row) { rows.emplace_back(row.begin(), row.end()); };
    spectrum.feed(tones(offsets, 0.5));
    ASSERT_GE(rows.size(), 4u);
    const std::vector<float>& row = rows.back();
    ASSERT_EQ(row.size(), static_cast<std::size_t>(spectrum.bins()));
    for (const double f : offsets) {
        // Bin 0 is the lower edge and the centre lies at bins / 2. With 4096 bins of 48000 / 4096
        // = 11.72 Hz, 3000 Hz is 256 bins above 2048, bin 2304.
        const auto bin = static_cast<std::size_t>(std::lround(f / spectrum.binHz() + spectrum.bins() / 2.0));
        // Three bins are searched because a tone may fall between two: -5000 Hz comes to 1621.33.
        const float peak = *std::max_element(row.begin() + static_cast<std::ptrdiff_t>(bin) - 1,
                                             row.begin() + static_cast<std::ptrdiff_t>(bin) + 2);
        EXPECT_GT(peak, 30.0f) << f << " Hz";
        // and nothing at its mirror image
        const auto mirror = static_cast<std::size_t>(std::lround(-f / spectrum.binHz() + spectrum.bins() / 2.0));
        // Mixed-up or missing I/Q would show each tone on both sides. The offsets are chosen so
        // that no tone lies at another's mirror image.
        EXPECT_LT(row[mirror], 10.0f) << "mirror of " << f << " Hz";
    }
    // The floor is the row's own: its median reads a few dB over it.
    std::vector<float> sorted = row;
    // Sorts a copy; the middle element is then the median, which four narrow tones among 4096 bins
    // hardly move.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_GT(sorted[sorted.size() / 2], 0.0f);
    EXPECT_LT(sorted[sorted.size() / 2], 6.0f);
}

// From 48000 to 192000 the bin count grows with the rate and a bin stays 11.72 Hz wide. At 2.4 MHz
// the count is still 16384, so a bin widens to about 146 Hz.
TEST(WaterfallRows, BinsFollowTheRate) {
    EXPECT_EQ(WaterfallRows::binsFor(48000), 4096);
    EXPECT_EQ(WaterfallRows::binsFor(192000), 16384);
    EXPECT_EQ(WaterfallRows::binsFor(2.4e6), 16384);
    EXPECT_EQ(WaterfallRows::binsFor(8000), 1024);
}

class WideView : public ::testing::Test {
protected:
    // The 4096 bins given here must match the row length in addRowWith. At 800 pixels for 48 kHz,
    // about five bins share a pixel.
    void SetUp() override {
        view.resize(800, 300);
        view.setSpan(kCenter, kRate, 4096);
    }
    // A row of floor with one bin `db` high at `hz`.
    void addRowWith(double hz, float db) {
        std::vector<float> row(4096, 0.0f);
        // Takes the nearest bin: 14025.3 kHz is 9300 Hz above the lower edge, 793.6 bins, so bin
        // 794. The index is not checked; hz has to lie inside the span, below its upper edge.
        row[static_cast<std::size_t>(std::lround((hz - view.spanFrom()) / (kRate / 4096)))] = db;
        view.addRow(row);
    }
    // QWidget::grab() paints the widget into a pixmap, so the view need not be shown.
    QImage grab() { return view.grab().toImage(); }
    WideBandView view;
};

// A pixel must take the strongest of its bins: a mean of one bin at 30 dB and four at 0 would be
// only 6 dB and sink into the floor.
TEST_F(WideView, ShowsAOneBinSignalWhenZoomedOut) {
    for (int i = 0; i < 20; ++i) addRowWith(14025.3e3, 30);
    const QImage picture = grab();
    const int x = static_cast<int>(view.xOf(14025.3e3));
    // Five pixels under the scale lies within the 20 rows just added.
    const QColor at = picture.pixelColor(x, WideBandView::kScaleHeight + 5);
    const QColor beside = picture.pixelColor(x + 40, WideBandView::kScaleHeight + 5);
    EXPECT_GT(at.lightness(), 120) << "the signal's pixel";
    EXPECT_LT(beside.lightness(), 40) << "the floor";
}

TEST_F(WideView, ZoomsAroundTheMouseWithinTheSpan) {
    // Taken before the zoom, to compare with the same pixel afterwards.
    const double at = view.hzAt(200);
    // 120 is one notch of a usual wheel. Three notches in, each taking the range to 0.8 of itself,
    // leave 48000 * 0.512 = 24576 Hz.
    QWheelEvent in(QPointF(200, 100), view.mapToGlobal(QPointF(200, 100)), {}, {0, 120 * 3}, Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent() delivers at once, so the new range can be read on the next line.
    QCoreApplication::sendEvent(&view, &in);
    EXPECT_NEAR(view.rangeTo() - view.rangeFrom(), kRate * std::pow(0.8, 3), 1);
    EXPECT_NEAR(view.hzAt(200), at, 1) << "the frequency under the mouse stays there";
    // Zoomed in as far as it goes: 20 bins.
    view.setRange(14030e3, 14030.001e3);
    // 1 Hz was asked for; the view widens it to 20 * 11.72 = 234.4 Hz.
    EXPECT_NEAR(view.rangeTo() - view.rangeFrom(), 20 * kRate / 4096, 0.01);
    // Out past the span: the whole span, not more.
    QWheelEvent out(QPointF(10, 100), view.mapToGlobal(QPointF(10, 100)), {}, {0, -120 * 40}, Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
    // Forty notches out from 234 Hz would give far more than 48 kHz, so the limit must take hold.
    QCoreApplication::sendEvent(&view, &out);
    EXPECT_DOUBLE_EQ(view.rangeFrom(), view.spanFrom());
    EXPECT_DOUBLE_EQ(view.rangeTo(), view.spanTo());
    // A range past the edge is moved inside.
    view.setRange(14060e3, 14070e3);
    EXPECT_DOUBLE_EQ(view.rangeTo(), view.spanTo());
    // The range keeps its width when moved: 14060 to 14070 kHz becomes 14054 to 14064.
    EXPECT_NEAR(view.rangeTo() - view.rangeFrom(), 10e3, 1e-6);
}

TEST_F(WideView, WritesACallAtItsFrequencyAndTimeAndTellsAClickOnIt) {
    for (int i = 0; i < 5; ++i) addRowWith(14025.3e3, 30);
    // Added between rows, so the call belongs to the time of the newest row; the 30 rows after it
    // push it down 30 pixels.
    view.addCall(14025.3e3, QStringLiteral("DL1ABC"));
    for (int i = 0; i < 30; ++i) addRowWith(14025.3e3, 30);
    // The index counts calls in the order they were added. A null rectangle means the call is not
    // drawn, and its centre would be no place to click.
    const QRect r = view.callRect(0);
    ASSERT_FALSE(r.isNull());
    EXPECT_NEAR(r.left(), view.xOf(14025.3e3) + 3, 1);
    EXPECT_NEAR(r.center().y(), WideBandView::kScaleHeight + 30, 2) << "it moves down with its row";
    double clicked = 0;
    double elsewhere = 0;
    view.onCallClicked = [&](const WideBandView::Call& c) { clicked = c.hz; };
    view.onFrequencyClicked = [&](double hz) { elsewhere = hz; };
    QTest::mouseClick(&view, Qt::LeftButton, {}, r.center());
    EXPECT_DOUBLE_EQ(clicked, 14025.3e3);
    // A click on a call goes to its own handler only; the frequency handler must stay silent.
    EXPECT_EQ(elsewhere, 0);
    // Far from the call's text, so this click counts as one on a bare frequency.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(700, 200));
    EXPECT_NEAR(elsewhere, view.hzAt(700), 1);
    // Zoomed away from it, it is not drawn.
    view.setRange(14040e3, 14050e3);
    EXPECT_TRUE(view.callRect(0).isNull());
}

// One way for the input to end, with what the user is then told.
struct WindowEnd {
    const char* name;
    std::uint64_t dropped;
    const char* failure;
    const char* status;  // part of the status line at the end
};
void PrintTo(const WindowEnd& c, std::ostream* os) { *os << c.name; }

class WideWindowEnd : public ::testing::TestWithParam<WindowEnd> {};

// Feeds one second of a single tone through the window for each ending, with the skimmer off, and
// reads the status line afterwards.
TEST_P(WideWindowEnd, ReadsTheSourceAndTellsHowItEnded) {
    const auto& c = GetParam();
    WideBandWindow window(kCenter, QStringLiteral("band.wav"));
    window.show();
    WideBandWindow::Start how;
    how.skim = false;
    window.start(std::make_unique<MemoryIq>(tones({3000}, 1.0), c.dropped, c.failure), how);
    // The reading goes on beside the test, so the event loop has to run until the window reports
    // the end; draining then handles what is still queued.
    ASSERT_TRUE(test::processUntil([&] { return window.ended(); }));
    test::drainEvents();
    EXPECT_GE(window.view().rows(), 8u);
    const QString status = window.statusLabel().text();
    // The span is the centre plus and minus half the rate: 14040 - 24 and 14040 + 24 kHz.
    EXPECT_TRUE(status.contains(QStringLiteral("центр 14040.0 кГц, полоса 14016.0–14064.0 кГц")))
        << status.toStdString();
    EXPECT_TRUE(status.contains(QString::fromUtf8(c.status))) << status.toStdString();
}

// The lost time is the lost samples over the rate: 4800 / 48000 = 0.10 s.
INSTANTIATE_TEST_SUITE_P(Ends, WideWindowEnd,
                         ::testing::Values(WindowEnd{"ToItsEnd", 0, nullptr, "пропущено отсчётов: 0 · "},
                                           WindowEnd{"LosingSamples", 4800, nullptr,
                                                     "пропущено отсчётов: 4800 (0.10 с) — компьютер не успевает"},
                                           WindowEnd{"Failing", 0, "the SDR \"rtlsdr SDR: dongle\" was lost",
                                                     "приём прерван: the SDR"}),
                         [](const auto& param) { return std::string(param.param.name); });

// A live device that has stopped sending: its read waits until it is interrupted.
class StalledDevice final : public iq::IqSource {
public:
    double rate() const override { return kRate; }
    std::size_t read(std::span<iq::Sample> out) override {
        // exchange() returns the old value, so exactly one call gets the full buffer and later
        // ones go on to wait.
        if (m_first.exchange(false)) {
            std::fill(out.begin(), out.end(), iq::Sample(0.01f, 0.0f));
            return out.size();
        }
        std::unique_lock lock(m_mutex);
        // The condition is checked before sleeping, so an interrupt that came first is not missed.
        m_woken.wait(lock, [&] { return m_interrupted; });
        return 0;
    }
    // Called from another thread than the waiting read. The flag is set under the mutex and never
    // cleared, so later waits end at once as well.
    void interrupt() {
        const std::lock_guard lock(m_mutex);
        m_interrupted = true;
        m_woken.notify_all();
    }

private:
    std::atomic<bool> m_first{true};
    std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_interrupted = false;
};

TEST(WideWindow, StoppingEndsAReadThatWaitsForAStalledDevice) {
    WideBandWindow window(kCenter, QStringLiteral("rtlsdr SDR: dongle"));
    auto device = std::make_unique<StalledDevice>();
    // Taken before the move below, which leaves device empty. The window's source owns the object,
    // so the pointer is good only as long as that source lives.
    StalledDevice* stalled = device.get();
    WideBandWindow::Start how;
    how.skim = false;
    // The only thing that can wake the stalled read; stop() depends on it to finish.
    how.interrupt = [stalled] { stalled->interrupt(); };
    window.start(std::move(device), how);
    window.stop();  // a hang here is caught by the test's time limit
    EXPECT_FALSE(window.ended()) << "a stop is no end of the input";
}

TEST(WideWindow, RangeControlAndAClickedCallsLines) {
    WideBandWindow window(kCenter, QStringLiteral("band.wav"));
    window.show();
    WideBandWindow::Start how;
    how.skim = false;
    // The tone lies at 14040 - 14.7 = 14025.3 kHz, the frequency of the call added further down.
    window.start(std::make_unique<MemoryIq>(tones({-14700}, 0.5)), how);
    ASSERT_TRUE(test::processUntil([&] { return window.ended(); }));
    test::drainEvents();

    // The boxes hold kHz, the view Hz.
    window.fromBox().setValue(14020);
    window.toBox().setValue(14030);
    EXPECT_DOUBLE_EQ(window.view().rangeFrom(), 14020e3);
    EXPECT_DOUBLE_EQ(window.view().rangeTo(), 14030e3);
    window.wholeButton().click();
    EXPECT_DOUBLE_EQ(window.view().rangeFrom(), window.view().spanFrom());
    EXPECT_DOUBLE_EQ(window.fromBox().value(), 14016.0) << "the control follows the view";

    // Lines from before and after the call are added, 10 and 20 Hz off its frequency, and both
    // must come up for it. The line at 14031.0 kHz is 5.7 kHz away and must not.
    window.addLine(14025.31e3, QStringLiteral("CQ DE DL1ABC DL1ABC K"), 0);
    window.addCall(14025.3e3, QStringLiteral("DL1ABC"));
    window.addLine(14025.28e3, QStringLiteral("CQ DE DL1ABC K"), 60);
    window.addLine(14031.0e3, QStringLiteral("TEST OK2XYZ"), 30);
    const QRect r = window.view().callRect(0);
    ASSERT_FALSE(r.isNull());
    QTest::mouseClick(&window.view(), Qt::LeftButton, {}, r.center());
    const QString lines = window.linesPanel().toPlainText();
    EXPECT_TRUE(lines.contains(QStringLiteral("DL1ABC"))) << lines.toStdString();
    // The last argument of addLine is in seconds: 60 is written as 00:01:00. The lines stand in
    // the order of time.
    EXPECT_TRUE(lines.contains(QStringLiteral("00:00:00  CQ DE DL1ABC DL1ABC K\n00:01:00  CQ DE DL1ABC K")))
        << lines.toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("OK2XYZ"))) << "another signal's line";
}

#if TWINCW_HAVE_WIDE_SKIMMER
// A band of calling stations generated as I/Q, read through the window with the wide-band
// skimmer: every call is written at its own frequency, and a click on it gives its line. Leaves
// the window's picture in <build>/artifacts for the README.
TEST(WideWindow, WritesEverySpottedCallAtItsFrequency) {
    struct Caller {
        const char* call;
        double offsetHz;
        double wpm;
        double startSeconds;
        double amplitude;
    };
    // Neighbours are at least 2650 Hz apart, so the 100 Hz tolerances below cannot take one
    // station for another. Speeds, strengths and starting times differ.
    const std::vector<Caller> callers{
        {"DL1ABC", -19800, 22, 0.5, 0.05}, {"OK2XYZ", -17150, 28, 9.0, 0.03},  {"UA3ABC", -12420, 18, 2.5, 0.08},
        {"G3XYZ", -8300, 32, 14.0, 0.02},  {"SP5QRP", -4480, 25, 5.0, 0.04},   {"F6ABC", -1030, 20, 18.0, 0.06},
        {"JA1XYZ", 2270, 30, 1.0, 0.025},  {"W1AW", 5840, 24, 11.0, 0.05},     {"EA8DX", 9610, 16, 20.0, 0.07},
        {"VK2ABC", 13050, 27, 7.0, 0.03},  {"ZS6XYZ", 16720, 21, 24.0, 0.045}, {"PY2QRP", 19500, 35, 3.5, 0.035}};
    signal::SynthConfig config;
    config.iq = true;
    config.sampleRate = static_cast<int>(kRate);
    config.snrDb = 12;
    config.tailSeconds = 6;
    for (const Caller& c : callers) {
        signal::Station station;
        station.text = std::string("CQ CQ DE ") + c.call + " " + c.call + " K";
        station.frequencyHz = c.offsetHz;
        station.dotSeconds = signal::dotSecondsFromWpm(c.wpm);
        station.startSeconds = c.startSeconds;
        station.amplitude = c.amplitude;
        config.stations.push_back(station);
    }
    signal::CwSynth synth(config);
    const std::vector<std::int16_t> frames = synth.renderAll();
    std::vector<iq::Sample> samples(frames.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = iq::Sample(frames[2 * i] / 32768.0f, frames[2 * i + 1] / 32768.0f);

    WideBandWindow window(kCenter, QStringLiteral("band-iq.wav"));
    window.resize(1000, 600);
    window.show();
    WideBandWindow::Start how;
    how.latin = true;
    skimmer::SpotServerOptions options;
    // Port 0 lets the system pick a free one, so test runs side by side do not collide; the number
    // is asked for below.
    options.port = 0;
    options.nodeName = "DL0XYZ";
    // Held through a shared pointer that how keeps to the end of the test, so the server still
    // answers after the input has ended.
    how.spots = std::make_shared<skimmer::SpotServer>(options);
    how.spotter = "DL0XYZ";
    const std::uint16_t port = how.spots->port();
    window.start(std::make_unique<MemoryIq>(std::move(samples)), how);
    // Decoding the whole band takes longer than the other cases, hence a limit of its own.
    ASSERT_TRUE(test::processUntil([&] { return window.ended(); }, 120000));
    test::drainEvents();

    // The spots were served too, each at its frequency on the air.
    const int client = test::connectLoopback(port);
    ASSERT_GE(client, 0);
    std::string served;
    ASSERT_TRUE(test::sendLine(client, "k1abc"));
    // The login was sent in lower case; the prompt must show it in capitals.
    ASSERT_TRUE(test::readUntil(client, served, "K1ABC de DL0XYZ >\r\n")) << served;
    // 20 leaves room for all twelve callers.
    ASSERT_TRUE(test::sendLine(client, "sh/dx 20"));
    // Waits for a spot line followed directly by the prompt, which marks the end of the list; the
    // prompt alone is already in served from the login.
    EXPECT_TRUE(test::readUntil(client, served, "<DL0XYZ-#>\r\nK1ABC de DL0XYZ >\r\n")) << served;
    ::close(client);
    for (const Caller& c : callers) {
        char frequency[16];
        std::snprintf(frequency, sizeof frequency, "%.1f", (kCenter + c.offsetHz) / 1000);
        // The blanks around the call keep it from matching inside a longer word.
        const std::size_t at = served.find(std::string("  ") + c.call + " ");
        ASSERT_NE(at, std::string::npos) << c.call << " was not served:\n" << served;
        // Without an earlier newline rfind() gives npos, and adding 1 wraps to 0, the start of the
        // text.
        const std::size_t lineStart = served.rfind('\n', at) + 1;
        // stod() skips leading blanks and stops at the first character that is no part of the
        // number, so the line has to begin with the frequency in kHz.
        const double servedKhz = std::stod(served.substr(lineStart, at - lineStart));
        EXPECT_NEAR(servedKhz, (kCenter + c.offsetHz) / 1000, 0.1) << c.call << " at " << frequency;
    }

    const auto& calls = window.view().calls();
    for (const Caller& c : callers) {
        const auto found = std::find_if(calls.begin(), calls.end(), [&](const WideBandView::Call& v) {
            return v.call == QString::fromLatin1(c.call);
        });
        ASSERT_NE(found, calls.end()) << c.call << " was not written on the waterfall";
        EXPECT_NEAR(found->hz, kCenter + c.offsetHz, 100) << c.call;
    }
    // Each caller was found above and their calls differ, so equal counts mean each was written
    // exactly once.
    EXPECT_EQ(calls.size(), callers.size()) << "a call written twice";
    const QRect r = window.view().callRect(0);
    ASSERT_FALSE(r.isNull());
    // Rectangle 0 belongs to the first entry of calls, which is why the line is checked against
    // calls.front().
    QTest::mouseClick(&window.view(), Qt::LeftButton, {}, r.center());
    const QString lines = window.linesPanel().toPlainText();
    EXPECT_TRUE(lines.contains(QStringLiteral(" DE ") + calls.front().call)) << lines.toStdString();
    EXPECT_TRUE(window.statusLabel().text().contains(QStringLiteral("пропущено отсчётов: 0")));

    const QString dir = QStringLiteral(TWINCW_ARTIFACT_DIR);
    // Creates missing parent folders too and is content if the folder exists; save() creates none.
    QDir().mkpath(dir);
    EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/twincw-wide-band.png")));
}
#endif

}  // namespace
}  // namespace twincw::ui
