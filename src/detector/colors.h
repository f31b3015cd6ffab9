#pragma once
// Colours of the receive chain's outputs: the input peak, the strip and the channel markers,
// as 0x00BBGGRR.
#include <cstdint>

namespace twincw::detector {

inline constexpr std::int32_t kRed = 0x0000FF;
inline constexpr std::int32_t kBlue = 0xFF0000;
inline constexpr std::int32_t kTeal = 0x808000;
inline constexpr std::int32_t kGreen = 0x00FF00;
inline constexpr std::int32_t kYellow = 0x00FFFF;
inline constexpr std::int32_t kDarkGreen = 0x008000;

}  // namespace twincw::detector
