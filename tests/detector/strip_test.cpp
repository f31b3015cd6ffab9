// The spectrum strip, column colours, peak colour and the spectrum's normalisation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "audio/memory_audio.h"
#include "detector/strip_surface.h"
#include "detector/tone_detector.h"
#include "support/signal.h"

namespace twincw::test {
namespace {

using detector::kBlue;
using detector::kDarkGreen;
using detector::kGreen;
using detector::kRed;
using detector::kTeal;
using detector::kYellow;

// A sound system whose spectrum is whatever the test sets.
class SpectrumStub final : public audio::AudioLayer {
public:
    std::array<float, audio::kSpectrumBins> bins{};
    bool available = true;
    bool openCapture() override { return true; }
    void closeCapture() override {}
    std::vector<std::string> inputs() const override { return {}; }
    audio::Handle startCapture(int, audio::BlockCallback, audio::SoundNotices*) override { return 1; }
    void stopCapture() override {}
    bool openOutput() override { return true; }
    bool startStream(audio::StreamFill, audio::SoundNotices*) override { return true; }
    void stopOutput() override {}
    audio::Handle createStream(int, int, audio::FillCallback) override { return 2; }
    bool play(audio::Handle, bool) override { return true; }
    bool spectrum(audio::Handle capture, std::span<float, audio::kSpectrumBins> out) override {
        if (!available || capture != 1) return false;
        std::copy(bins.begin(), bins.end(), out.begin());
        return true;
    }
    audio::Error lastError() const override { return audio::Error::None; }
    std::string lastErrorText() const override { return ""; }
};

class StripTest : public ::testing::Test {
protected:
    void SetUp() override {
        detector = std::make_unique<detector::ToneDetector>(stub);
        detector->captureChannel.bind([] { return 1; });
        detector->stripWindow.bind([this] { return static_cast<detector::StripSurface*>(&image); });
        detector->onColumn.bind([this](std::int32_t c) { columns.push_back(c); });
        detector->onPeakColor.bind([this](std::int32_t c) { peakColors.push_back(c); });
        detector->onPeak.bind([this](std::int32_t p) { peaks.push_back(p); });
        image.onDrawn.bind([this](const detector::StripImage::Pixels&) { ++drawn; });
        detector->doInit();
    }
    void block(const Frames& f = silence(16)) {
        const auto bytes = toBytes(f);
        detector->doSamples(TData(ByteStream{bytes.data(), bytes.size(), 0}));
    }
    // Magnitude of strip column i.
    float& column(int i) { return stub.bins[static_cast<std::size_t>(30 + i)]; }

    SpectrumStub stub;
    detector::StripImage image;
    std::unique_ptr<detector::ToneDetector> detector;
    std::vector<std::int32_t> columns, peakColors, peaks;
    int drawn = 0;
};

struct ColumnCase {
    float magnitude;
    std::int32_t scaleSlider;  // 100 = scale 1.0
    std::int32_t color;
    int barHeight;
};

class StripColumns : public StripTest, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(StripColumns, ColourAndBarFollowMagnitudeAndScale) {
    const auto& c = GetParam();
    detector->doScale(c.scaleSlider);
    column(10) = c.magnitude;
    block();
    ASSERT_EQ(columns.size(), 256u);
    EXPECT_EQ(columns[10], c.color);
    EXPECT_EQ(columns[9], 0);
    // The bar fills rows 64 - h .. 62 of its column (and, with its 2-pixel pen, of the column
    // to its left); row 63 is never drawn; the column to its right keeps its background.
    for (int y = 0; y < 64; ++y) {
        const bool bar = y >= 64 - c.barHeight && y <= 62;
        EXPECT_EQ(image.pixel(10, y), bar ? kGreen : kTeal) << "row " << y;
        EXPECT_EQ(image.pixel(9, y), bar ? kGreen : kTeal) << "row " << y;
        EXPECT_EQ(image.pixel(11, y), kTeal) << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StripColumns,
                         ::testing::Values(ColumnCase{0.0f, 100, 0, 0},
                                           ColumnCase{0.25f, 100, 46080, 16},          // 0x00B400
                                           ColumnCase{0.5f, 100, 65280, 32},           // full green
                                           ColumnCase{256.0f / 720.0f, 100, 65280, 22},
                                           ColumnCase{0.25f, 50, 65280, 32},           // scale 2
                                           ColumnCase{0.25f, 0, 46080, 16},            // 0 reads as 100
                                           ColumnCase{0.25f, -3, 46080, 16},
                                           ColumnCase{3.0f, 100, 65280, 200}));        // clipped at the top

TEST_F(StripTest, ChannelMarkersAndRedWinsOnTheSameColumn) {
    block();
    for (int i = 0; i < 256; ++i) {
        const std::int32_t expected = i == 141 ? kRed : (i == 161 ? kBlue : kTeal);
        EXPECT_EQ(image.pixel(i, 0), expected) << "column " << i;
        EXPECT_EQ(image.pixel(i, 62), expected) << "column " << i;
        EXPECT_EQ(image.pixel(i, 63), kTeal) << "column " << i;  // end point excluded
    }
    detector->doBlueFrequency(141);
    block();
    EXPECT_EQ(image.pixel(141, 30), kRed);
    EXPECT_EQ(image.pixel(161, 30), kTeal);
    EXPECT_EQ(drawn, 2);
}

TEST_F(StripTest, MissingSpectrumDrawsAnEmptyStrip) {
    column(5) = 0.4f;
    stub.available = false;
    block();
    ASSERT_EQ(columns.size(), 256u);
    for (std::int32_t c : columns) EXPECT_EQ(c, 0);
    EXPECT_EQ(image.pixel(5, 62), kTeal);
}

struct PeakCase {
    std::int16_t sample;
    std::int32_t peak;
    std::int32_t color;
};

class StripPeak : public StripTest, public ::testing::WithParamInterface<PeakCase> {};

TEST_P(StripPeak, PeakColourBoundaries) {
    block(Frames{0, 0, GetParam().sample, 0, 5, 0});
    EXPECT_EQ(peaks, (std::vector<std::int32_t>{GetParam().peak}));
    EXPECT_EQ(peakColors, (std::vector<std::int32_t>{GetParam().color}));
}

INSTANTIATE_TEST_SUITE_P(Boundaries, StripPeak,
                         ::testing::Values(PeakCase{31000, 31000, kYellow}, PeakCase{31001, 31001, kRed},
                                           PeakCase{21900, 21900, kDarkGreen}, PeakCase{21901, 21901, kYellow},
                                           PeakCase{-21901, 21901, kYellow}, PeakCase{-32768, 32768, kRed},
                                           PeakCase{0, 5, kDarkGreen}));

TEST_F(StripTest, EmptyBlockStillDrawsAndFiresWithPeakZero) {
    block(Frames{});
    EXPECT_EQ(columns.size(), 256u);
    EXPECT_EQ(peaks, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(peakColors, (std::vector<std::int32_t>{kDarkGreen}));
    EXPECT_EQ(drawn, 1);
}

// The real spectrum: a full-scale sine on a bin centre gives about 1, receiver noise small bars.
TEST(SpectrumNormalisation, FullScaleSineIsAboutOneAndNoiseIsSmall) {
    audio::MemoryAudio audio;
    ASSERT_TRUE(audio.recordInit(0));
    const audio::Handle h = audio.recordStart(20480, 2, [](audio::Handle, const std::uint8_t*, std::size_t) { return true; });
    std::array<float, audio::kSpectrumBins> bins{};
    const Frames sine = tone(1000.0, 32767.0, 2048, 0.0);
    Frames both = sine;
    for (std::size_t i = 0; i < both.size(); i += 2) both[i + 1] = both[i];  // same on both sides
    audio.deliver(both);
    ASSERT_TRUE(audio.spectrum(h, bins));
    EXPECT_NEAR(bins[100], 1.0, 0.01);
    EXPECT_LT(bins[90], 0.01);

    // Left only: the channels are averaged, so half.
    audio.deliver(sine);
    ASSERT_TRUE(audio.spectrum(h, bins));
    EXPECT_NEAR(bins[100], 0.5, 0.01);

    // Noise of RMS 3000 (about -21 dB full scale) on both sides.
    std::mt19937 rng(5);
    std::normal_distribution<double> n(0.0, 3000.0);
    Frames noise(4096);
    for (std::size_t i = 0; i < noise.size(); i += 2) noise[i] = noise[i + 1] = clip16(n(rng));
    audio.deliver(noise);
    ASSERT_TRUE(audio.spectrum(h, bins));
    double mean = 0;
    for (int i = 30; i < 286; ++i) mean += static_cast<double>(bins[static_cast<std::size_t>(i)]);
    mean /= 256;
    EXPECT_GT(mean, 0.001);
    EXPECT_LT(mean, 0.01);  // a bar of under one pixel at scale 1
    EXPECT_FALSE(audio.spectrum(h + 7, bins));
}

}  // namespace
}  // namespace twincw::test
