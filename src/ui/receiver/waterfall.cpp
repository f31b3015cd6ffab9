#include "ui/receiver/waterfall.h"

#include <algorithm>

namespace twincw::ui {

namespace {
constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr std::size_t kRowPixels = kPictureWidth;
}  // namespace

WaterfallRowBuilder::WaterfallRowBuilder(PictureView& view) : m_view(view) { m_ring.fill(kBlack); }

void WaterfallRowBuilder::doRow(const detector::WaterfallRow& row) {
    // The former bottom row's place in the ring becomes the new top row.
    m_top = (m_top + kPictureHeight - 1) % kPictureHeight;
    const auto top = static_cast<std::size_t>(m_top);
    std::copy(row.begin(), row.end(), m_ring.begin() + static_cast<std::ptrdiff_t>(top * kRowPixels));

    // Picture rows 0.. are ring rows top..63, then 0..top-1.
    Picture& out = m_view.back();
    const auto split = static_cast<std::ptrdiff_t>(top * kRowPixels);
    std::copy(m_ring.begin() + split, m_ring.end(), out.begin());
    std::copy(m_ring.begin(), m_ring.begin() + split, out.end() - split);
    m_view.publish();
    onPicture();
}

}  // namespace twincw::ui
