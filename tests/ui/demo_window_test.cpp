// The window with the built-in demo input: the whole receive chain from the demo's capture
// thread to the labels, the journal and the pictures, a shut-down while capture runs, and a
// screenshot of the running window (build/<preset>/artifacts/twincw-window.png) to look at.
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QSlider>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

#include "audio/demo_input.h"
#include "audio/input_set.h"
#include "audio/memory_audio.h"
#include "qt_test_app.h"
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
        journalDir = std::filesystem::temp_directory_path() / "twincw_demo_window_test";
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
        window->start();
        window->show();
        window->inputPanel().choose(0);   // the operator picks the demo input
        // ... and gives both channels the longest integration, which copies the demo's signal.
        window->receiverPanel().redGroup().periodsSlider().setValue(5);
        window->receiverPanel().blueGroup().periodsSlider().setValue(5);
    }

    std::filesystem::path journalDir;
    std::unique_ptr<audio::DemoInput> audio;
    audio::MemoryAudio output;   // the monitor's output, silent
    std::unique_ptr<audio::InputSet> inputs;
    std::unique_ptr<MainWindow> window;
};

TEST_F(DemoWindowTest, TheDemoInputDecodesIntoBothLabelsAndTheJournal) {
    constexpr std::uint64_t kBlocks = 600;   // one minute of signal, delivered as fast as taken
    startReceiving({std::chrono::milliseconds(0), kBlocks, 1});
    ASSERT_TRUE(processUntil([&] { return audio->blocksDelivered() == kBlocks; }, 120000));
    test::drainEvents();

    ReceiverPanel& panel = window->receiverPanel();
    EXPECT_FALSE(window->journalMemo().toPlainText().isEmpty());
    EXPECT_TRUE(window->journalMemo().toPlainText().contains(QStringLiteral("-Кр) ")));
    EXPECT_TRUE(window->journalMemo().toPlainText().contains(QStringLiteral("-Син) ")));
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
    window.reset();   // capture is still running here: the window stops it first
    const std::uint64_t delivered = audio->blocksDelivered();
    test::drainEvents();
    EXPECT_EQ(audio->blocksDelivered(), delivered);
}

}  // namespace
}  // namespace twincw::ui
