#include "detector/strip_picture.h"

#include <algorithm>

namespace twincw::detector {

namespace {
// trunc() of a non-negative real into int32 without overflow.
std::int32_t truncToInt(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    return static_cast<std::int32_t>(x);
}
}  // namespace

SpectrumPicture::SpectrumPicture() { m_strip.fill(pixelOf(kTeal)); }

void SpectrumPicture::verticalLine(StripPixels& pixels, int x, int y0, int y1, std::uint32_t color, int penWidth) {
    if (y0 == y1 || penWidth < 1) return;
    // Rows from y0 up to, but not including, y1 (in either direction).
    int top = y0 < y1 ? y0 : y1 + 1;
    int bottom = y0 < y1 ? y1 - 1 : y0;
    top = std::max(top, 0);
    bottom = std::min(bottom, kStripHeight - 1);
    const int left = std::max(x - penWidth / 2, 0);
    const int right = std::min(x - penWidth / 2 + penWidth - 1, kStripWidth - 1);
    for (int y = top; y <= bottom; ++y)
        for (int c = left; c <= right; ++c) pixels[static_cast<std::size_t>(y * kStripWidth + c)] = color;
}

void SpectrumPicture::build(std::span<const float, kSpectrumBins> spectrum, double scale, int redIndex, int blueIndex) {
    // Each drawing starts from the strip's own teal, as the control shows it between two.
    m_strip.fill(pixelOf(kTeal));
    for (int i = 0; i < kStripWidth; ++i) {
        const double v = static_cast<double>(spectrum[static_cast<std::size_t>(kFirstColumnBin + i)]);
        const std::int32_t t = truncToInt(v * scale * 720.0);
        const std::int32_t color = t > 255 ? 65280 : t * 256;
        m_columns[static_cast<std::size_t>(i)] = color;
        m_row[static_cast<std::size_t>(i)] = pixelOf(color);
        const std::int32_t background = i == redIndex ? kRed : (i == blueIndex ? kBlue : kTeal);
        verticalLine(m_strip, i, 0, kStripHeight - 1, pixelOf(background), 1);
        const std::int32_t h = truncToInt(64.0 * v * scale);
        verticalLine(m_strip, i, kStripHeight - h, kStripHeight - 1, pixelOf(kGreen), 2);  // clipped at the top
    }
}

}  // namespace twincw::detector
