#include "autorx/band_front_end.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "recorder.h"

namespace twincw::autorx {
namespace {

// The weight the blanker gave each hop.
struct Weights final : FrontEndSink {
    explicit Weights(const BandFrontEnd& front) : bins(front.layout().binCount) {}
    void onHop(const std::complex<float>* row, std::int64_t) override {
        weight.push_back(static_cast<double>(row[bins].real()));
    }
    void onSpectrum() override {}
    int bins;
    std::vector<double> weight;
};

std::vector<double> weigh(const std::vector<std::int16_t>& audio, double& hopsPerSecond) {
    BandFrontEnd front;
    Weights w(front);
    front.addSink(w);
    front.process(audio);
    hopsPerSecond = static_cast<double>(front.layout().sampleRate) / front.layout().hop;
    return w.weight;
}

// The lowest and the highest weight of the hops from `a` to `b` seconds.
std::pair<double, double> range(const std::vector<double>& weight, double a, double b, double hopsPerSecond) {
    std::pair<double, double> r{1.0, 0.0};
    for (auto h = static_cast<std::size_t>(a * hopsPerSecond); h < static_cast<std::size_t>(b * hopsPerSecond); ++h) {
        r.first = std::min(r.first, weight.at(h));
        r.second = std::max(r.second, weight.at(h));
    }
    return r;
}

// A crash of static is weighted down; a band that fills with stations keying all at once (no bin
// is left free of them to measure the noise on) is, for as long as a crash lasts at most, and
// then no longer: its hops count in full while the usual power catches up.
TEST(BandFrontEnd, BlanksACrashButNotABandFillingWithStations) {
    double hopsPerSecond = 0.0;
    {
        std::vector<signal::Station> band;
        for (int i = 0; i < 40; ++i) {
            band.push_back(test::station("CQ CQ CQ CQ CQ CQ", 400.0 + 60.0 * i, 18.0 + (i * 7) % 9, 0.02));
            band.back().startSeconds = 0.1 * (i % 7);
        }
        const std::vector<double> weight = weigh(test::render(band, 10.0), hopsPerSecond);
        EXPECT_GT(range(weight, 0.0, 1.0, hopsPerSecond).first, 0.9);  // noise alone
        EXPECT_LT(range(weight, 1.0, 1.5, hopsPerSecond).first, 0.5);  // taken for a crash at first
        EXPECT_GT(range(weight, 1.8, 4.0, hopsPerSecond).first, 0.9);
    }
    {
        // White noise, a crash 20 dB over it from 3.0 to 3.3 s.
        std::mt19937 random(7);
        std::normal_distribution<double> gauss(0.0, 1000.0);
        const int rate = FrontEndConfig{}.sampleRate;
        std::vector<std::int16_t> audio;
        for (int n = 0; n < 5 * rate; ++n) {
            const double t = static_cast<double>(n) / rate;
            const double v = gauss(random) * (t >= 3.0 && t < 3.3 ? 10.0 : 1.0);
            audio.push_back(static_cast<std::int16_t>(std::clamp(v, -32767.0, 32767.0)));
            audio.push_back(0);
        }
        const std::vector<double> weight = weigh(audio, hopsPerSecond);
        EXPECT_GT(range(weight, 1.0, 2.9, hopsPerSecond).first, 0.9);
        EXPECT_LT(range(weight, 3.05, 3.25, hopsPerSecond).second, 0.1);
    }
}

}  // namespace
}  // namespace twincw::autorx
