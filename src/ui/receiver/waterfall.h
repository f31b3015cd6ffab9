#pragma once
// The waterfall: the last 64 spectra under the spectrum strip, newest row at the top.
//
// WaterfallRowBuilder takes the row of pixels the receive chain makes from each block's
// spectrum (capture thread) and hands the whole new picture to the view: the picture moved
// down by one row with the new row on top. Its rows live in a ring, so a
// block costs one row write and one copy of the picture into the view's free slot; nothing is
// allocated.
#include <array>
#include <cstdint>

#include "core/event.h"
#include "detector/strip_picture.h"
#include "ui/receiver/picture_view.h"

namespace twincw::ui {

class WaterfallRowBuilder {
public:
    // The picture starts black (the start picture of the waterfall).
    explicit WaterfallRowBuilder(PictureView& view);

    // Capture thread: the next row, 256 pixels 0xAARRGGBB.
    void doRow(const detector::WaterfallRow& row);

    // Fired in the capture thread after each finished picture was handed to the view.
    Event<> onPicture;

private:
    PictureView& m_view;
    Picture m_ring{};  // row r of the picture is ring row (m_top + r) mod 64
    int m_top = 0;
};

}  // namespace twincw::ui
