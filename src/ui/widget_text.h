#pragma once
// Where the program's Windows-1251 text meets the widgets, and the look every control shares.
// GUI thread only.
#include <QColor>
#include <QFont>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

class QComboBox;
class QGroupBox;
class QWidget;

namespace twincw::ui {

// Windows-1251 bytes to the widgets' text and back (characters the code page lacks become '?').
QString fromCp1251(std::string_view text);
std::string toCp1251(const QString& text);

// The controls' font: "MS Sans Serif" 8 pt, asked for by name. Where the platform has no such
// font, Liberation Sans Narrow (Debian's fonts-liberation) stands in: at 8 pt its letters are
// about as wide as the intended face's, so every caption fits the control laid out for it
// (Liberation Sans and DejaVu Sans are 20-35 % wider and clip "Сохранить" and the frequency
// boxes). Without it, the platform's own sans-serif face at 8 pt.
inline constexpr const char* kFontFamily = "MS Sans Serif";
inline constexpr const char* kFontStandIn = "Liberation Sans Narrow";
inline constexpr int kFontPoints = 8;
QFont controlFont(bool bold = false);

// The drop-down part of `box` as wide as its widest entry (never narrower than the box), kept so
// as entries come and go; the box itself keeps its place and size.
void widenListToEntries(QComboBox& box);

// A colour value of the receive chain (0x00BBGGRR, red in the low byte) as a QColor.
inline QColor colorOf(std::int32_t bgr) {
    const auto v = static_cast<std::uint32_t>(bgr);
    return QColor(static_cast<int>(v & 0xFFu), static_cast<int>((v >> 8) & 0xFFu), static_cast<int>((v >> 16) & 0xFFu));
}

// Frames `box` as the layout was drawn for: an etched line whose top runs through the middle of
// the title, broken behind it, so that controls placed just under the title lie inside the
// frame. (Styles that draw the top line under the title, as Fusion does, cut through them.)
void frameThroughTitle(QGroupBox& box);

// Background and text colours through the palette; `background` also turns on filling.
void setBackground(QWidget& widget, const QColor& color);
void setTextColor(QWidget& widget, const QColor& color);

}  // namespace twincw::ui
