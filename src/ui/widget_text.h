#pragma once
// Where the program's Windows-1251 text meets the widgets, and the look every control shares.
// GUI thread only.
#include <QColor>
#include <QFont>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

class QWidget;

namespace twincw::ui {

// Windows-1251 bytes to the widgets' text and back (characters the code page lacks become '?').
QString fromCp1251(std::string_view text);
std::string toCp1251(const QString& text);

// The controls' font: "MS Sans Serif" 8 pt, asked for by name; where the platform has no such
// font, its own sans-serif face at 8 pt stands in.
inline constexpr const char* kFontFamily = "MS Sans Serif";
inline constexpr int kFontPoints = 8;
QFont controlFont(bool bold = false);

// A colour value of the receive chain (0x00BBGGRR, red in the low byte) as a QColor.
inline QColor colorOf(std::int32_t bgr) {
    const auto v = static_cast<std::uint32_t>(bgr);
    return QColor(static_cast<int>(v & 0xFFu), static_cast<int>((v >> 8) & 0xFFu), static_cast<int>((v >> 16) & 0xFFu));
}

// Background and text colours through the palette; `background` also turns on filling.
void setBackground(QWidget& widget, const QColor& color);
void setTextColor(QWidget& widget, const QColor& color);

}  // namespace twincw::ui
