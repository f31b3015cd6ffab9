// Writes the window's painted icon as PNG files in the freedesktop icon theme's layout:
//   twincw-icon-export DIR      ->  DIR/hicolor/<n>x<n>/apps/twincw.png for each size
// Run at build time on Qt's offscreen platform, so the installed icons are the window's own.
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>
#include <initializer_list>

#include "ui/main/program_entry.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: twincw-icon-export DIR\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        const QString file = dir + QStringLiteral("/twincw.png");
        if (!QDir().mkpath(dir) || !twincw::ui::paintProgramIcon(size).save(file, "PNG")) {
            std::fprintf(stderr, "twincw-icon-export: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
