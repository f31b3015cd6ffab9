#pragma once
// The spectrum strip and the waterfall row, made once per block from the spectrum, in the
// pixel format the window paints (0xAARRGGBB, opaque), plus the column colours the receive
// chain reports (0x00BBGGRR).
//
// Column n (0..255) stands for 300 + 10·n Hz, spectrum bin 30 + n. Per column, with the
// magnitude v and the scale s: the colour is 256·trunc(720·v·s), or 65280 above 255 (a green
// shade); the strip draws the column's background from the top (red at the red channel's
// index, else blue at the blue one's, else teal) and a green bar trunc(64·v·s) high, two
// pixels wide (the column and the one left of it), up from the bottom row.
// Thread: whoever calls build() (the capture thread). Allocation: none.
#include <array>
#include <cstdint>
#include <span>

#include "detector/colors.h"
#include "detector/fft_tap.h"

namespace twincw::detector {

inline constexpr int kStripWidth = 256;
inline constexpr int kStripHeight = 64;
inline constexpr int kFirstColumnBin = 30;  // bin k is 10·k Hz; column 0 is 300 Hz

// Pixels row by row, top row first, 0xAARRGGBB.
using StripPixels = std::array<std::uint32_t, kStripWidth * kStripHeight>;
using WaterfallRow = std::array<std::uint32_t, kStripWidth>;

// A colour of the receive chain (0x00BBGGRR) as an opaque pixel.
constexpr std::uint32_t pixelOf(std::int32_t bgr) {
    const auto v = static_cast<std::uint32_t>(bgr);
    return 0xFF000000u | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
}

class SpectrumPicture {
public:
    SpectrumPicture();

    void build(std::span<const float, kSpectrumBins> spectrum, double scale, int redIndex, int blueIndex);

    const StripPixels& strip() const { return m_strip; }
    const WaterfallRow& row() const { return m_row; }
    std::int32_t column(int n) const { return m_columns[static_cast<std::size_t>(n)]; }
    std::uint32_t pixel(int x, int y) const { return m_strip[static_cast<std::size_t>(y * kStripWidth + x)]; }

    // A vertical line from (x, y0) towards (x, y1), the end point excluded; a pen of width 2
    // covers columns x - 1 and x. Pixels outside the strip are clipped.
    static void verticalLine(StripPixels& pixels, int x, int y0, int y1, std::uint32_t color, int penWidth);

private:
    StripPixels m_strip{};
    WaterfallRow m_row{};
    std::array<std::int32_t, kStripWidth> m_columns{};
};

}  // namespace twincw::detector
