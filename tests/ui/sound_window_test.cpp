// The window on this machine's sound sources, against a private sound server that is restarted
// while the window runs: the input in use is lost, the list offers nothing that would only reach
// the absent server, and once the server is back its sources return to the list by themselves.
#include <QComboBox>
#include <QLabel>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/input_set.h"
#include "audio/sound_sources.h"
#include "qt_test_app.h"
#include "sound_support.h"
#include "ui/main/input_panel.h"
#include "ui/main/main_window.h"

namespace twincw::ui {
namespace {

std::vector<std::string> listed(const MainWindow& window) {
    std::vector<std::string> names;
    const QComboBox& list = window.inputPanel().inputList();
    for (int i = 0; i < list.count(); ++i) names.push_back(list.itemText(i).toStdString());
    return names;
}

int indexOf(const std::vector<std::string>& names, const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

TEST(SoundWindowTest, ARestartedSoundServersInputsReturnToTheListWhileNothingReachesTheAbsentServer) {
    test::PulseSandbox sandbox;
    TWINCW_REQUIRE_PULSE(sandbox);
    const auto journal =
        std::filesystem::temp_directory_path() / ("twincw_sound_window_test_" + std::to_string(::getpid()) + ".txt");
    {
        audio::SoundSources sound;
        audio::InputSet inputs;
        sound.addTo(inputs);
        MainWindow window(inputs, journal);
        window.showError = [](const QString&) {};
        window.start();
        window.show();
        test::drainEvents();
        // The server's source under its description, and the ALSA devices that go through it.
        const std::string source = "Monitor of twincw_in";
        const std::vector<std::string> atStart = listed(window);
        ASSERT_GE(indexOf(atStart, source), 0) << ::testing::PrintToString(atStart);
        ASSERT_GE(indexOf(atStart, "twincw_in_monitor"), 0) << ::testing::PrintToString(atStart);
        ASSERT_TRUE(window.inputPanel().choose(indexOf(atStart, source)));

        ASSERT_TRUE(sandbox.stopDaemon());
        ASSERT_TRUE(test::processUntil([&] { return window.inputPanel().offered(); }, 15000));
        test::drainEvents();
        // Every device of this machine's ALSA goes through the server: none is offered meanwhile.
        EXPECT_EQ(listed(window), std::vector<std::string>{});
        EXPECT_FALSE(window.statusLabel().text().isEmpty());

        ASSERT_TRUE(sandbox.startAgain());
        ASSERT_TRUE(test::processUntil([&] { return indexOf(listed(window), source) >= 0; }, 5 * InputPanel::kRelistMs))
            << ::testing::PrintToString(listed(window));
        const std::vector<std::string> again = listed(window);
        EXPECT_EQ(again, atStart);
        ASSERT_TRUE(window.inputPanel().choose(indexOf(again, source)));
        EXPECT_FALSE(window.inputPanel().offered());
    }
    std::filesystem::remove(journal);
}

}  // namespace
}  // namespace twincw::ui
