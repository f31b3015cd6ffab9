/*
 * Draws a scrolling spectrum history under a frequency scale, with call labels on it, and turns
 * the mouse into zooming and clicks. Each row is reduced to palette indices when it arrives and
 * kept in m_rows, so a zoom or resize can rebuild the picture from the history. m_image caches
 * that picture: a new row only scrolls it, while m_stale makes the next paint redraw it whole.
 * setSpan() has to come first, since it fixes the row length and clears the history.
 */
#include "ui/wide/wide_band_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace twincw::ui {

namespace {

// dB over the floor shown from black (+2 dB, just over the noise's median) to white (+36 dB).
constexpr float kLowDb = 2;
constexpr float kHighDb = 36;

// Blends linearly between the two stops around each level. Level 128 gives t = 0.502, between the
// stops at 0.45 and 0.65, so u = 0.26 and the colour is (10, 145, 194).
std::vector<QRgb> makePalette() {
    struct Stop {
        double at;
        int r, g, b;
    };
    constexpr std::array<Stop, 6> stops{{{0.0, 0, 0, 0},
                                         {0.2, 0, 0, 100},
                                         {0.45, 0, 120, 220},
                                         {0.65, 40, 220, 120},
                                         {0.85, 250, 230, 40},
                                         {1.0, 255, 255, 255}}};
    std::vector<QRgb> palette(256);
    for (int i = 0; i < 256; ++i) {
        const double t = i / 255.0;
        std::size_t s = 0;
        while (s + 2 < stops.size() && t > stops[s + 1].at) ++s;
        const Stop& a = stops[s];
        const Stop& b = stops[s + 1];
        const double u = std::clamp((t - a.at) / (b.at - a.at), 0.0, 1.0);
        palette[static_cast<std::size_t>(i)] =
            qRgb(static_cast<int>(a.r + u * (b.r - a.r)), static_cast<int>(a.g + u * (b.g - a.g)),
                 static_cast<int>(a.b + u * (b.b - a.b)));
    }
    return palette;
}

// A step of the kHz scale that puts its marks at least `minPixels` apart.
double scaleStep(double hzPerPixel, double minPixels) {
    // At 192 Hz per pixel and 70 pixels, 10 kHz would give 52 pixels and is passed over; 20 kHz
    // gives 104 and is taken.
    for (const double step : {10.0, 20.0, 50.0, 100.0, 200.0, 500.0, 1e3, 2e3, 5e3, 1e4, 2e4, 5e4, 1e5, 2e5, 5e5, 1e6})
        if (step / hzPerPixel >= minPixels) return step;
    return 1e6;
}

}  // namespace

WideBandView::WideBandView(QWidget* parent) : QWidget(parent), m_palette(makePalette()) {
    setMinimumSize(400, 200);
    setMouseTracking(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setToolTip(QStringLiteral("Колесо мыши: крупнее/мельче вокруг указателя; щелчок по позывному — его строки"));
}

// Row numbers restart at 0, so calls that refer to the old ones go too. The decoded part is reset
// as well, so setDecoded() belongs after this call. onRangeChanged is not called.
void WideBandView::setSpan(double centerHz, double widthHz, int bins) {
    m_center = centerHz;
    m_width = widthHz;
    m_bins = bins;
    m_rows.clear();
    m_calls.clear();
    m_rowCount = 0;
    m_decodedFrom = m_decodedTo = 0;
    m_from = spanFrom();
    m_to = spanTo();
    m_stale = true;
    update();
}

QRect WideBandView::waterfallRect() const {
    return QRect(0, kScaleHeight, width(), std::max(0, height() - kScaleHeight));
}

double WideBandView::hzAt(double x) const { return m_from + x * (m_to - m_from) / std::max(1, width()); }
double WideBandView::xOf(double hz) const { return (hz - m_from) * std::max(1, width()) / (m_to - m_from); }

void WideBandView::setRange(double fromHz, double toHz) {
    if (m_bins <= 0) return;
    if (toHz < fromHz) std::swap(fromHz, toHz);
    // Twenty bins, the closest zoom: with 192000 Hz in 4096 bins a bin is 46.875 Hz and the limit
    // 937.5 Hz. A narrower request grows around its middle.
    const double least = 20 * m_width / m_bins;
    if (toHz - fromHz < least) {
        const double mid = (fromHz + toHz) / 2;
        fromHz = mid - least / 2;
        toHz = mid + least / 2;
    }
    // A range over the edge is shifted inward with its width kept; only one wider than the span is
    // cut.
    const double width = std::min(toHz - fromHz, m_width);
    fromHz = std::clamp(fromHz, spanFrom(), spanTo() - width);
    toHz = fromHz + width;
    // An unchanged range causes neither a redraw nor a callback, so a caller whose request was
    // clamped back to the old range has to refresh its own display.
    if (fromHz == m_from && toHz == m_to) return;
    m_from = fromHz;
    m_to = toHz;
    m_stale = true;
    update();
    if (onRangeChanged) onRangeChanged();
}

void WideBandView::addRow(std::span<const float> row) {
    if (static_cast<int>(row.size()) != m_bins) return;
    // The oldest row's storage is used again for the newest once the history is full.
    std::vector<std::uint8_t> levels;
    if (m_rows.size() >= kHistoryRows) {
        levels = std::move(m_rows.back());
        m_rows.pop_back();
    }
    levels.resize(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
        // 19 dB lies halfway between 2 and 36, giving t = 0.5 and level 127; values outside the
        // limits saturate.
        const float t = std::clamp((row[i] - kLowDb) / (kHighDb - kLowDb), 0.0f, 1.0f);
        levels[i] = static_cast<std::uint8_t>(t * 255.0f);
    }
    m_rows.push_front(std::move(levels));
    // The newest row has number m_rowCount - 1, so a call goes once its age reaches kHistoryRows.
    // Looking only at the front is enough because calls are added in row order.
    ++m_rowCount;
    while (!m_calls.empty() && m_rowCount - m_calls.front().row > kHistoryRows) m_calls.pop_front();
    if (!m_stale && !m_image.isNull() && m_image.height() > 1) {
        // Everything moves down a row; the new one is drawn on top.
        const auto line = static_cast<std::size_t>(m_image.bytesPerLine());
        std::memmove(m_image.scanLine(1), m_image.constScanLine(0),
                     line * static_cast<std::size_t>(m_image.height() - 1));
        renderRow(m_rows.front(), 0);
    }
    update();
}

void WideBandView::addCall(double hz, const QString& call) {
    // Before the first row the call takes number 0 and so belongs to the first row to come.
    m_calls.push_back({hz, call, m_rowCount == 0 ? 0 : m_rowCount - 1});
    update();
}

// Maps each pixel to the bins from b0 up to, not including, b1. With 4096 bins over 1024 pixels,
// pixel 10 covers bins 40 to 43; at a quarter bin per pixel, b1 is raised to b0 + 1 so that a
// pixel still has one bin. Needs m_bins above 0 and m_bins values in row.
void WideBandView::renderRow(const std::vector<std::uint8_t>& row, int y) {
    auto* line = reinterpret_cast<QRgb*>(m_image.scanLine(y));
    const int w = m_image.width();
    const double binHz = m_width / m_bins;
    const double first = (m_from - spanFrom()) / binHz;
    const double perPixel = (m_to - m_from) / binHz / w;
    for (int x = 0; x < w; ++x) {
        auto b0 = static_cast<int>(std::floor(first + x * perPixel));
        auto b1 = static_cast<int>(std::floor(first + (x + 1) * perPixel));
        b0 = std::clamp(b0, 0, m_bins - 1);
        b1 = std::clamp(std::max(b1, b0 + 1), 1, m_bins);
        std::uint8_t value = row[static_cast<std::size_t>(b0)];
        for (int b = b0 + 1; b < b1; ++b) value = std::max(value, row[static_cast<std::size_t>(b)]);
        line[x] = m_palette[value];
    }
}

void WideBandView::render() {
    const QRect area = waterfallRect();
    if (m_image.size() != area.size()) m_image = QImage(area.size(), QImage::Format_RGB32);
    if (m_image.isNull()) return;
    m_image.fill(Qt::black);
    if (m_bins > 0) {
        const int rows = std::min(static_cast<int>(m_rows.size()), m_image.height());
        for (int y = 0; y < rows; ++y) renderRow(m_rows[static_cast<std::size_t>(y)], y);
    }
    m_stale = false;
}

void WideBandView::resizeEvent(QResizeEvent*) { m_stale = true; }

QRect WideBandView::callRect(std::size_t index) const {
    if (index >= m_calls.size() || m_rowCount == 0) return {};
    const Call& c = m_calls[index];
    // The age is also the distance in pixels: with 120 rows received, a call on row 99 has age 20
    // and y = 38.
    const auto age = static_cast<int>(m_rowCount - 1 - c.row);
    const int y = kScaleHeight + age;
    if (c.hz < m_from || c.hz > m_to || y > height()) return {};
    const QFontMetrics metrics(font());
    const int x = static_cast<int>(std::lround(xOf(c.hz)));
    return QRect(x + 3, y - metrics.ascent() / 2 - 1, metrics.horizontalAdvance(c.call) + 4, metrics.height());
}

void WideBandView::paintEvent(QPaintEvent*) {
    if (m_stale || m_image.size() != waterfallRect().size()) render();
    QPainter painter(this);
    painter.fillRect(0, 0, width(), kScaleHeight, QColor(30, 30, 30));
    painter.drawImage(waterfallRect().topLeft(), m_image);
    if (m_bins <= 0) return;
    if (m_decodedTo > m_decodedFrom) {
        // The decoded part of the span: a green scale.
        const double left = std::max(0.0, xOf(m_decodedFrom));
        const double right = std::min(static_cast<double>(width()), xOf(m_decodedTo));
        if (right > left) painter.fillRect(QRectF(left, 0, right - left, kScaleHeight), QColor(25, 70, 35));
    }

    // The kHz scale.
    const double hzPerPixel = (m_to - m_from) / std::max(1, width());
    const double step = scaleStep(hzPerPixel, 70);
    const int decimals = step >= 1000 ? 0 : step >= 100 ? 1 : 2;
    painter.setPen(QColor(210, 210, 210));
    // Begins at the first multiple of the step in the range, so marks stay on round frequencies:
    // from 7001300 Hz with a step of 1000 the first is 7002000.
    for (double hz = std::ceil(m_from / step) * step; hz <= m_to; hz += step) {
        const int x = static_cast<int>(std::lround(xOf(hz)));
        painter.drawLine(x, kScaleHeight - 5, x, kScaleHeight - 1);
        painter.drawText(QRect(x - 40, 0, 80, kScaleHeight - 4), Qt::AlignCenter,
                         QString::number(hz / 1000, 'f', decimals));
    }

    // The calls, each where it was heard: a tick on its frequency and its name beside.
    for (std::size_t i = 0; i < m_calls.size(); ++i) {
        const QRect r = callRect(i);
        if (r.isNull()) continue;
        const int x = r.left() - 3;
        const int y = r.center().y();
        painter.setPen(QPen(QColor(255, 80, 80), 2));
        painter.drawLine(x, y - 4, x, y + 4);
        painter.fillRect(r, QColor(0, 0, 0, 170));
        painter.setPen(QColor(255, 240, 120));
        painter.drawText(r, Qt::AlignCenter, m_calls[i].call);
    }
}

void WideBandView::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0 || m_bins <= 0) return;
    const double at = hzAt(event->position().x());
    // A wheel step of 120 units shrinks the range to 0.8 of its width and keeps the pointer's
    // frequency in place: 0 to 100 kHz with the pointer at 25 becomes 5 to 85.
    const double factor = std::pow(0.8, steps);
    setRange(at - (at - m_from) * factor, at + (m_to - at) * factor);
    event->accept();
}

void WideBandView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_bins <= 0) return;
    const QPoint p = event->position().toPoint();
    // The newest call under the mouse first.
    for (std::size_t i = m_calls.size(); i-- > 0;) {
        // The margin takes in the tick to the left of the label.
        if (callRect(i).adjusted(-4, -2, 2, 2).contains(p)) {
            if (onCallClicked) onCallClicked(m_calls[i]);
            return;
        }
    }
    if (onFrequencyClicked) onFrequencyClicked(hzAt(p.x()));
}

}  // namespace twincw::ui
