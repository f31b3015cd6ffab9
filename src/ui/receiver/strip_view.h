#pragma once
// The spectrum strip control: shows the strip the tone detector drew for the latest block and
// reports mouse-button releases over it. GUI thread, except draw() (capture thread).
#include <cstdint>

#include "core/event.h"
#include "detector/strip_picture.h"
#include "ui/receiver/picture_view.h"

namespace twincw::ui {

class StripView : public PictureView {
    Q_OBJECT

public:
    explicit StripView(QWidget* parent = nullptr);

    // Capture thread: hands over one finished drawing of the strip.
    void draw(const detector::StripPixels& pixels);

    // x (0..255, from the strip's left edge) of the last button release over the strip.
    std::int32_t pickX() const { return m_pickX; }

    // Fired after a left or right button release over the strip (pickX() is already its x).
    // A middle button or a release outside the strip fires nothing.
    Event<> onLeftPick;
    Event<> onRightPick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::int32_t m_pickX = 0;
};

}  // namespace twincw::ui
