#include "ui/main/program_entry.h"

#include <QPainter>
#include <QPixmap>
#include <string_view>

namespace twincw::ui {

bool wantsInformation(int argc, const char* const* argv) {
    return argc > 1 && argv[1] != nullptr && std::string_view(argv[1]) == "/ih";
}

QString informationTitle() { return QStringLiteral("Приём кода Морзе"); }

QString informationText() {
    return QStringLiteral(
        "Программа принимает сигналы кода Морзе (телеграф) со звукового входа компьютера, "
        "в том числе сигналы ниже уровня шума (сигнал:шум меньше 1).\n\n"
        "Два канала приёма, красный и синий, настраиваются щелчком левой или правой кнопки мышки "
        "по гистограмме или вводом частоты 300-2850 Гц. Каждый канал выделяет тон синхронным "
        "детектором и расшифровывает знаки латиницей или кириллицей, сам определяя скорость.\n\n"
        "Принятые строки записываются в Журнал с датой и временем; Журнал хранится в файле "
        "Magazine.txt рядом с программой, а у установленной в систему программы - в папке данных "
        "пользователя (~/.local/share/twincw).\n\n"
        "Запуск без ключа /ih открывает окно программы.");
}

QPixmap paintProgramIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size / 32.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 64, 0));
    p.drawRoundedRect(QRectF(1 * s, 1 * s, 30 * s, 30 * s), 5 * s, 5 * s);
    // Two Morse traces: a dot and a dash on each channel's colour.
    struct Mark {
        double x, y, w;
        QColor color;
    };
    const Mark marks[] = {
        {5, 8, 4, QColor(255, 0, 255)},
        {12, 8, 11, QColor(255, 0, 255)},
        {5, 15, 11, QColor(166, 202, 240)},
        {19, 15, 4, QColor(166, 202, 240)},
    };
    for (const Mark& m : marks) {
        p.setBrush(m.color);
        p.drawRoundedRect(QRectF(m.x * s, m.y * s, m.w * s, 4 * s), 1.5 * s, 1.5 * s);
    }
    // A spectrum peak in green underneath.
    p.setPen(QPen(QColor(0, 255, 0), 1.5 * s));
    p.setBrush(Qt::NoBrush);
    const QPointF peak[] = {{4 * s, 27 * s}, {12 * s, 26 * s}, {15 * s, 21 * s}, {16 * s, 26 * s}, {28 * s, 27 * s}};
    p.drawPolyline(peak, 5);
    return pixmap;
}

QIcon programIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64}) icon.addPixmap(paintProgramIcon(size));
    return icon;
}

}  // namespace twincw::ui
