#pragma once
// The waterfall of a whole I/Q span, the way a skimmer's operator reads a band: frequency
// across (a kHz scale on top, green where the span is decoded), time down (the newest row on top, a row a tenth of a
// second), and each decoded call written at its frequency on the row where it was heard.
//
// The wheel zooms around the frequency under the mouse (setRange() from a range control); a
// click on a call reports that call, a click elsewhere the frequency (onCallClicked,
// onFrequencyClicked). Narrow signals stay visible when zoomed out: a pixel shows the strongest
// of the bins it covers.
//
// Thread: the GUI thread only.
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

namespace twincw::ui {

class WideBandView : public QWidget {
    Q_OBJECT

public:
    explicit WideBandView(QWidget* parent = nullptr);

    // The span: its centre and width (the I/Q rate), and bins per row. Clears the picture.
    void setSpan(double centerHz, double widthHz, int bins);
    // The part of the span that is decoded (its scale is marked); none by default.
    void setDecoded(double fromHz, double toHz) {
        m_decodedFrom = fromHz;
        m_decodedTo = toHz;
        update();
    }
    // The next row (bins values, dB over the noise floor), on top.
    void addRow(std::span<const float> row);
    // A decoded call heard now at `hz` (absolute), written on the newest row.
    void addCall(double hz, const QString& call);
    // The frequencies shown, clamped to the span (at least 20 bins wide).
    void setRange(double fromHz, double toHz);
    void showWholeSpan() { setRange(spanFrom(), spanTo()); }

    double rangeFrom() const { return m_from; }
    double rangeTo() const { return m_to; }
    double spanFrom() const { return m_center - m_width / 2; }
    double spanTo() const { return m_center + m_width / 2; }
    std::uint64_t rows() const { return m_rowCount; }

    // The frequency at x, and the x of a frequency, in the widget's pixels.
    double hzAt(double x) const;
    double xOf(double hz) const;
    // Where a call's label is drawn now; empty when it is not on screen.
    QRect callRect(std::size_t index) const;
    struct Call {
        double hz;
        QString call;
        std::uint64_t row;  // the row it was heard on
    };
    const std::deque<Call>& calls() const { return m_calls; }

    std::function<void(const Call& call)> onCallClicked;
    std::function<void(double hz)> onFrequencyClicked;
    std::function<void()> onRangeChanged;

    static constexpr int kScaleHeight = 18;
    static constexpr std::size_t kHistoryRows = 1200;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void renderRow(const std::vector<std::uint8_t>& row, int y);
    QRect waterfallRect() const;

    double m_center = 0;
    double m_width = 1;
    int m_bins = 0;
    double m_from = 0, m_to = 1;
    double m_decodedFrom = 0, m_decodedTo = 0;
    // Newest first; each bin as its colour's index (0..255), so a row of 16384 bins takes 16 KiB.
    std::deque<std::vector<std::uint8_t>> m_rows;
    std::uint64_t m_rowCount = 0;
    std::deque<Call> m_calls;  // oldest first
    QImage m_image;  // the waterfall as drawn, newest row at the top
    bool m_stale = true;  // m_image must be drawn again whole
    std::vector<QRgb> m_palette;
};

}  // namespace twincw::ui
