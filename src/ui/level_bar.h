#pragma once
// A vertical bar that fills smoothly from the bottom in proportion to its value, in a bar colour
// over a background colour (the input level and the channel level bars). Values outside the
// range show an empty or a full bar. GUI thread only.
#include <QColor>
#include <QProgressBar>

namespace twincw::ui {

class LevelBar : public QProgressBar {
    Q_OBJECT

public:
    LevelBar(int minimum, int maximum, const QColor& bar, const QColor& background, QWidget* parent = nullptr);

    // Any integer: stored clamped into the range.
    void setLevel(int value);
    void setBarColor(const QColor& color);
    void setBackgroundColor(const QColor& color);
    QColor barColor() const { return m_bar; }
    QColor backgroundColor() const { return m_background; }
    // Rows filled by the bar at the present size and value.
    int filledHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_bar;
    QColor m_background;
};

}  // namespace twincw::ui
