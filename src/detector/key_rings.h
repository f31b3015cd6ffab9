#pragma once
// The key rings: for every input frame, the key state of each channel after that frame, one
// byte an entry. The tone detector writes them in the capture thread; the monitor generator
// reads and clears them in the output thread. Entries 1..29999 and 0 are used in that order
// (position 30000 exists but is never reached).
#include <array>
#include <atomic>
#include <cstdint>

#include "core/channel.h"

namespace twincw::detector {

inline constexpr int kKeyRingSize = 30001;
inline constexpr int kKeyRingUsed = 30000;

struct KeyRings {
    using Ring = std::array<std::atomic<std::uint8_t>, kKeyRingSize>;
    std::array<Ring, 2> rings{};

    Ring& of(Channel c) { return rings[indexOf(c)]; }
    const Ring& of(Channel c) const { return rings[indexOf(c)]; }
};

}  // namespace twincw::detector
