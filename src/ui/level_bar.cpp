#include "ui/level_bar.h"

#include <QPainter>
#include <algorithm>

namespace twincw::ui {

LevelBar::LevelBar(int minimum, int maximum, const QColor& bar, const QColor& background, QWidget* parent)
    : QProgressBar(parent), m_bar(bar), m_background(background) {
    setOrientation(Qt::Vertical);
    setTextVisible(false);
    setRange(minimum, maximum);
    setValue(minimum);
}

void LevelBar::setLevel(int value) {
    const int clamped = std::clamp(value, minimum(), maximum());
    if (clamped != this->value()) setValue(clamped);
}

void LevelBar::setBarColor(const QColor& color) {
    if (color == m_bar) return;
    m_bar = color;
    update();
}

void LevelBar::setBackgroundColor(const QColor& color) {
    if (color == m_background) return;
    m_background = color;
    update();
}

int LevelBar::filledHeight() const {
    const int span = maximum() - minimum();
    if (span <= 0) return 0;
    const double share = static_cast<double>(value() - minimum()) / static_cast<double>(span);
    return static_cast<int>(share * static_cast<double>(height()) + 0.5);
}

void LevelBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
    const int filled = filledHeight();
    if (filled > 0) painter.fillRect(QRect(0, height() - filled, width(), filled), m_bar);
}

}  // namespace twincw::ui
