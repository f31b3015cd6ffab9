#include "ui/widget_text.h"

#include <QAbstractItemView>
#include <QByteArray>
#include <QComboBox>
#include <QApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <qdrawutil.h>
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
    font.setFamilies(
        {QString::fromLatin1(kFontFamily), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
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
        int width =
            list->sizeHintForColumn(0) + 2 * list->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, list);
        if (box.count() > box.maxVisibleItems())
            width += list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
        list->setMinimumWidth(std::max(width, 0));
    };
    fit();
    QAbstractItemModel* model = box.model();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &box, fit);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, &box, fit);
    QObject::connect(model, &QAbstractItemModel::modelReset, &box, fit);
    QObject::connect(model, &QAbstractItemModel::dataChanged, &box, fit);
}

namespace {

// The application's style, but group boxes framed through the middle of their titles.
class TitleLineFrameStyle final : public QProxyStyle {
public:
    static constexpr int kTitleLeft = 8;  // from the frame's left edge to the title's text
    static constexpr int kTitleGap = 2;  // broken line on each side of the title's text

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        const auto* group = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        if (control != CC_GroupBox || group == nullptr)
            return QProxyStyle::subControlRect(control, option, sub, widget);
        const QFontMetrics& fm = group->fontMetrics;
        const QRect all = group->rect;
        const int titleHeight = group->text.isEmpty() ? 0 : fm.height();
        switch (sub) {
            case SC_GroupBoxLabel:
                return {all.left() + kTitleLeft, all.top(), fm.horizontalAdvance(group->text), titleHeight};
            case SC_GroupBoxFrame:
                return all.adjusted(0, titleHeight / 2, 0, 0);
            case SC_GroupBoxContents:
                return all.adjusted(2, std::max(titleHeight, 2), -2, -2);
            default:
                return QProxyStyle::subControlRect(control, option, sub, widget);
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto* group = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        if (control != CC_GroupBox || group == nullptr) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const QRect frame = subControlRect(control, option, SC_GroupBoxFrame, widget);
        const QRect title = subControlRect(control, option, SC_GroupBoxLabel, widget);
        painter->save();
        if (!group->text.isEmpty()) {
            QRegion around(frame);
            around -= QRegion(title.adjusted(-kTitleGap, 0, kTitleGap, 0));
            painter->setClipRegion(around);
        }
        qDrawShadeRect(painter, frame, group->palette, true, 1, 0, nullptr);
        painter->restore();
        if (!group->text.isEmpty()) {
            painter->save();
            if (group->textColor.isValid()) painter->setPen(group->textColor);
            drawItemText(painter, title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, group->palette,
                         (group->state & State_Enabled) != 0, group->text,
                         group->textColor.isValid() ? QPalette::NoRole : QPalette::WindowText);
            painter->restore();
        }
    }
};

}  // namespace

void frameThroughTitle(QGroupBox& box) {
    // One style for every such box, living as long as the application (box styles do not take
    // ownership).
    static QPointer<TitleLineFrameStyle> style;
    if (style.isNull()) {
        style = new TitleLineFrameStyle;
        style->setParent(QCoreApplication::instance());
    }
    box.setStyle(style);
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
