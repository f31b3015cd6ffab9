// The window with the built-in demo input: the whole receive chain from the demo's capture
// thread to the labels, the journal and the pictures, a shut-down while capture runs, and a
// screenshot of the running window (build/<preset>/artifacts/twincw-window.png) to look at.
#include <unistd.h>

#include <string>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QSlider>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

#include "chain/receive_chain.h"
#include "core/cp1251.h"
#include "audio/demo_input.h"
#include "audio/input_set.h"
#include "audio/memory_audio.h"
#include "qt_test_app.h"
#include "tuning/settings_formulas.h"
#include "tuning/speed_selector.h"
#include "ui/level_bar.h"
#include "ui/main/input_panel.h"
#include "ui/main/journal_memo.h"
#include "ui/main/main_window.h"
#include "ui/receiver/picture_view.h"
#include "ui/receiver/receiver_panel.h"
#include "ui/receiver/strip_view.h"
#include "ui/settings/channel_settings_group.h"

namespace twincw::ui {
namespace {

using test::processUntil;

class DemoWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        journalDir =
            std::filesystem::temp_directory_path() / ("twincw_demo_window_test_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(journalDir);
        std::filesystem::create_directories(journalDir);
    }
    void TearDown() override {
        window.reset();
        inputs.reset();
        audio.reset();
        std::filesystem::remove_all(journalDir);
    }

    void startReceiving(audio::DemoSettings settings) {
        audio = std::make_unique<audio::DemoInput>(settings);
        inputs = std::make_unique<audio::InputSet>();
        inputs->setOutput(output);
        inputs->addSource(*audio);
        window = std::make_unique<MainWindow>(*inputs, journalDir / "Magazine.txt");
        // What the decoders finish, in the capture thread; read once the demo has stopped.
        for (Channel c : kBothChannels)
            window->chain().channel(c).onFinished.bind(
                [this, c](std::string_view line) { finished[indexOf(c)].push_back(cp1251ToUtf8(line)); });
        window->start();
        window->show();
        window->inputPanel().choose(0);  // the operator picks the demo input
        // ... gives both channels a long integration and a noise cut-off above the noise's level,
        // and fixes the speed a little below both stations' (50 and 60 characters a minute).
        for (ChannelSettingsGroup* group :
             {&window->receiverPanel().redGroup(), &window->receiverPanel().blueGroup()}) {
            group->periodsSlider().setValue(tuning::kPeriodsSliderConstant - 40);
            group->thresholdSlider().setValue(tuning::kThresholdSliderConstant - 1100);
        }
        QComboBox& speed = window->receiverPanel().speedSelector();
        speed.setCurrentIndex(speed.findText(QStringLiteral("45")) - 1);
        QTest::keyClick(&speed, Qt::Key_Down);
    }

    std::filesystem::path journalDir;
    std::unique_ptr<audio::DemoInput> audio;
    audio::MemoryAudio output;  // the monitor's output, silent
    std::unique_ptr<audio::InputSet> inputs;
    std::unique_ptr<MainWindow> window;
    std::array<std::vector<std::string>, 2> finished;
};

// The fewest letters wrong (dropped, added or changed) with which the letters of `sent` (spaces
// aside) come out in a row somewhere in the lines, which may break wherever a long gap let the
// decoder finish a line.
std::size_t lettersWrong(const std::vector<std::string>& lines, std::string_view sent) {
    const auto letters = [](std::string_view text) {
        std::string out;
        for (const char c : text)
            if (c != ' ') out += c;
        return out;
    };
    const std::string want = letters(sent);
    std::string got;
    for (const std::string& line : lines) got += letters(line);
    // Edit distance of `want` against the best-matching stretch of `got`: free start and end.
    std::vector<std::size_t> row(got.size() + 1, 0), next(got.size() + 1);
    for (std::size_t i = 1; i <= want.size(); ++i) {
        next[0] = i;
        for (std::size_t j = 1; j <= got.size(); ++j)
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (want[i - 1] == got[j - 1] ? 0 : 1)});
        std::swap(row, next);
    }
    return *std::min_element(row.begin(), row.end());
}

TEST_F(DemoWindowTest, TheDemoInputDecodesIntoBothLabelsAndTheJournal) {
    // Two minutes of signal, delivered as fast as taken: the second transmission comes after the
    // channels have settled.
    constexpr std::uint64_t kBlocks = 1200;
    startReceiving({std::chrono::milliseconds(0), kBlocks, 1});
    ASSERT_TRUE(processUntil([&] { return audio->blocksDelivered() == kBlocks; }, 120000));
    test::drainEvents();

    ReceiverPanel& panel = window->receiverPanel();
    EXPECT_FALSE(window->journalMemo().toPlainText().isEmpty());
    EXPECT_TRUE(window->journalMemo().toPlainText().contains(QStringLiteral("-Кр) ")));
    EXPECT_TRUE(window->journalMemo().toPlainText().contains(QStringLiteral("-Син) ")));
    // So set, both stations copy with at most a letter or two wrong once the channels have
    // settled, each on its own channel. (The settings reach the chain while the demo already
    // runs, so how many blocks came before them varies with the machine's load.)
    EXPECT_EQ(window->chain().selectedDot(), tuning::selectedDot("45"));
    const signal::SynthConfig sent = audio::DemoInput::transmission(1);
    EXPECT_LE(lettersWrong(finished[0], sent.stations[0].text), 2u) << ::testing::PrintToString(finished[0]);
    EXPECT_LE(lettersWrong(finished[1], sent.stations[1].text), 2u) << ::testing::PrintToString(finished[1]);
    EXPECT_GT(panel.inputLevelBar().value(), 0);
    EXPECT_FALSE(panel.speedDisplay().text().isEmpty());
    // The waterfall's newest rows show the two stations' columns brighter than the noise between.
    EXPECT_NE(panel.waterfall().shownPixel(141, 0), 0xFF000000u);

    // The operator tunes both channels to where they already listen, so the boxes show them.
    QTest::mouseRelease(&panel.strip(), Qt::LeftButton, {}, QPoint(141, 30));
    QTest::mouseRelease(&panel.strip(), Qt::RightButton, {}, QPoint(161, 30));
    const QString dir = QStringLiteral(TWINCW_ARTIFACT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(window->grab().save(dir + QStringLiteral("/twincw-window.png")));
}

TEST_F(DemoWindowTest, ClosingWhileCaptureRunsStopsItBeforeAnythingIsDestroyed) {
    startReceiving({std::chrono::milliseconds(0), 0, 2});
    ASSERT_TRUE(processUntil([&] { return audio->blocksDelivered() >= 20; }));
    window->close();
    window.reset();  // capture is still running here: the window stops it first
    const std::uint64_t delivered = audio->blocksDelivered();
    test::drainEvents();
    EXPECT_EQ(audio->blocksDelivered(), delivered);
}

}  // namespace
}  // namespace twincw::ui
