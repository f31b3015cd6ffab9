#pragma once
// Rounding used wherever a real becomes an integer in settings and layout arithmetic:
// to the nearest integer, an exact half going to the even neighbour. Independent of the
// floating-point environment's rounding mode.
#include <cmath>
#include <cstdint>
#include <limits>

namespace twincw {

inline double roundHalfEvenReal(double x) {
    if (!std::isfinite(x)) return x;
    const double lower = std::floor(x);
    const double diff = x - lower;  // exact for every finite double
    if (diff > 0.5) return lower + 1.0;
    if (diff < 0.5) return lower;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

// Rounded and saturated into the 32-bit range; NaN reads as 0.
inline std::int32_t roundHalfEven(double x) {
    if (std::isnan(x)) return 0;
    const double r = roundHalfEvenReal(x);
    if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

}  // namespace twincw
