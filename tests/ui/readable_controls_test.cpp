// Every caption fits its control in the controls' font, measured with that font's metrics
// against the room the style leaves inside each control; no control crosses its group's frame;
// drop-down lists open as wide as their widest entry. The window is the program's own, receiving
// from the built-in demo input, with the widest texts its changing controls show put in them.
#include <unistd.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qt_test_app.h"
#include "audio/demo_input.h"
#include "audio/input_set.h"
#include "audio/memory_audio.h"
#include "chain/receive_chain.h"
#include "ui/main/input_panel.h"
#include "ui/main/main_window.h"
#include "ui/receiver/receiver_panel.h"
#include "ui/settings/channel_settings_group.h"
#include "ui/widget_text.h"

namespace twincw::ui {
namespace {

// "name: needs N px, has M px" for a text that does not fit.
std::string misfit(const QWidget& w, const QString& text, int needs, int has) {
    const QString name = w.objectName().isEmpty() ? QString::fromLatin1(w.metaObject()->className()) : w.objectName();
    return QStringLiteral("%1 \"%2\": needs %3 px, has %4 px").arg(name, text).arg(needs).arg(has).toStdString();
}

// The room a button's or check box's caption gets, from the style.
QRect captionRoom(const QAbstractButton& button) {
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    const bool box = qobject_cast<const QCheckBox*>(&button) != nullptr;
    return button.style()->subElementRect(box ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &option,
                                          &button);
}

QStyleOptionGroupBox groupOption(const QGroupBox& group) {
    QStyleOptionGroupBox option;
    option.initFrom(&group);
    option.text = group.title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    option.textAlignment = group.alignment();
    return option;
}

// The area inside the frame a group box draws, found in its own painting (without its
// children): from each edge inwards, past the lines that differ from the colour inside.
QRect drawnFrameInside(QGroupBox& group) {
    QImage image(group.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    group.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    const int w = image.width(), h = image.height();
    const QRgb inner = image.pixel(w / 2, h / 2);
    // Steps from `from` along `step` while the colour is the inside's, then while it is not.
    const auto pastLine = [&](QPoint from, QPoint step) {
        QPoint p = from;
        while (QRect(0, 0, w, h).contains(p) && image.pixel(p) == inner) p += step;
        while (QRect(0, 0, w, h).contains(p) && image.pixel(p) != inner) p += step;
        return p;
    };
    // The top edge is looked at on the right, clear of the title.
    const int top = pastLine({w - 8, 0}, {0, 1}).y();
    const int bottom = pastLine({w - 8, h - 1}, {0, -1}).y();
    const int left = pastLine({0, h / 2}, {1, 0}).x();
    const int right = pastLine({w - 1, h / 2}, {-1, 0}).x();
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Room for text in a one-line edit: inside the frame, less the edit's own margin of 2 pixels a
// side and any text margins set on it.
int editRoom(const QLineEdit& edit) {
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
    const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
    const QMargins margins = edit.textMargins();
    return contents.width() - 2 * 2 - margins.left() - margins.right();
}

// Every text that does not fit its control, among all the window's controls.
std::vector<std::string> captionsThatDoNotFit(const QWidget& window) {
    std::vector<std::string> misfits;
    for (const QWidget* w : window.findChildren<QWidget*>()) {
        if (w->isWindow()) continue;  // the drop-down lists: see the next test
        if (w->window() != &window) continue;  // the band view's own window
        const QFontMetrics fm(w->font());
        if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            const int needs = fm.horizontalAdvance(button->text()), has = captionRoom(*button).width();
            if (needs > has) misfits.push_back(misfit(*w, button->text(), needs, has));
        } else if (const auto* label = qobject_cast<const QLabel*>(w); label && !label->text().isEmpty()) {
            // Laid out as the label draws it, in fractions of a pixel; what spills over by less
            // than half a pixel (a descent's edge) does not show.
            const QRect room = label->contentsRect();
            const QRectF used = QFontMetricsF(w->font()).boundingRect(
                QRectF(room), int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0), label->text());
            if (!room.contains(used.toRect()))
                misfits.push_back(misfit(*w, label->text(), qRound(used.width()), room.width()) + ", " +
                                  std::to_string(qRound(used.height())) + " px of " + std::to_string(room.height()) +
                                  " high");
        } else if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
            const QStyleOptionGroupBox option = groupOption(*group);
            const QRect title =
                group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
            const int needs = fm.horizontalAdvance(group->title());
            if (needs > title.width() || !group->rect().contains(title))
                misfits.push_back(misfit(*w, group->title(), title.right() + 1, group->width()));
        } else if (const auto* edit = qobject_cast<const QLineEdit*>(w);
                   edit && !edit->text().isEmpty() && !qobject_cast<const QComboBox*>(edit->parentWidget())) {
            const int needs = fm.horizontalAdvance(edit->text()), has = editRoom(*edit);
            if (needs > has) misfits.push_back(misfit(*w, edit->text(), needs, has));
        }
    }
    return misfits;
}

class ReadableControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        journalDir = std::filesystem::temp_directory_path() /
                     ("twincw_readable_controls_test_" + std::to_string(::getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(journalDir);
        audio = std::make_unique<audio::DemoInput>(audio::DemoSettings{std::chrono::milliseconds(0), 3, 1});
        inputs = std::make_unique<audio::InputSet>();
        inputs->setOutput(output);
        inputs->addSource(*audio);
        window = std::make_unique<MainWindow>(*inputs, journalDir / "Magazine.txt");
        window->start();
        window->show();
    }
    void TearDown() override {
        window.reset();
        inputs.reset();
        audio.reset();
        std::filesystem::remove_all(journalDir);
    }

    // The operator picks the demo, and the changing texts take their widest forms.
    void receiveWithWidestTexts() {
        window->inputPanel().choose(0);
        ASSERT_TRUE(test::processUntil([&] { return audio->blocksDelivered() == 3; }));
        test::drainEvents();
        ReceiverPanel& panel = window->receiverPanel();
        ASSERT_TRUE(panel.isVisible());
        panel.chain().channel(Channel::Red).setFrequencyHz(2850);
        panel.chain().channel(Channel::Blue).setFrequencyHz(2850);
        panel.speedDisplay().setText(QStringLiteral("2500"));  // as the highest selector entry
        // The red periods label shows K = 100, the blue speed limit 6 f / K at 2850 Hz and K = 5: "3420".
        panel.redGroup().periodsSlider().setValue(5);
        panel.blueGroup().periodsSlider().setValue(100);
        ASSERT_EQ(panel.redGroup().periodsLabel().text(), QStringLiteral("100"));
        ASSERT_EQ(panel.blueGroup().speedLimitLabel().text(), QStringLiteral("3420"));
    }

    std::filesystem::path journalDir;
    std::unique_ptr<audio::DemoInput> audio;
    audio::MemoryAudio output;  // the monitor's output, silent
    std::unique_ptr<audio::InputSet> inputs;
    std::unique_ptr<MainWindow> window;
};

TEST_F(ReadableControlsTest, TheControlsFontIsTheNarrowStandInWhereTheIntendedFaceIsMissing) {
    const QFontInfo shown(window->font());
    if (shown.family() != QString::fromLatin1(kFontFamily)) {
        EXPECT_EQ(shown.family(), QString::fromLatin1(kFontStandIn)) << "install fonts-liberation";
    }
    EXPECT_EQ(window->font().pointSize(), kFontPoints);
}

TEST_F(ReadableControlsTest, EveryCaptionFitsItsControl) {
    EXPECT_EQ(captionsThatDoNotFit(*window), std::vector<std::string>{}) << "before an input is chosen";
    receiveWithWidestTexts();
    EXPECT_EQ(captionsThatDoNotFit(*window), std::vector<std::string>{}) << "receiving";
}

TEST_F(ReadableControlsTest, NoControlCrossesItsGroupsFrame) {
    receiveWithWidestTexts();
    for (QGroupBox* group : window->findChildren<QGroupBox*>()) {
        SCOPED_TRACE(group->title().toStdString());
        const QRect inside = drawnFrameInside(*group);
        ASSERT_FALSE(inside.isEmpty());
        std::vector<std::string> crossing;
        for (const QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!inside.contains(child->geometry()))
                crossing.push_back(QString::fromLatin1(child->metaObject()->className()).toStdString() + " at " +
                                   std::to_string(child->x()) + "," + std::to_string(child->y()));
        EXPECT_EQ(crossing, std::vector<std::string>{})
            << "inside the frame: " << inside.left() << ".." << inside.right() << ", " << inside.top() << ".."
            << inside.bottom();
    }
}

TEST_F(ReadableControlsTest, DropDownListsOpenAsWideAsTheirWidestEntryAndTheBoxesStayPut) {
    const auto check = [](QComboBox& box) {
        SCOPED_TRACE(box.itemText(0).toStdString());
        ASSERT_GT(box.count(), 0);
        const QRect before = box.geometry();
        box.showPopup();
        const QWidget& list = *box.view()->viewport();
        ASSERT_TRUE(test::processUntil([&] { return list.isVisible(); }));
        const QFontMetrics fm(box.view()->font());
        // The list draws an entry with a margin of the focus frame's width plus one on each side.
        const int margins = 2 * (box.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, box.view()) + 1);
        for (int i = 0; i < box.count(); ++i) {
            const int needs = fm.horizontalAdvance(box.itemText(i)) + margins;
            EXPECT_GE(list.width(), needs) << box.itemText(i).toStdString();
        }
        box.hidePopup();
        EXPECT_EQ(box.geometry(), before);
    };
    check(window->inputPanel().inputList());  // while the input panel shows, before a choice
    receiveWithWidestTexts();
    check(window->receiverPanel().speedSelector());
}

TEST_F(ReadableControlsTest, EverySpeedEntryFitsTheSelectorsField) {
    const QComboBox& box = window->receiverPanel().speedSelector();
    const QLineEdit& field = *box.lineEdit();
    const QFontMetrics fm(field.font());
    for (int i = 0; i < box.count(); ++i)
        EXPECT_LE(fm.horizontalAdvance(box.itemText(i)), editRoom(field)) << box.itemText(i).toStdString();
}

}  // namespace
}  // namespace twincw::ui
