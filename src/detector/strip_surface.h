#pragma once
// The drawing surface of the spectrum strip: 256 x 64 pixels, colours 0x00BBGGRR.
// The tone detector draws on it at the end of each block, in the capture thread.
#include <array>
#include <cstdint>

#include "core/event.h"

namespace twincw::detector {

inline constexpr int kStripWidth = 256;
inline constexpr int kStripHeight = 64;

inline constexpr std::int32_t kRed = 0x0000FF;
inline constexpr std::int32_t kBlue = 0xFF0000;
inline constexpr std::int32_t kTeal = 0x808000;
inline constexpr std::int32_t kGreen = 0x00FF00;
inline constexpr std::int32_t kYellow = 0x00FFFF;
inline constexpr std::int32_t kDarkGreen = 0x008000;

class StripSurface {
public:
    virtual ~StripSurface() = default;
    virtual void beginDraw() = 0;
    // Vertical line with a solid pen from (x, y0) towards (x, y1), the end point excluded.
    // A pen of width 2 covers columns x - 1 and x. Pixels outside the surface are clipped.
    virtual void verticalLine(int x, int y0, int y1, std::int32_t color, int penWidth) = 0;
    virtual void endDraw() = 0;
};

// A surface in memory. beginDraw() starts from the strip's own teal colour, as the image
// control shows it between two drawings; endDraw() fires onDrawn with the finished picture.
class StripImage final : public StripSurface {
public:
    using Pixels = std::array<std::int32_t, kStripWidth * kStripHeight>;

    StripImage() { m_pixels.fill(kTeal); }
    void beginDraw() override { m_pixels.fill(kTeal); }
    void verticalLine(int x, int y0, int y1, std::int32_t color, int penWidth) override;
    void endDraw() override { onDrawn(m_pixels); }

    std::int32_t pixel(int x, int y) const { return m_pixels[static_cast<std::size_t>(y * kStripWidth + x)]; }
    const Pixels& pixels() const { return m_pixels; }

    Event<const Pixels&> onDrawn;

private:
    Pixels m_pixels{};
};

}  // namespace twincw::detector
