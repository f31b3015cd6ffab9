#pragma once
// The two receive channels. Red is decoder A's channel, blue decoder B's; everything that exists
// once per channel is indexed by this one type.
#include <array>
#include <cstddef>

namespace twincw {

enum class Channel { Red, Blue };

inline constexpr std::array<Channel, 2> kBothChannels = {Channel::Red, Channel::Blue};

constexpr std::size_t indexOf(Channel c) { return c == Channel::Red ? 0 : 1; }

// The trace's and the logs' one-letter name: 'R' or 'B'.
constexpr char letterOf(Channel c) { return c == Channel::Red ? 'R' : 'B'; }

}  // namespace twincw
