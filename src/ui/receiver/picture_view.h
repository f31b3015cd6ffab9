#pragma once
// An image control that shows a 256 x 64 picture at 1:1. The picture is made in another thread
// (the capture thread) and handed over finished: the maker fills back() and calls publish();
// the GUI thread calls takeNewest() and repaints only then, so it never paints a picture that
// is being made or replaced.
#include <QWidget>
#include <array>
#include <cstdint>

#include "detector/strip_picture.h"
#include "ui/triple_buffer.h"

namespace twincw::ui {

inline constexpr int kPictureWidth = detector::kStripWidth;
inline constexpr int kPictureHeight = detector::kStripHeight;
// Pixels row by row, top row first, as 0xAARRGGBB: the strip picture's own format.
using Picture = detector::StripPixels;
using detector::pixelOf;

class PictureView : public QWidget {
    Q_OBJECT

public:
    // `initial` is what the control shows until the first picture is handed over.
    explicit PictureView(std::uint32_t initial, QWidget* parent = nullptr);

    // Maker's thread (one thread only).
    Picture& back() { return m_pictures.back(); }
    void publish() { m_pictures.publish(); }

    // GUI thread: takes the newest finished picture, if any, and schedules a repaint.
    bool takeNewest();
    const Picture& shown() const { return m_pictures.front(); }
    std::uint32_t shownPixel(int x, int y) const { return shown()[static_cast<std::size_t>(y * kPictureWidth + x)]; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TripleBuffer<Picture> m_pictures;
};

}  // namespace twincw::ui
