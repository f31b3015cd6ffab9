// The window with the program's set of sources (sound card, demo, audio file) made of stand-ins:
// the list in source order, an input that cannot be opened (the reason shown, the list kept for
// another pick), an audio file as the input, a lost input, a silent monitor, picking an input
// again after one was lost or a recording ended, every message in Russian, and a shut-down
// that stops every source.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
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
#include "chain/block_receiver.h"
#include "audio/library_messages.h"
#include "audio/memory_audio.h"
#include "audio/wav_writer.h"
#include "chain/receive_chain.h"
#include "detector/tone_detector.h"
#include "signal/cw_synth.h"
#include "qt_test_app.h"
#include "ui/main/input_panel.h"
#include "ui/main/journal_memo.h"
#include "ui/main/main_window.h"
#include "ui/receiver/receiver_panel.h"

namespace twincw::ui {
namespace {

using audio::Error;
using Op = audio::MemoryAudio::Op;
using test::processUntil;

// Open to the table of failures below, which drives the fixture from outside.
class InputWindowTest : public ::testing::Test {
public:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Apart per process and per test: two windows on one journal would stall on a warning.
        dir = std::filesystem::temp_directory_path() / ("twincw_input_window_test_" + std::to_string(::getpid())) /
              info->name();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        wavFile = (dir / "signal.wav").string();
        writeTone(wavFile, 1.0);
    }
    void TearDown() override {
        window.reset();
        std::filesystem::remove_all(dir.parent_path());
    }

    // A steady tone at 20480 frames per second, stereo.
    static std::vector<std::int16_t> tone(double seconds, double hz = 800.0) {
        const auto frames = static_cast<std::size_t>(seconds * kFrameRate);
        std::vector<std::int16_t> samples(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / kFrameRate;
            samples[2 * i] = samples[2 * i + 1] = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(phase)));
        }
        return samples;
    }
    // One second of an 800 Hz tone, by default.
    static void writeTone(const std::string& path, double seconds) { audio::writeWav(path, kFrameRate, tone(seconds)); }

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

    // Counts the blocks that reach the receiver, from any thread.
    void countBlocks() {
        window->blockReceiver().onBlock.bind([this](const Block&) { blocks.fetch_add(1); });
    }

    // Every text the window has shown the operator so far: warnings and the status with its tooltip.
    std::vector<QString> shownTexts() const {
        std::vector<QString> texts;
        for (const std::string& e : errors) texts.push_back(QString::fromStdString(e));
        texts.push_back(window->statusLabel().text());
        texts.push_back(window->statusLabel().toolTip());
        return texts;
    }

    std::atomic<int> blocks{0};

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
    EXPECT_NE(errors[0].find("занят другой программой"), std::string::npos) << errors[0];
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
    EXPECT_EQ(sound.streamRate(), kFrameRate);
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
    EXPECT_NE(errors[0].find("звуковая система его остановила"), std::string::npos) << errors[0];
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
    EXPECT_NE(window->statusLabel().toolTip().indexOf(QStringLiteral("недоступен")), -1)
        << window->statusLabel().toolTip().toStdString();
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

// --- picking again ---------------------------------------------------------------------------

// What the operator set before the input went away.
struct Settings {
    std::int32_t redHz;
    std::int32_t blueHz;
    std::int32_t dot;
    std::int32_t alphabet;
    int scale;
    bool operator==(const Settings&) const = default;
};

Settings settingsOf(MainWindow& w) {
    return {w.chain().channel(Channel::Red).frequencyHz(), w.chain().channel(Channel::Blue).frequencyHz(),
            w.chain().selectedDot(), w.chain().alphabet(), w.receiverPanel().scaleSlider().value()};
}

TEST_F(InputWindowTest, AfterALostInputTheListComesBackAndAPickResumesWithTheSettingsKept) {
    build();
    countBlocks();
    ASSERT_TRUE(window->inputPanel().choose(0));
    ReceiverPanel& receiver = window->receiverPanel();
    window->chain().channel(Channel::Red).setFrequencyHz(1200);
    window->chain().channel(Channel::Blue).setFrequencyHz(2500);
    receiver.speedSelector().setCurrentIndex(3);
    receiver.speedSelector().activated(3);
    receiver.alphabetBox().click();
    receiver.scaleSlider().setValue(receiver.scaleSlider().maximum());
    const Settings before = settingsOf(*window);
    ASSERT_NE(before.dot, 0) << "a fixed speed was chosen";
    const auto first = tone(0.2, 1200.0);
    for (std::size_t at = 0; at < first.size(); at += audio::kBlockFrames * 2)
        ASSERT_TRUE(sound.deliver(std::span(first).subspan(at, audio::kBlockFrames * 2)));

    audio::countLibraryMessage();  // the sound library complained meanwhile
    std::thread([this] {
        sound.sendCaptureLost("The input \"Line in\" was lost: the sound system stopped it.");
    }).join();
    ASSERT_TRUE(processUntil([&] { return !errors.empty(); }));
    EXPECT_NE(window->statusLabel().toolTip().indexOf(QStringLiteral("Звуковые библиотеки сообщили о сбоях")), -1);
    // The list is back over the receiver, which keeps showing the settings.
    EXPECT_TRUE(window->inputPanel().isVisible());
    EXPECT_TRUE(receiver.isVisible());
    EXPECT_FALSE(sound.capturing());
    EXPECT_EQ(listed(), (std::vector<std::string>{"Line in", "Microphone", "Demo", "signal.wav"}));
    EXPECT_EQ(window->statusLabel().text(), QStringLiteral("Вход пропал"));
    EXPECT_NE(errors[0].find("Выберите источник сигнала снова"), std::string::npos) << errors[0];

    // The same input, back again: blocks flow into the receiver as it was left.
    ASSERT_TRUE(window->inputPanel().choose(0));
    EXPECT_TRUE(receiving());
    EXPECT_TRUE(sound.capturing());
    EXPECT_EQ(window->statusLabel().text(), QString()) << "the loss is over";
    EXPECT_EQ(chosen, 2);
    EXPECT_EQ(settingsOf(*window), before);

    // The detector goes on where it was, not from a fresh start (tick 0, red at 1710 Hz).
    const detector::ToneDetector& detector = receiver.detector();
    const std::int32_t tick = detector.tick();
    EXPECT_EQ(tick, 2 * audio::kBlockFrames);
    const int had = blocks.load();
    const auto samples = tone(2.0, 1200.0);
    for (std::size_t at = 0; at < samples.size(); at += audio::kBlockFrames * 2)
        ASSERT_TRUE(sound.deliver(std::span(samples).subspan(at, audio::kBlockFrames * 2)));
    EXPECT_EQ(blocks.load() - had, 20);
    EXPECT_EQ(detector.tick(), tick + 20 * audio::kBlockFrames);
    EXPECT_EQ(detector.red().appliedIndex, (1200 - 300) / 10);
    EXPECT_EQ(detector.blue().appliedIndex, (2500 - 300) / 10);
    EXPECT_EQ(settingsOf(*window), before);
}

TEST_F(InputWindowTest, AfterARecordingEndedItOrAnotherInputCanBePickedAgain) {
    build();
    countBlocks();
    ASSERT_TRUE(window->inputPanel().choose(3));
    ASSERT_TRUE(processUntil([&] { return window->inputPanel().isVisible(); }));
    EXPECT_EQ(window->statusLabel().text(), QStringLiteral("Файл кончился"));
    EXPECT_EQ(blocks.load(), 10);
    EXPECT_TRUE(errors.empty()) << "an end is no failure";

    // The file again, from its start.
    ASSERT_TRUE(window->inputPanel().choose(3));
    EXPECT_FALSE(window->inputPanel().isVisible());
    ASSERT_TRUE(processUntil([&] { return window->inputPanel().isVisible(); }));
    EXPECT_EQ(blocks.load(), 20);

    // Then the demo.
    ASSERT_TRUE(window->inputPanel().choose(2));
    EXPECT_TRUE(receiving());
    EXPECT_TRUE(demo.capturing());
    EXPECT_EQ(window->statusLabel().text(), QString());
}

TEST_F(InputWindowTest, ARecordingThatEndsInTheMiddleOfALineHasThatLineFinishedIntoTheJournal) {
    // A clean station on the red channel's start frequency whose recording stops at its last
    // element: nothing after it would end the line on air.
    signal::SynthConfig config;
    signal::Station station;
    station.text = "TEST TEST DE UA3ABC";
    station.frequencyHz = 1710.0;
    station.dotSeconds = signal::dotSecondsFromCpm(100.0);
    station.amplitude = 0.3;
    config.stations = {station};
    config.leadSeconds = 1.0;
    config.tailSeconds = 0.0;
    audio::writeWav(wavFile, kFrameRate, signal::CwSynth(config).renderAll());
    build();
    window->chain().setAlphabet(1);
    window->chain().selectSpeed("87");  // one entry below the sent speed, as the README advises
    ASSERT_TRUE(window->inputPanel().choose(3));
    ASSERT_TRUE(processUntil([&] { return window->inputPanel().isVisible(); }, 20000));
    test::drainEvents();
    EXPECT_EQ(window->statusLabel().text(), QStringLiteral("Файл кончился"));
    EXPECT_FALSE(window->chain().linePending());
    const QString journal = window->journalMemo().toPlainText();
    // (Its first letters may differ with when the window's settings reached the chain.)
    EXPECT_TRUE(journal.contains(QRegularExpression(QStringLiteral("-Кр\\) [^\\n]*DE UA3ABC(\\n|$)"))))
        << journal.toStdString();
}

TEST_F(InputWindowTest, AnOutputLostWithTheInputIsBroughtBackByTheNextPick) {
    build();
    ASSERT_TRUE(window->inputPanel().choose(0));
    ASSERT_TRUE(sound.playing());
    // A sound server that went away takes both.
    std::thread([this] {
        sound.sendOutputLost("The sound output \"default\" was lost; the monitor is silent.");
        sound.sendCaptureLost("The input \"Line in\" was lost: the sound system stopped it.");
    }).join();
    ASSERT_TRUE(processUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(window->statusLabel().text(), QStringLiteral("Монитор без звука\nВход пропал"));
    EXPECT_FALSE(sound.playing());
    ASSERT_TRUE(window->inputPanel().choose(1));
    EXPECT_TRUE(sound.playing());
    EXPECT_EQ(window->statusLabel().text(), QString());
}

TEST_F(InputWindowTest, ASourceThatComesBackIsListedWhenTheInputsAreOfferedAgain) {
    // No sound server at start (say); the recording is received meanwhile.
    sound.failOn(Op::RecordInit, Error::NoServer);
    build();
    EXPECT_EQ(listed(), (std::vector<std::string>{"Demo", "signal.wav"}));
    EXPECT_EQ(window->statusLabel().text(), QStringLiteral("Не все источники доступны"));
    EXPECT_NE(window->statusLabel().toolTip().indexOf(QStringLiteral("Звуковой сервер не отвечает")), -1);
    ASSERT_TRUE(window->inputPanel().choose(1));
    // The server answers again by the time the recording ends.
    sound.clearFailures();
    ASSERT_TRUE(processUntil([&] { return window->inputPanel().isVisible(); }));
    EXPECT_EQ(listed(), (std::vector<std::string>{"Line in", "Microphone", "Demo", "signal.wav"}));
    EXPECT_EQ(window->statusLabel().text(), QStringLiteral("Файл кончился"));
    ASSERT_TRUE(window->inputPanel().choose(1));
    EXPECT_TRUE(sound.capturing());
    EXPECT_EQ(sound.selectedInput(), 1);
}

TEST_F(InputWindowTest, ASourceThatComesBackWhileTheListWaitsIsListedWithoutAnotherLoss) {
    sound.failOn(Op::RecordInit, Error::NoServer);
    build();
    EXPECT_EQ(listed(), (std::vector<std::string>{"Demo", "signal.wav"}));
    window->inputPanel().relist();  // what its timer does every few seconds
    EXPECT_EQ(listed(), (std::vector<std::string>{"Demo", "signal.wav"}));
    EXPECT_EQ(window->statusLabel().text(), QStringLiteral("Не все источники доступны"));
    // The server is back: its inputs come first again, and the status no longer misses them.
    sound.clearFailures();
    ASSERT_TRUE(processUntil([&] { return listed().size() == 4; }, 3 * InputPanel::kRelistMs));
    EXPECT_EQ(listed(), (std::vector<std::string>{"Line in", "Microphone", "Demo", "signal.wav"}));
    EXPECT_EQ(window->statusLabel().text(), QString());
    ASSERT_TRUE(window->inputPanel().choose(0));
    EXPECT_TRUE(sound.capturing());
}

// --- the window's language -----------------------------------------------------------------

struct Failure {
    const char* name;
    std::function<void(InputWindowTest&)> drive;  // after build() unless `before`
    std::function<void(InputWindowTest&)> before;
};
void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class RussianOnly : public InputWindowTest, public ::testing::WithParamInterface<Failure> {};

// Every failure the window can meet is told in Russian, reasons included: once the names (the
// inputs', the files') are taken out, no Latin letter is left.
TEST_P(RussianOnly, NoEnglishReachesTheOperator) {
    const auto& f = GetParam();
    if (f.before) f.before(*this);
    build();
    f.drive(*this);
    test::drainEvents();
    const auto texts = shownTexts();
    bool told = false;
    for (QString text : texts) {
        told = told || !text.isEmpty();
        for (const char* name : {"Line in", "Microphone", "Demo", "signal.wav"}) text.remove(QString::fromUtf8(name));
        text.remove(QString::fromStdString((dir / "Magazine.txt").string()));
        text.remove(QString::fromStdString(dir.string()));
        text.remove(QStringLiteral("Windows-1251"));
        text.remove(QStringLiteral("CR LF"));
        static const QRegularExpression latin(QStringLiteral("[A-Za-z]{2,}"));
        EXPECT_FALSE(text.contains(latin)) << f.name << ": " << text.toStdString();
    }
    EXPECT_TRUE(told) << f.name << ": the operator was told nothing";
}

const Failure kFailures[] = {
    {"InputCannotStart", [](InputWindowTest& t) { EXPECT_FALSE(t.window->inputPanel().choose(0)); },
     [](InputWindowTest& t) { t.sound.failOn(Op::RecordStart, Error::Busy); }},
    {"InputLost",
     [](InputWindowTest& t) {
         ASSERT_TRUE(t.window->inputPanel().choose(0));
         t.sound.sendCaptureLost("The input \"Line in\" was lost: the sound system stopped it.");
         ASSERT_TRUE(processUntil([&] { return !t.errors.empty(); }));
     },
     {}},
    {"RecordingEnded",
     [](InputWindowTest& t) {
         ASSERT_TRUE(t.window->inputPanel().choose(3));
         ASSERT_TRUE(processUntil([&] { return t.window->inputPanel().isVisible(); }));
     },
     {}},
    {"OutputLost",
     [](InputWindowTest& t) {
         ASSERT_TRUE(t.window->inputPanel().choose(2));
         t.sound.sendOutputLost("The sound output \"default\" was lost; the monitor is silent.");
         ASSERT_TRUE(processUntil([&] { return !t.window->statusLabel().text().isEmpty(); }));
     },
     {}},
    {"NoOutput", [](InputWindowTest& t) { ASSERT_TRUE(t.window->inputPanel().choose(2)); },
     [](InputWindowTest& t) { t.sound.failOn(Op::Init, Error::NoDevice); }},
    {"SourceWithoutInputs", [](InputWindowTest&) {},
     [](InputWindowTest& t) { t.sound.failOn(Op::RecordInit, Error::NoDevice); }},
    {"JournalIsAFolder", [](InputWindowTest&) {},
     [](InputWindowTest& t) { std::filesystem::create_directories(t.dir / "Magazine.txt"); }},
    {"JournalIsNoJournal", [](InputWindowTest&) {},
     [](InputWindowTest& t) {
         audio::writeWav((t.dir / "Magazine.txt").string(), kFrameRate, InputWindowTest::tone(0.1));
     }},
    {"JournalNotSaved",
     [](InputWindowTest& t) {
         std::filesystem::remove(t.dir / "Magazine.txt");  // another program took it away
         QTest::mouseClick(&t.window->saveButton(), Qt::LeftButton);
     },
     {}},
};
INSTANTIATE_TEST_SUITE_P(Failures, RussianOnly, ::testing::ValuesIn(kFailures),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace twincw::ui
