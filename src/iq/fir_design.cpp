/*
 * Designs a linear-phase low-pass filter: the attenuation sets the Kaiser window's shape, and
 * together with the transition width the number of taps. Each tap is an ideal low-pass response
 * times the window, scaled at the end by the sum gathered on the way.
 */
#include "iq/fir_design.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace twincw::iq {

namespace {

// The modified Bessel function of the first kind, order 0, by its series.
double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        // A term this small no longer changes the sum in double precision; for x = 0 the first
        // term is already 0.
        if (term < sum * 1e-17) break;
    }
    return sum;
}

}  // namespace

std::vector<double> lowPassTaps(double rate, double passHz, double stopHz, double attenuationDb) {
    // Written as a negation so that a NaN argument is refused too.
    if (!(passHz > 0 && stopHz > passHz && stopHz <= rate / 2))
        throw std::invalid_argument("low-pass filter: pass band and stop band do not fit the rate");
    const double a = attenuationDb;
    const double beta = a > 50 ? 0.1102 * (a - 8.7) : a > 21 ? 0.5842 * std::pow(a - 21, 0.4) + 0.07886 * (a - 21) : 0;
    const double transition = 2 * std::numbers::pi * (stopHz - passHz) / rate;
    // For 85 dB and a transition of a tenth of the rate: 77 / (2.285 * 0.628) = 53.6, so 54 + 1 =
    // 55 taps.
    int count = static_cast<int>(std::ceil((a - 8) / (2.285 * transition))) + 1;
    if (count % 2 == 0) ++count;
    const double cutoff = (passHz + stopHz) / 2 / rate;  // cycles per sample
    const int half = count / 2;
    std::vector<double> taps(static_cast<std::size_t>(count));
    const double i0beta = besselI0(beta);
    double sum = 0;
    for (int n = 0; n < count; ++n) {
        const int k = n - half;
        const double x = static_cast<double>(k) / half;
        const double window = besselI0(beta * std::sqrt(std::max(0.0, 1 - x * x))) / i0beta;
        const double sinc = k == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * k) / (std::numbers::pi * k);
        taps[static_cast<std::size_t>(n)] = sinc * window;
        sum += taps[static_cast<std::size_t>(n)];
    }
    for (double& t : taps) t /= sum;
    return taps;
}

}  // namespace twincw::iq
