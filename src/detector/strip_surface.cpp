#include "detector/strip_surface.h"

#include <algorithm>

namespace twincw::detector {

void StripImage::verticalLine(int x, int y0, int y1, std::int32_t color, int penWidth) {
    if (y0 == y1 || penWidth < 1) return;
    // Rows from y0 up to, but not including, y1 (in either direction).
    int top = y0 < y1 ? y0 : y1 + 1;
    int bottom = y0 < y1 ? y1 - 1 : y0;
    top = std::max(top, 0);
    bottom = std::min(bottom, kStripHeight - 1);
    const int left = std::max(x - penWidth / 2, 0);
    const int right = std::min(x - penWidth / 2 + penWidth - 1, kStripWidth - 1);
    for (int y = top; y <= bottom; ++y)
        for (int c = left; c <= right; ++c) m_pixels[static_cast<std::size_t>(y * kStripWidth + c)] = color;
}

}  // namespace twincw::detector
