// The window and twincw-decode receive through the same chain: the same blocks with the same
// operator settings give the same finished lines, whether the settings were made with the
// window's controls or given on the command line.
#include <unistd.h>

#include <QSlider>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/memory_audio.h"
#include "chain/receive_chain.h"
#include "headless/demo.h"
#include "headless/headless_receiver.h"
#include "qt_test_app.h"
#include "signal/cw_synth.h"
#include "tuning/settings_formulas.h"
#include "ui/main/input_panel.h"
#include "ui/main/main_window.h"
#include "ui/receiver/receiver_panel.h"
#include "ui/settings/channel_settings_group.h"

namespace twincw::ui {
namespace {

using Lines = std::array<std::vector<std::string>, 2>;

TEST(WindowAndHeadlessParity, SameBlocksAndSettingsGiveTheSameFinishedLines) {
    test::qtApp();
    const headless::Demo demo = headless::makeDemo(3);
    signal::CwSynth synth(demo.synth);
    const std::vector<std::int16_t> frames = synth.renderAll();
    const headless::ReceiverSettings& s = demo.settings;

    // The window, set by its controls as an operator would.
    const auto dir = std::filesystem::temp_directory_path() / ("twincw_parity_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    audio::MemoryAudio audio({"Line in"});
    Lines windowLines;
    {
        MainWindow window(audio, audio, dir / "Magazine.txt");
        window.showError = [](const QString&) {};
        for (Channel c : kBothChannels)
            window.chain().channel(c).onFinished.bind(
                [&windowLines, c](std::string_view l) { windowLines[indexOf(c)].emplace_back(l); });
        window.start();
        window.show();
        ASSERT_TRUE(window.inputPanel().choose(0));
        ReceiverPanel& panel = window.receiverPanel();
        panel.redGroup().thresholdSlider().setValue(tuning::kThresholdSliderConstant - *s.redThreshold);
        panel.redGroup().periodsSlider().setValue(tuning::kPeriodsSliderConstant - *s.redPeriods);
        panel.blueGroup().thresholdSlider().setValue(tuning::kThresholdSliderConstant - *s.blueThreshold);
        panel.blueGroup().periodsSlider().setValue(tuning::kPeriodsSliderConstant - *s.bluePeriods);
        window.chain().selectSpeed(demo.speed);
        window.chain().setAlphabet(s.latin ? 1 : 0);
        ASSERT_EQ(window.chain().selectedDot(), s.fixedDot);
        std::thread capture([&] {
            for (std::size_t at = 0; at < frames.size(); at += 2048 * 2)
                audio.deliver(std::span(frames.data() + at, std::min<std::size_t>(2048 * 2, frames.size() - at)));
        });
        capture.join();
        audio.stopAll();
        headless::ReceiverSettings same = s;
        same.lineCap = window.lineCap();
        // twincw-decode's receiver with the same settings from its command line.
        headless::HeadlessReceiver receiver(same);
        Lines headlessLines;
        for (Channel c : kBothChannels)
            receiver.chain().channel(c).onFinished.bind(
                [&headlessLines, c](std::string_view l) { headlessLines[indexOf(c)].emplace_back(l); });
        for (std::size_t at = 0; at < frames.size(); at += 2048 * 2)
            receiver.feed(std::span(frames.data() + at, std::min<std::size_t>(2048 * 2, frames.size() - at)));
        EXPECT_EQ(windowLines, headlessLines);
        EXPECT_FALSE(headlessLines[0].empty());
        EXPECT_FALSE(headlessLines[1].empty());
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace twincw::ui
