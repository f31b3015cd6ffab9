#include "ui/receiver/picture_view.h"

#include <QImage>
#include <QPainter>

namespace twincw::ui {

namespace {

Picture filled(std::uint32_t pixel) {
    Picture p;
    p.fill(pixel);
    return p;
}

}  // namespace

PictureView::PictureView(std::uint32_t initial, QWidget* parent) : QWidget(parent), m_pictures(filled(initial)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool PictureView::takeNewest() {
    if (!m_pictures.takeNewest()) return false;
    update();
    return true;
}

void PictureView::paintEvent(QPaintEvent*) {
    // A view of the shown slot, no copy: the maker never writes the slot the reader holds.
    const QImage image(reinterpret_cast<const uchar*>(shown().data()), kPictureWidth, kPictureHeight, kPictureWidth * 4,
                       QImage::Format_RGB32);
    QPainter painter(this);
    painter.drawImage(0, 0, image);
}

}  // namespace twincw::ui
