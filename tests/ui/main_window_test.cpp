// The main window through its real widgets: layout, start-up, the window-size rule, the receive
// chain's texts reaching the labels, the alphabet box and the journal, and the journal's buttons
// and exit question.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/memory_audio.h"
#include "qt_test_app.h"
#include "routing/receive_routing.h"
#include "support/stations.h"
#include "ui/level_bar.h"
#include "ui/main/input_panel.h"
#include "ui/main/journal_memo.h"
#include "ui/main/main_layout.h"
#include "ui/main/main_window.h"
#include "ui/main/program_entry.h"
#include "ui/receiver/receiver_panel.h"
#include "ui/settings/channel_settings_group.h"
#include "ui/widget_text.h"

namespace twincw::ui {
namespace {

namespace L = main_layout;
using test::processUntil;

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::filesystem::path& file, std::string_view content) {
    std::ofstream out(file, std::ios::binary);
    out << content;
}

// One fresh directory per test for the journal file.
class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Unique, so two runs of the suite side by side do not share it.
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        std::replace(name.begin(), name.end(), '/', '_');  // parameterised tests: "Sizes/WindowSize.Memo/1"
        std::string pattern = (std::filesystem::temp_directory_path() / ("twincw-ui-" + name + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder for the test");
        m_path = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { journalFile = dir.path() / "Magazine.txt"; }
    void TearDown() override { window.reset(); }

    // Builds the window; `started` also runs the start event and shows it.
    void build(bool started = true) {
        window = std::make_unique<MainWindow>(audio, audio, journalFile);
        window->askSaveOnExit = [this] {
            ++questions;
            return answer;
        };
        window->showError = [this](const QString& message) { errors.push_back(message.toStdString()); };
        if (!started) return;
        window->start();
        window->show();
        test::drainEvents();
    }

    std::vector<std::string> memoLines() const {
        std::vector<std::string> lines;
        std::istringstream in(toUtf8(window->journalMemo().journalText()));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    static std::string toUtf8(std::string_view cp1251) { return fromCp1251(cp1251).toStdString(); }

    TempDir dir;
    std::filesystem::path journalFile;
    audio::MemoryAudio audio{{"Line in", "Microphone", "Stereo mix"}};
    std::unique_ptr<MainWindow> window;
    bool answer = false;
    int questions = 0;
    std::vector<std::string> errors;
};

// --- layout and start-up ---

TEST_F(MainWindowTest, OpensAt50By50WithItsOuterDesignSizeAndCaption) {
    build();
    EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(50, 50));
    EXPECT_EQ(window->frameGeometry().size(), QSize(655, 405));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Приём кода Морзе при соотношении сигнал:шум меньше 1"));
    EXPECT_EQ(window->font().families().front(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(window->exitButton().text(), QStringLiteral("Выход"));
    EXPECT_EQ(window->clearButton().text(), QStringLiteral("Очистить"));
    EXPECT_EQ(window->saveButton().text(), QStringLiteral("Сохранить"));
}

TEST_F(MainWindowTest, ControlsSitAtTheirPlacesAndOnlyThePanelsShareACorner) {
    build();
    MainWindow& w = *window;
    struct Placed {
        const char* name;
        const QWidget* widget;
        Place place;
        bool fitsText;
    };
    const Placed controls[] = {
        {"input", &w.inputPanel(), L::kInputPanel, false},
        {"receiver", &w.receiverPanel(), Place{1, 1, 586, 186}, false},
        {"memo", &w.journalMemo(), Place{2, 240, 642, 130}, false},  // after the window-size rule
        {"exit", &w.exitButton(), L::kExitButton, false},
        {"journalLabel", &w.journalLabel(), L::kJournalLabel, true},
        {"clear", &w.clearButton(), L::kClearButton, false},
        {"save", &w.saveButton(), L::kSaveButton, false},
        {"redLine", &w.redLineLabel(), L::kRedLineLabel, true},
        {"blueLine", &w.blueLineLabel(), L::kBlueLineLabel, true},
    };
    std::vector<test::NamedRect> rects;
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.widget->parentWidget(), window.get());
        if (c.fitsText)
            EXPECT_EQ(c.widget->pos(), QPoint(c.place.left, c.place.top));
        else
            EXPECT_EQ(c.widget->geometry(), c.place.rect());
        rects.push_back({c.name, c.widget->geometry()});
    }
    auto overlaps = test::overlappingPairs(rects);
    EXPECT_EQ(overlaps, std::vector<std::string>{"input/receiver"});  // one shows at a time
    EXPECT_EQ(test::outside(rects, window->size()), std::vector<std::string>{});

    const InputPanel& input = w.inputPanel();
    std::vector<test::NamedRect> inputRects = {{"list", input.inputList().geometry()},
                                               {"caption", input.caption().geometry()}};
    EXPECT_EQ(inputRects[0].rect, L::kInputList.rect());
    EXPECT_EQ(inputRects[1].rect, L::kInputCaption.rect());
    EXPECT_EQ(test::overlappingPairs(inputRects), std::vector<std::string>{});
    EXPECT_EQ(test::outside(inputRects, input.size()), std::vector<std::string>{});
}

TEST_F(MainWindowTest, GroupControlsOverlapOnlyWhereTheirDesignPlacesDo) {
    build();
    for (const ChannelSettingsGroup* g : {&window->receiverPanel().redGroup(), &window->receiverPanel().blueGroup()}) {
        SCOPED_TRACE(g->title().toStdString());
        const std::vector<test::NamedRect> rects = {
            {"threshold", g->thresholdSlider().geometry()},  {"level", g->levelBar().geometry()},
            {"periods", g->periodsSlider().geometry()},      {"periodsLabel", g->periodsLabel().geometry()},
            {"speedLimit", g->speedLimitLabel().geometry()}, {"tone", g->toneSlider().geometry()},
            {"volume", g->volumeSlider().geometry()},        {"sound", g->soundCaption().geometry()},
        };
        EXPECT_EQ(
            test::overlappingPairs(rects),
            (std::vector<std::string>{"threshold/speedLimit", "periods/periodsLabel", "tone/sound", "volume/sound"}));
        EXPECT_EQ(test::outside(rects, g->size()), std::vector<std::string>{});
        // The labels lie over the sliders they touch.
        EXPECT_EQ(g->childAt(g->speedLimitLabel().geometry().center()), &g->speedLimitLabel());
        EXPECT_EQ(g->childAt(QPoint(58, 14)), &g->periodsLabel());
    }
}

TEST_F(MainWindowTest, StartListsTheInputsResetsTheDecodersAndShowsOnlyTheInputPanel) {
    build(false);
    EXPECT_EQ(window->routing().decoderA().lineCap(), 0);  // not reset before the start event
    window->start();
    const QComboBox& list = window->inputPanel().inputList();
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.itemText(1), QStringLiteral("Microphone"));
    EXPECT_EQ(list.currentText(), QStringLiteral("ComboBox"));
    EXPECT_EQ(window->routing().decoderA().lineCap(), 100);
    EXPECT_EQ(window->routing().decoderB().lineCap(), 100);
    window->show();
    EXPECT_TRUE(window->inputPanel().isVisible());
    EXPECT_FALSE(window->receiverPanel().isVisible());
    EXPECT_TRUE(window->redLineLabel().text().isEmpty());
    EXPECT_EQ(window->redLineLabel().width(), 0);
}

TEST_F(MainWindowTest, PickingAnInputStartsCaptureThenSwapsThePanelsAndStartsTheMonitor) {
    build();
    QComboBox& list = window->inputPanel().inputList();
    list.setCurrentIndex(0);
    QTest::keyClick(&list, Qt::Key_Down);  // the operator picks "Microphone"
    EXPECT_EQ(audio.selectedInput(), 1);
    EXPECT_TRUE(audio.capturing());
    EXPECT_EQ(audio.recordRate(), 20480);
    EXPECT_FALSE(window->inputPanel().isVisible());
    EXPECT_TRUE(window->receiverPanel().isVisible());
    EXPECT_TRUE(window->receiverPanel().detector().initialised());
    EXPECT_TRUE(audio.playing());
    EXPECT_EQ(window->inputPanel().captureChannel(), 1);
}

TEST_F(MainWindowTest, AFailedCaptureStartIsReportedAndKeepsTheInputList) {
    audio.failOn(audio::MemoryAudio::Op::RecordStart, audio::Error::Busy);
    build();
    EXPECT_FALSE(window->inputPanel().choose(0));
    EXPECT_TRUE(window->inputPanel().isVisible());
    EXPECT_FALSE(window->receiverPanel().isVisible());
    EXPECT_FALSE(window->receiverPanel().detector().initialised());
    EXPECT_EQ(window->inputPanel().captureChannel(), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Line in"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("занят другой программой"), std::string::npos) << errors[0];

    // Once the device is free the same input can be picked again.
    audio.clearFailures();
    EXPECT_TRUE(window->inputPanel().choose(0));
    EXPECT_TRUE(audio.capturing());
    EXPECT_TRUE(window->receiverPanel().isVisible());
}

// --- window-size rule ---

struct SizeCase {
    int width;
    int height;
    int memoWidth;
    int memoHeight;
    std::int32_t cap;
};

class WindowSize : public MainWindowTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(WindowSize, MemoAndLineCapsFollowTheOuterSize) {
    const SizeCase& c = GetParam();
    build();
    const QSize frame = window->frameGeometry().size() - window->size();
    window->resize(QSize(c.width, c.height) - frame);  // the outer size
    ASSERT_EQ(window->frameGeometry().size(), QSize(c.width, c.height));
    EXPECT_EQ(window->journalMemo().size(), QSize(c.memoWidth, c.memoHeight));
    EXPECT_EQ(window->journalMemo().pos(), QPoint(2, 240));
    EXPECT_EQ(window->routing().decoderA().lineCap(), c.cap);
    EXPECT_EQ(window->routing().decoderB().lineCap(), c.cap);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowSize,
                         ::testing::Values(SizeCase{655, 405, 642, 130, 92}, SizeCase{855, 405, 842, 130, 120},
                                           SizeCase{655, 305, 642, 30, 92}, SizeCase{1024, 768, 1011, 493, 144},
                                           SizeCase{200, 200, 187, 0, 27}));

// --- the receive chain's texts ---

// Dot length of the speed "100" of the speed selector.
constexpr std::int32_t kDot = 1229;

// Sends the dots and dashes of one character on a channel as the detector would, starting at
// `tick`; returns the tick after the last element's gap.
std::int32_t sendCode(routing::ReceiveRouting& r, bool red, std::string_view code, std::int32_t tick) {
    for (const char element : code) {
        const std::int32_t mark = element == '-' ? 3 * kDot : kDot;
        (red ? r.doRedKey(1) : r.doBlueKey(1));
        (red ? r.doRedTime(tick) : r.doBlueTime(tick));
        tick += mark;
        (red ? r.doRedKey(0) : r.doBlueKey(0));
        (red ? r.doRedTime(tick) : r.doBlueTime(tick));
        tick += kDot;
    }
    return tick;
}

// A silence long enough to end the line (a keep-alive time event).
void endLine(routing::ReceiveRouting& r, bool red, std::int32_t tick) {
    red ? r.doRedTime(tick + 20 * kDot) : r.doBlueTime(tick + 20 * kDot);
}

TEST_F(MainWindowTest, ADecoderUnticksTheSharedBoxAndTheOtherChannelThenDecodesCyrillic) {
    build();
    window->inputPanel().choose(0);
    QComboBox& speed = window->receiverPanel().speedSelector();
    speed.setCurrentIndex(12);
    QTest::keyClick(&speed, Qt::Key_Down);  // "100": both decoders use the fixed dot
    ASSERT_EQ(window->routing().fixedDot(), kDot);
    QTest::mouseClick(&window->receiverPanel().alphabetBox(), Qt::LeftButton);  // "Engl" ticked
    ASSERT_EQ(window->routing().alphabet(), 1);

    routing::ReceiveRouting& r = window->routing();
    std::thread([&] {
        std::int32_t t = sendCode(r, true, "---.", 1000);  // Ч: only Cyrillic has it
        endLine(r, true, t);
    }).join();
    EXPECT_EQ(r.alphabet(), 0);
    ASSERT_TRUE(processUntil([&] { return !window->receiverPanel().alphabetBox().isChecked(); }));

    std::thread([&] {
        std::int32_t t = sendCode(r, false, "-.-.", 1000);  // C in Latin, Ц in Cyrillic
        endLine(r, false, t);
    }).join();
    ASSERT_TRUE(processUntil([&] { return memoLines().size() == 2; }));
    const auto lines = memoLines();
    EXPECT_NE(lines[0].find("-Син) "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Ц"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("-Кр) "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("Ч"), std::string::npos) << lines[1];
}

// In automatic mode a signal's Cyrillic leaves "Engl" as the operator ticked it, for the signals
// still to come; ticking the box again puts the channels' signals back on Latin.
TEST_F(MainWindowTest, AutomaticSignalsKeepTheBoxAndTickingItAgainPutsThemOnLatin) {
    build();
    ReceiverPanel& panel = window->receiverPanel();
    QTest::mouseClick(&panel.alphabetBox(), Qt::LeftButton);  // "Engl" ticked
    QTest::mouseClick(&panel.automaticBox(), Qt::LeftButton);
    ASSERT_TRUE(window->chain().automatic());
    // Shared with the handler, which the window may still call while it closes.
    const auto red = std::make_shared<std::atomic<int>>(-1);
    std::atomic<int>& redAlphabet = *red;
    window->chain().channel(Channel::Red).onAlphabet.bind([red](std::int32_t a) { *red = a; });
    const auto frames = signal::CwSynth(test::stations({{"ВСЕМ ПРИВЕТ ЧТО СЛЫШНО ШУМ СИЛЬНЫЙ ЯСНО ЖДУ ОТВЕТА "
                                                         "ДОБРЫЙ ВЕЧЕР ДОРОГОЙ ДРУГ",
                                                         900.0, 0.1}},
                                                       10.0))
                            .renderAll();
    constexpr std::size_t kBlock = 2048 * 2;
    std::size_t at = 0;
    const auto feed = [&](std::size_t until) {
        std::thread([&] {  // the capture thread
            for (; at < std::min(until, frames.size()); at += kBlock)
                window->chain().process(std::span(frames).subspan(at, std::min(kBlock, frames.size() - at)));
        })
            .join();
    };
    for (std::size_t half = frames.size() / 2; at < half && redAlphabet != 0;) feed(at + kBlock);
    ASSERT_EQ(redAlphabet, 0);
    test::drainEvents();
    EXPECT_TRUE(panel.alphabetBox().isChecked());
    QTest::mouseClick(&panel.alphabetBox(), Qt::LeftButton);  // unticked and ticked again
    QTest::mouseClick(&panel.alphabetBox(), Qt::LeftButton);
    ASSERT_TRUE(panel.alphabetBox().isChecked());
    feed(at + kBlock);
    EXPECT_EQ(redAlphabet, 1);
    ASSERT_TRUE(processUntil([&] { return window->redLineLabel().text().startsWith(QStringLiteral("WSEM PRIWET")); }))
        << window->redLineLabel().text().toStdString();
}

TEST_F(MainWindowTest, LineLabelsShowTheNewestTextOfTheirDecoder) {
    build();
    window->inputPanel().choose(0);
    routing::ReceiveRouting& r = window->routing();
    std::thread([&] {
        for (int i = 0; i < 200; ++i) {
            const std::string text = " " + std::to_string(i);
            r.onRedLine(text);
            r.onBlueLine(text + "b");
        }
    }).join();
    ASSERT_TRUE(processUntil([&] { return window->blueLineLabel().text() == QStringLiteral(" 199b"); }));
    EXPECT_EQ(window->redLineLabel().text(), QStringLiteral(" 199"));
    EXPECT_EQ(window->redLineLabel().pos(), QPoint(1, 190));
    EXPECT_GT(window->redLineLabel().width(), 0);
    EXPECT_EQ(window->redLineLabel().palette().color(QPalette::Window), QColor(255, 0, 255));
    EXPECT_EQ(window->blueLineLabel().palette().color(QPalette::Window), QColor(166, 202, 240));
}

TEST_F(MainWindowTest, JournalEntriesFromTheCaptureThreadArriveOnTopInFinishingOrder) {
    build();
    window->journalMemo().setPlainText(QStringLiteral("older entry\n"));
    routing::ReceiveRouting& r = window->routing();
    constexpr int kLines = 300;
    std::thread([&] {
        for (int i = 0; i < kLines; ++i) {
            const std::string line = " L" + std::to_string(i);
            (i % 3 == 0 ? r.onBlueFinished : r.onRedFinished)(line);
        }
    }).join();
    ASSERT_TRUE(processUntil([&] { return memoLines().size() == kLines + 1; }));
    const auto lines = memoLines();
    for (int i = 0; i < kLines; ++i) {
        const std::string& entry = lines[static_cast<std::size_t>(kLines - 1 - i)];
        const std::string tail = std::string(i % 3 == 0 ? "-Син)  L" : "-Кр)  L") + std::to_string(i);
        ASSERT_GE(entry.size(), tail.size()) << entry;
        ASSERT_EQ(entry.substr(entry.size() - tail.size()), tail) << entry;
        ASSERT_EQ(entry.front(), '(');
    }
    EXPECT_EQ(lines.back(), "older entry");
}

// --- journal on screen: load, Clear, Save, the exit question ---

// Where the journal is kept: always in the journal label's tooltip; in the status only when it
// is away from the program (the installed program keeps it in the user's data folder).
TEST_F(MainWindowTest, TheJournalsPlaceIsToldWhereTheOperatorLooks) {
    build();
    const QString path = QString::fromStdString(journalFile.string());
    EXPECT_TRUE(window->journalLabel().toolTip().contains(path)) << window->journalLabel().toolTip().toStdString();
    EXPECT_TRUE(window->statusLabel().text().isEmpty());
    window->showJournalPlace();
    EXPECT_FALSE(window->statusLabel().text().isEmpty());
    EXPECT_TRUE(window->statusLabel().toolTip().contains(path)) << window->statusLabel().toolTip().toStdString();
}

TEST_F(MainWindowTest, StartLoadsTheJournalFileAndSaveWritesTheMemoBackWithCrLf) {
    writeFile(journalFile, "first\r\nsecond");  // the last line has no line end
    build();
    EXPECT_EQ(memoLines(), (std::vector<std::string>{"first", "second"}));
    std::thread([&] { window->routing().onRedFinished(" CQ"); }).join();
    ASSERT_TRUE(processUntil([&] { return memoLines().size() == 3; }));
    QTest::mouseClick(&window->saveButton(), Qt::LeftButton);
    const std::string saved = readFile(journalFile);
    const std::string entry = memoLines()[0];
    EXPECT_EQ(fromCp1251(saved).toStdString(), entry + "\r\nfirst\r\nsecond\r\n");
    EXPECT_TRUE(errors.empty());
}

TEST_F(MainWindowTest, RussianJournalTextSurvivesLoadAndSaveInWindows1251) {
    const std::string cp1251 = "(05 :03:2024  14:07:09-\xCA\xF0)  \xD7\xC5\xCC\r\n";
    writeFile(journalFile, cp1251);
    build();
    EXPECT_EQ(memoLines(), std::vector<std::string>{"(05 :03:2024  14:07:09-Кр)  ЧЕМ"});
    ASSERT_TRUE(window->saveJournal());
    EXPECT_EQ(readFile(journalFile), cp1251);
}

TEST_F(MainWindowTest, ClearThenSaveEmptiesTheFileAndClearAloneLeavesIt) {
    writeFile(journalFile, "kept\r\n");
    build();
    QTest::mouseClick(&window->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(window->journalMemo().toPlainText().isEmpty());
    EXPECT_EQ(readFile(journalFile), "kept\r\n");
    QTest::mouseClick(&window->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(std::filesystem::exists(journalFile));
    EXPECT_EQ(readFile(journalFile), "");
}

struct ExitCase {
    const char* name;
    bool answer;
    bool saves;
};

class ExitQuestion : public MainWindowTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitQuestion, ExitAsksOnceSavesOnYesAndCloses) {
    writeFile(journalFile, "old\r\n");
    answer = GetParam().answer;
    build();
    window->journalMemo().setJournalText("new\r\n");
    QTest::mouseClick(&window->exitButton(), Qt::LeftButton);
    EXPECT_EQ(questions, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(readFile(journalFile), GetParam().saves ? "new\r\n" : "old\r\n");
}

INSTANTIATE_TEST_SUITE_P(Answers, ExitQuestion,
                         ::testing::Values(ExitCase{"Yes", true, true}, ExitCase{"No", false, false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(MainWindowTest, ClosingByTheCloseBoxAsksNothingAndSavesNothing) {
    writeFile(journalFile, "old\r\n");
    build();
    window->journalMemo().setJournalText("new\r\n");
    window->close();
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(readFile(journalFile), "old\r\n");
}

TEST_F(MainWindowTest, AFailedSaveTellsTheOperatorWhyAndExitThenKeepsTheWindowOpen) {
    writeFile(journalFile, "old\r\n");
    answer = true;
    build();
    std::filesystem::remove(journalFile);  // another program took the file away
    window->journalMemo().setJournalText("precious\r\n");
    QTest::mouseClick(&window->saveButton(), Qt::LeftButton);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Magazine.txt"), std::string::npos) << errors[0];

    QTest::mouseClick(&window->exitButton(), Qt::LeftButton);
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(memoLines(), std::vector<std::string>{"precious"});
}

struct RefusedJournal {
    const char* name;
    std::string content;  // the file's bytes; none with `noFolder`
    bool noFolder = false;  // the journal's folder does not exist
    bool heldElsewhere = false;  // another program has the journal open
    const char* reason = "";  // part of what the operator is told
};

class JournalRefusedAtStart : public MainWindowTest, public ::testing::WithParamInterface<RefusedJournal> {};

// A file that is not a journal, or one that another program writes, is neither loaded nor
// written: the operator is told once at start, the file stays byte for byte, and Exit still
// closes the window (a save there can only be refused again).
TEST_P(JournalRefusedAtStart, TheOperatorIsToldTheFileIsKeptAndExitCloses) {
    const auto& c = GetParam();
    if (c.noFolder)
        journalFile = dir.path() / "missing-directory" / "Magazine.txt";
    else
        writeFile(journalFile, c.content);
    std::unique_ptr<journal::JournalWriter> other;
    if (c.heldElsewhere) {
        journal::WriterOptions options;
        options.entryRule = journal::EntryRule::NotNeeded;
        other = journal::JournalWriter::open(journalFile, std::move(options)).writer;
        ASSERT_TRUE(other);
    }
    answer = true;
    build();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Журнал не будет ни прочитан, ни сохранён"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(journalFile.string()), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    EXPECT_TRUE(window->journalMemo().toPlainText().isEmpty());

    std::thread([&] { window->routing().onRedFinished(" CQ"); }).join();
    ASSERT_TRUE(processUntil([&] { return memoLines().size() == 1; }));
    QTest::mouseClick(&window->exitButton(), Qt::LeftButton);
    EXPECT_EQ(questions, 1);
    EXPECT_FALSE(window->isVisible());
    if (c.noFolder)
        EXPECT_FALSE(std::filesystem::exists(journalFile.parent_path()));
    else
        EXPECT_EQ(readFile(journalFile), c.content);
}

INSTANTIATE_TEST_SUITE_P(Files, JournalRefusedAtStart,
                         ::testing::Values(RefusedJournal{"binary", std::string("\x00\x01\x02\xFFtext\r\n", 10), false,
                                                          false, "двоичные данные"},
                                           RefusedJournal{"recording", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16),
                                                          false, false, "звукозапись"},
                                           RefusedJournal{"lf_line_ends", "first\nsecond\n", false, false, "CR LF"},
                                           RefusedJournal{"no_folder", "", true, false, "missing-directory"},
                                           RefusedJournal{"second_writer", "(05 :03:2024  14:07:09-\xCA\xF0)  CQ\r\n",
                                                          false, true, "в другой программе"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(MainWindowTest, TheExitQuestionAsksInRussianWithYesAsDefaultAndNoIcon) {
    build();
    MainWindow& w = *window;
    // The window's own question, answered by a person pressing Enter.
    w.askSaveOnExit = [&w] { return MainWindow::askSaveQuestion(&w); };
    QTimer::singleShot(0, [] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (box == nullptr || !box->isVisible()) continue;
            EXPECT_EQ(box->text(), QStringLiteral("Сохранить изменения в Журнале?"));
            EXPECT_EQ(box->windowTitle(), QStringLiteral("ЖУРНАЛ"));
            EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
            EXPECT_NE(box->button(QMessageBox::No), nullptr);
            box->button(QMessageBox::No)->click();
        }
    });
    w.exitRequested();
    EXPECT_FALSE(w.isVisible());
}

}  // namespace
}  // namespace twincw::ui

namespace twincw::ui {
namespace {

struct SwitchCase {
    std::vector<const char*> args;
    bool information;
};

class InformationSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(InformationSwitch, OnlyAnExactFirstArgumentShowsTheBoxInsteadOfTheWindow) {
    std::vector<const char*> argv = {"twincw"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(wantsInformation(static_cast<int>(argv.size()), argv.data()), GetParam().information);
}

INSTANTIATE_TEST_SUITE_P(Arguments, InformationSwitch,
                         ::testing::Values(SwitchCase{{"/ih"}, true}, SwitchCase{{"/ih", "more"}, true},
                                           SwitchCase{{}, false}, SwitchCase{{"/IH"}, false},
                                           SwitchCase{{"-ih"}, false}, SwitchCase{{"/ih "}, false},
                                           SwitchCase{{"x", "/ih"}, false}));

TEST(InformationText, IsRussianAndNamesTheJournalFile) {
    EXPECT_TRUE(informationText().contains(QStringLiteral("кода Морзе")));
    EXPECT_TRUE(informationText().contains(QStringLiteral("Magazine.txt")));
    EXPECT_FALSE(programIcon().isNull());
}

}  // namespace
}  // namespace twincw::ui

namespace twincw::ui {
namespace {

TEST(InputPanelTest, ListsInputsBeforeReadyStartsCaptureBeforeChosenAndPassesBlocksUnchanged) {
    audio::MemoryAudio audio({"Line in", "Microphone", "Stereo mix"});
    std::vector<std::vector<std::int16_t>> blocks;
    std::vector<std::uint64_t> clocks;
    InputPanel panel(audio, audio, [&](const Block& block) {
        blocks.emplace_back(block.interleaved.begin(), block.interleaved.end());
        clocks.push_back(block.firstFrame);
        return true;
    });
    int listedAtReady = -1;
    bool capturingAtChosen = false;
    panel.onReady.bind([&] { listedAtReady = panel.inputList().count(); });
    panel.onChosen.bind([&] { capturingAtChosen = audio.capturing() && panel.isHidden(); });

    panel.doStart();
    EXPECT_EQ(listedAtReady, 3);
    panel.choose(1);
    EXPECT_EQ(audio.selectedInput(), 1);
    EXPECT_TRUE(capturingAtChosen);
    EXPECT_EQ(panel.captureChannel(), 1);

    std::vector<std::vector<std::int16_t>> sent;
    for (const std::size_t size : {std::size_t{2}, std::size_t{6}, std::size_t{4096}}) {
        std::vector<std::int16_t> samples(size);
        for (std::size_t i = 0; i < size; ++i) samples[i] = static_cast<std::int16_t>(i * 7919 + size);
        sent.push_back(samples);
    }
    std::thread([&] {
        for (const auto& samples : sent) audio.deliver(samples);
    }).join();
    EXPECT_EQ(blocks, sent);
    EXPECT_EQ(clocks, (std::vector<std::uint64_t>{0, 1, 4}));
    audio.stopAll();
}

}  // namespace
}  // namespace twincw::ui
