#pragma once
// The waterfall: the last 64 spectra under the spectrum strip, newest row at the top.
//
// WaterfallRowBuilder collects the 256 column colours the tone detector fires at the end of each
// block (capture thread) and, when a row is complete, hands the whole new picture to the view:
// the picture moved down by one row with the new row on top. Its rows live in a ring, so a
// block costs one row write and one copy of the picture into the view's free slot; nothing is
// allocated.
#include <array>
#include <cstdint>

#include "core/event.h"
#include "ui/receiver/picture_view.h"

namespace twincw::ui {

class WaterfallRowBuilder {
public:
    // The picture starts black (the start picture of the waterfall).
    explicit WaterfallRowBuilder(PictureView& view);

    // Capture thread. Colour 0x00BBGGRR of the next column of the current row.
    void doColumn(std::int32_t color);

    // Fired in the capture thread after each finished picture was handed to the view.
    Event<> onPicture;

    int columnCount() const { return m_count; }

private:
    PictureView& m_view;
    std::array<std::uint32_t, kPictureWidth> m_row{};
    int m_count = 0;
    Picture m_ring{};   // row r of the picture is ring row (m_top + r) mod 64
    int m_top = 0;
};

}  // namespace twincw::ui
