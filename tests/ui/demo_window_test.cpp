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

#include "chain/receive_chain.h"
#include "core/cp1251.h"
#include "headless/demo.h"
#include "qt_test_app.h"
#include "ui/level_bar.h"
#include "ui/main/demo_audio.h"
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
        audio.reset();
        std::filesystem::remove_all(journalDir);
    }

    void startReceiving(DemoSettings settings) {
        audio = std::make_unique<DemoAudio>(settings);
        window = std::make_unique<MainWindow>(*audio, journalDir / "Magazine.txt");
        // What the decoders finish, in the capture thread; read once the demo has stopped.
        for (Channel c : kBothChannels)
            window->chain().channel(c).onFinished.bind([this, c](std::string_view line) {
                finished[indexOf(c)].push_back(cp1251ToUtf8(line));
            });
        window->start();
        window->show();
        window->inputPanel().choose(0);   // the operator picks the demo input
        // ... and gives both channels the longest integration, which copies the demo's signal.
        window->receiverPanel().redGroup().periodsSlider().setValue(5);
        window->receiverPanel().blueGroup().periodsSlider().setValue(5);
    }

    std::filesystem::path journalDir;
    std::unique_ptr<DemoAudio> audio;
    std::unique_ptr<MainWindow> window;
    std::array<std::vector<std::string>, 2> finished;
};

// True when one of the lines holds exactly the letters of `sent`.
bool copiedClean(const std::vector<std::string>& lines, std::string_view sent) {
    for (const std::string& line : lines)
        if (headless::sameLetters(sent, line)) return true;
    return false;
}

TEST_F(DemoWindowTest, TheDemoInputDecodesIntoBothLabelsAndTheJournal) {
    constexpr std::uint64_t kBlocks = 600;   // one minute of signal, delivered as fast as taken
    startReceiving({std::chrono::milliseconds(0), kBlocks, 1});
    ASSERT_TRUE(processUntil([&] { return audio->blocksDelivered() == kBlocks; }, 120000));
    test::drainEvents();

    ReceiverPanel& panel = window->receiverPanel();
    EXPECT_FALSE(window->journalMemo().toPlainText().isEmpty());
    EXPECT_TRUE(window->journalMemo().toPlainText().contains(QStringLiteral("-Кр) ")));
    EXPECT_TRUE(window->journalMemo().toPlainText().contains(QStringLiteral("-Син) ")));
    // At the longest integration both stations copy clean, each on its own channel.
    const signal::SynthConfig sent = DemoAudio::transmission(1);
    EXPECT_TRUE(copiedClean(finished[0], sent.stations[0].text)) << ::testing::PrintToString(finished[0]);
    EXPECT_TRUE(copiedClean(finished[1], sent.stations[1].text)) << ::testing::PrintToString(finished[1]);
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

TEST(DemoAudioTest, DeliversWholeBlocksFromItsOwnThreadAndStopsAtItsLimit) {
    DemoAudio audio({std::chrono::milliseconds(0), 5, 3});
    EXPECT_EQ(audio.recordStart(20480, 2, [](audio::Handle, const std::uint8_t*, std::size_t) { return true; }), 0u);
    ASSERT_TRUE(audio.recordInit(0));
    EXPECT_EQ(audio.inputName(0).value_or(""), DemoAudio::inputName());
    EXPECT_FALSE(audio.inputName(1).has_value());
    ASSERT_TRUE(audio.setInput(0, true));
    std::vector<std::size_t> sizes;
    std::atomic<bool> otherThread{true};
    const auto caller = std::this_thread::get_id();
    ASSERT_NE(audio.recordStart(20480, 2,
                                [&](audio::Handle, const std::uint8_t*, std::size_t bytes) {
                                    sizes.push_back(bytes);
                                    if (std::this_thread::get_id() == caller) otherThread = false;
                                    return true;
                                }),
              0u);
    ASSERT_TRUE(processUntil([&] { return audio.blocksDelivered() == 5; }));
    audio.stopAll();
    EXPECT_EQ(sizes, std::vector<std::size_t>(5, 2048 * 4));
    EXPECT_TRUE(otherThread);
}

TEST(DemoAudioTest, TheTransmissionLiesBelowTheNoiseOnBothChannelsStartFrequencies) {
    const signal::SynthConfig config = DemoAudio::transmission(1);
    ASSERT_EQ(config.stations.size(), 2u);
    EXPECT_DOUBLE_EQ(config.stations[0].frequencyHz, 1710.0);   // red start index 141
    EXPECT_DOUBLE_EQ(config.stations[1].frequencyHz, 1910.0);   // blue start index 161
    ASSERT_TRUE(config.snrDb.has_value());
    EXPECT_LT(*config.snrDb, 0.0);
    EXPECT_NO_THROW(signal::CwSynth{config});   // every character has a code
}

}  // namespace
}  // namespace twincw::ui
