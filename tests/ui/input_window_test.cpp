// The window with the program's set of sources (sound card, demo, audio file) made of stand-ins:
// the list in source order, an input that cannot be opened (the reason shown, the list kept for
// another pick), an audio file as the input, a lost input, a silent monitor, and a shut-down
// that stops every source.
#include <QComboBox>
#include <QLabel>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/file_input.h"
#include "audio/input_set.h"
#include "audio/memory_audio.h"
#include "audio/wav_writer.h"
#include "qt_test_app.h"
#include "ui/main/input_panel.h"
#include "ui/main/main_window.h"
#include "ui/receiver/receiver_panel.h"

namespace twincw::ui {
namespace {

using audio::Error;
using Op = audio::MemoryAudio::Op;
using test::processUntil;

class InputWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() / "twincw_input_window_test" / info->name();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        wavFile = (dir / "signal.wav").string();
        writeTone(wavFile, 1.0);
    }
    void TearDown() override {
        window.reset();
        std::filesystem::remove_all(dir);
    }

    // One second of an 800 Hz tone at 20480 frames per second, stereo.
    static void writeTone(const std::string& path, double seconds) {
        const auto frames = static_cast<std::size_t>(seconds * audio::kRate);
        std::vector<std::int16_t> samples(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            const double phase = 2.0 * std::numbers::pi * 800.0 * static_cast<double>(i) / audio::kRate;
            samples[2 * i] = samples[2 * i + 1] = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(phase)));
        }
        audio::writeWav(path, audio::kRate, samples);
    }

    // The sound card, whose notices the test sends, the demo, the file.
    // The file's blocks come as fast as they are taken, or at the pace of real sound.
    void build(std::chrono::milliseconds filePeriod = std::chrono::milliseconds(0)) {
        file = std::make_unique<audio::FileInput>(wavFile, audio::FileInput::Options{false, filePeriod, {}});
        inputs.setOutput(sound);
        inputs.addSource(sound);
        inputs.addSource(demo);
        inputs.addSource(*file);
        window = std::make_unique<MainWindow>(inputs, dir / "Magazine.txt");
        window->showError = [this](const QString& message) { errors.push_back(message.toStdString()); };
        window->inputPanel().onChosen.bind([this] { ++chosen; });
        window->start();
        window->show();
        test::drainEvents();
    }

    std::vector<std::string> listed() const {
        std::vector<std::string> names;
        const QComboBox& list = window->inputPanel().inputList();
        for (int i = 0; i < list.count(); ++i) names.push_back(list.itemText(i).toStdString());
        return names;
    }

    bool receiving() const { return !window->inputPanel().isVisible() && window->receiverPanel().isVisible(); }

    std::filesystem::path dir;
    std::string wavFile;
    audio::MemoryAudio sound{{"Line in", "Microphone"}};
    audio::MemoryAudio demo{{"Demo"}};
    std::unique_ptr<audio::FileInput> file;
    audio::InputSet inputs;
    std::unique_ptr<MainWindow> window;
    std::vector<std::string> errors;
    int chosen = 0;
};

TEST_F(InputWindowTest, ListsTheSoundInputsThenTheDemoThenTheFile) {
    build();
    EXPECT_EQ(listed(), (std::vector<std::string>{"Line in", "Microphone", "Demo", "signal.wav"}));
    EXPECT_EQ(window->statusLabel().text(), QString());
    EXPECT_TRUE(errors.empty());
}

TEST_F(InputWindowTest, AnInputThatCannotOpenIsReportedAndTheListStaysForAnotherPick) {
    sound.failOn(Op::RecordStart, Error::Busy);
    build();
    EXPECT_FALSE(window->inputPanel().choose(1));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Microphone"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("the device is busy"), std::string::npos) << errors[0];
    EXPECT_TRUE(window->inputPanel().isVisible());
    EXPECT_FALSE(window->receiverPanel().isVisible());
    EXPECT_EQ(chosen, 0);
    EXPECT_EQ(window->inputPanel().inputList().count(), 4);

    // The operator picks the demo instead: reception starts.
    ASSERT_TRUE(window->inputPanel().choose(2));
    EXPECT_TRUE(receiving());
    EXPECT_EQ(chosen, 1);
    EXPECT_TRUE(demo.capturing());
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(InputWindowTest, TheAudioFileIsReceivedAndItsEndIsShown) {
    build();
    ASSERT_TRUE(window->inputPanel().choose(3));
    EXPECT_TRUE(receiving());
    // One second of sound is ten blocks; then the file ends.
    ASSERT_TRUE(processUntil([&] { return !window->statusLabel().text().isEmpty(); }));
    EXPECT_EQ(file->blocksDelivered(), 10u);
    EXPECT_EQ(window->statusLabel().text(), QStringLiteral("Файл кончился"));
    EXPECT_NE(window->statusLabel().toolTip().indexOf(QStringLiteral("signal.wav")), -1);
    EXPECT_TRUE(errors.empty());
    // The monitor plays on the sound card's side.
    EXPECT_TRUE(sound.playing());
    EXPECT_EQ(sound.streamRate(), audio::kRate);
}

TEST_F(InputWindowTest, AnInputLostWhileCapturingIsReportedInTheWindow) {
    build();
    ASSERT_TRUE(window->inputPanel().choose(0));
    ASSERT_TRUE(sound.capturing());
    // The notice comes from the capture thread, as the sound card's does.
    std::thread capture([this] { sound.sendCaptureLost("The input \"Line in\" was lost: the device went away."); });
    capture.join();
    ASSERT_TRUE(processUntil([&] { return !errors.empty(); }));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Line in"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("the device went away"), std::string::npos) << errors[0];
    EXPECT_EQ(window->statusLabel().text(), QStringLiteral("Вход пропал"));
}

TEST_F(InputWindowTest, WithoutASoundOutputTheMonitorIsSilentAndTheOperatorIsToldOnce) {
    sound.failOn(Op::Init, Error::NoDevice);
    build();
    ASSERT_TRUE(window->inputPanel().choose(2));
    EXPECT_TRUE(receiving());
    EXPECT_EQ(window->statusLabel().text(), QStringLiteral("Монитор без звука"));
    EXPECT_TRUE(errors.empty());  // no modal box
    EXPECT_FALSE(sound.playing());
}

TEST_F(InputWindowTest, ALostInputDoesNotHideASilentMonitor) {
    sound.failOn(Op::Init, Error::NoDevice);
    build();
    ASSERT_TRUE(window->inputPanel().choose(0));
    sound.sendCaptureLost("The input \"Line in\" was lost: the sound system stopped it.");
    ASSERT_TRUE(processUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(window->statusLabel().text(), QStringLiteral("Монитор без звука\nВход пропал"));
}

TEST_F(InputWindowTest, ASourceWithoutInputsIsNamedInTheStatus) {
    sound.failOn(Op::RecordInit, Error::NoDevice);
    build();
    EXPECT_EQ(listed(), (std::vector<std::string>{"Demo", "signal.wav"}));
    EXPECT_EQ(window->statusLabel().text(), QStringLiteral("Не все источники доступны"));
    EXPECT_NE(window->statusLabel().toolTip().indexOf(QStringLiteral("no such input")), -1);
}

TEST_F(InputWindowTest, ClosingTheWindowStopsCaptureAndMonitor) {
    // A file long enough to be still playing at the pace of real sound when the window goes.
    writeTone(wavFile, 30.0);
    build(std::chrono::milliseconds(100));
    ASSERT_TRUE(window->inputPanel().choose(3));
    ASSERT_TRUE(file->capturing());
    ASSERT_TRUE(sound.playing());
    window.reset();
    EXPECT_FALSE(file->capturing());
    EXPECT_FALSE(sound.playing());
}

}  // namespace
}  // namespace twincw::ui
