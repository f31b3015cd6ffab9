#include "ui/widget_text.h"

#include <QAbstractItemView>
#include <QByteArray>
#include <QComboBox>
#include <QFontDatabase>
#include <QPalette>
#include <QStyle>
#include <QWidget>
#include <algorithm>

#include "core/cp1251.h"

namespace twincw::ui {

QString fromCp1251(std::string_view text) {
    const std::string utf8 = cp1251ToUtf8(text);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string toCp1251(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return utf8ToCp1251(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

QFont controlFont(bool bold) {
    // Substitutes are Qt-wide; adding the same one again changes nothing.
    QFont::insertSubstitution(QString::fromLatin1(kFontFamily), QString::fromLatin1(kFontStandIn));
    QFont font;
    // The named face first; the platform's general sans-serif face where it is missing.
    font.setFamilies({QString::fromLatin1(kFontFamily), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(kFontPoints);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

void widenListToEntries(QComboBox& box) {
    const auto fit = [&box] {
        QAbstractItemView* list = box.view();
        // The widest entry as the list's own item drawing lays it out, its margins included,
        // plus the list's frame and the scroll bar it shows when the entries outnumber its rows.
        int width = list->sizeHintForColumn(0) + 2 * list->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, list);
        if (box.count() > box.maxVisibleItems()) width += list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
        list->setMinimumWidth(std::max(width, 0));
    };
    fit();
    QAbstractItemModel* model = box.model();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &box, fit);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, &box, fit);
    QObject::connect(model, &QAbstractItemModel::modelReset, &box, fit);
    QObject::connect(model, &QAbstractItemModel::dataChanged, &box, fit);
}

void setBackground(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, color);
    palette.setColor(QPalette::Base, color);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

}  // namespace twincw::ui
