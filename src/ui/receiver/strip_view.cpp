#include "ui/receiver/strip_view.h"

#include <QMouseEvent>

namespace twincw::ui {

StripView::StripView(QWidget* parent) : PictureView(pixelOf(detector::kTeal), parent) {}

void StripView::draw(const detector::StripPixels& pixels) {
    back() = pixels;
    publish();
}

void StripView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (!rect().contains(at)) return;  // pressed on the strip, released elsewhere
    const Qt::MouseButton button = event->button();
    if (button != Qt::LeftButton && button != Qt::RightButton) return;
    m_pickX = at.x();
    if (button == Qt::LeftButton)
        onLeftPick();
    else
        onRightPick();
}

}  // namespace twincw::ui
