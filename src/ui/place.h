#pragma once
// Fixed placement of a control: left, top, width, height in pixels inside its parent's client
// area. Every panel keeps one table of these, so that the layout can be checked by tests.
#include <QRect>
#include <QWidget>

namespace twincw::ui {

struct Place {
    int left;
    int top;
    int width;
    int height;

    constexpr int right() const { return left + width; }  // one past the last column
    constexpr int bottom() const { return top + height; }  // one past the last row
    QRect rect() const { return QRect(left, top, width, height); }
};

inline void place(QWidget& widget, const Place& p) { widget.setGeometry(p.rect()); }

}  // namespace twincw::ui
