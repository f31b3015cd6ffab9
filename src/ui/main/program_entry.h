#pragma once
// What the program does before its window: the informational switch.
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace twincw::ui {

// True when the first argument (after the program name) is exactly "/ih", case included; the
// program then only shows informationText() and ends. Other arguments are ignored.
bool wantsInformation(int argc, const char* const* argv);

// What the program is for, in a few lines, for the informational box.
QString informationTitle();
QString informationText();

// The program's own icon, painted: a dark key-shaped plate with red and blue Morse traces.
QIcon programIcon();
// The same picture painted at `size` × `size` pixels (for the icon files the install ships).
QPixmap paintProgramIcon(int size);

}  // namespace twincw::ui
