// The radio in the window: its settings dialog and their keeping in the settings file, and,
// against hamlib's rigctld with its dummy radio (started by the test), the band view showing the
// dial and the frequencies on the air, a click tuning the radio so that the station sits at the
// operator's pitch, and a radio that goes away told in the status while reception goes on.
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "audio/memory_audio.h"
#include "chain/block_receiver.h"
#include "chain/receive_chain.h"
#include "qt_test_app.h"
#include "signal/cw_synth.h"
#include "support/rigctld.h"
#include "ui/main/band_window.h"
#include "ui/main/main_window.h"
#include "ui/main/rig_dialog.h"
#include "ui/receiver/receiver_panel.h"

namespace twincw::ui {
namespace {

namespace fs = std::filesystem;

fs::path tempPath(const std::string& what) {
    return fs::temp_directory_path() / ("twincw_rig_window_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name() + what);
}

TEST(RigDialog, TakesTheSettingsChecksThemAndKeepsThemInTheFile) {
    RigSettings start;
    start.kind = RigSettings::Kind::Radio;
    start.model = 1;
    start.port = QStringLiteral("/dev/ttyUSB1");
    start.pitchHz = 650;
    RigDialog dialog(start);
    EXPECT_EQ(dialog.settings(), start);

    // A bad address is told in the dialog, which stays open.
    dialog.kindBox().setCurrentIndex(static_cast<int>(RigSettings::Kind::Rigctld));
    dialog.rigctldEdit().setText(QStringLiteral("shack:0"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.errorLabel().isHidden());
    EXPECT_FALSE(dialog.errorLabel().text().startsWith(QStringLiteral("--"))) << "no command-line option named";

    dialog.rigctldEdit().setText(QStringLiteral(" shack:4533 "));
    dialog.pitchBox().setValue(600);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const RigSettings chosen = dialog.settings();
    EXPECT_EQ(chosen.kind, RigSettings::Kind::Rigctld);
    EXPECT_EQ(chosen.rigctld, QStringLiteral("shack:4533"));
    EXPECT_EQ(chosen.target(), (rig::Target{rig::kRigctldModel, "shack:4533"}));

    const fs::path file = tempPath(".conf");
    {
        QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
        chosen.save(settings);
    }
    QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
    EXPECT_EQ(RigSettings::load(settings), chosen);
    fs::remove(file);
    // Nothing kept: no radio.
    QSettings empty(QString::fromStdString(tempPath("-none.conf").string()), QSettings::IniFormat);
    EXPECT_EQ(RigSettings::load(empty), RigSettings{});
}

struct Sent {
    const char* call;
    double hz;
};
constexpr Sent kBand[] = {{"DL1ABC", 640}, {"OK2XYZ", 1130}, {"UA9KAA", 2210}};

// The band as the radio gives it; after a move of the dial `shiftHz` up, every tone that much
// lower.
std::vector<std::int16_t> bandFrames(double shiftHz = 0) {
    signal::SynthConfig config;
    for (const auto& s : kBand) {
        signal::Station st;
        st.text = std::string("CQ CQ DE ") + s.call + " " + s.call + " K";
        st.frequencyHz = s.hz - shiftHz;
        st.dotSeconds = signal::dotSecondsFromWpm(24);
        st.amplitude = 0.1;
        st.startSeconds = 0.5 * static_cast<double>(&s - kBand);
        config.stations.push_back(st);
    }
    config.snrDb = 10.0;
    config.tailSeconds = 2.0;
    return signal::CwSynth(config).renderAll();
}

TEST(RigWindow, TheBandViewShowsTheDialAndAClickTunesTheRadio) {
    test::Rigctld daemon;
    daemon.rigctl("F 14020000 M CW 0");
    const fs::path journal = tempPath(".txt"), conf = tempPath(".conf");
    audio::MemoryAudio audio;
    auto window = std::make_unique<MainWindow>(audio, audio, journal);
    window->useSettingsFile(QString::fromStdString(conf.string()));
    EXPECT_EQ(window->rig(), nullptr);  // none kept yet
    window->start();
    window->show();
    BandWindow& band = window->bandWindow();
    window->bandButton().click();
    EXPECT_TRUE(band.dialLabel().text().isEmpty());

    // Through the band view's button, as the operator would set it.
    RigSettings wanted;
    wanted.kind = RigSettings::Kind::Rigctld;
    wanted.rigctld = QString::fromStdString(daemon.hostPort());
    window->askRigSettings = [&](const RigSettings&) { return std::optional<RigSettings>(wanted); };
    band.rigButton().click();
    ASSERT_NE(window->rig(), nullptr);
    ASSERT_TRUE(window->rig()->waitFirstContact(std::chrono::seconds(5)));
    ASSERT_TRUE(test::processUntil([&] { return band.dialLabel().text().contains(QStringLiteral("14020.00")); }));
    EXPECT_TRUE(band.dialLabel().text().contains(QStringLiteral("CW")));

    const auto capture = [&](const std::vector<std::int16_t>& frames) {
        std::thread([&] {
            for (std::size_t at = 0; at < frames.size(); at += 4096)
                window->blockReceiver().take(
                    Block{{frames.data() + at, std::min<std::size_t>(4096, frames.size() - at)}, at / 2});
        }).join();
    };
    const auto frames = bandFrames();
    capture(frames);
    QTableWidget& table = band.table();
    ASSERT_TRUE(test::processUntil([&] { return table.rowCount() == static_cast<int>(std::size(kBand)); }));
    test::drainEvents();
    EXPECT_EQ(table.horizontalHeaderItem(0)->text(), QStringLiteral("Частота, кГц"));
    // In CW the dial is the frequency heard at the pitch (700 Hz).
    for (int row = 0; row < table.rowCount(); ++row)
        EXPECT_NEAR(table.item(row, 0)->text().toDouble(), 14020.0 + (kBand[row].hz - 700) / 1000.0, 0.02) << row;

    // A click on OK2XYZ (1130 Hz): the radio goes to it, so that it sounds at the pitch.
    const double clickedKhz = table.item(1, 0)->text().toDouble();
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, table.visualItemRect(table.item(1, 0)).center());
    EXPECT_TRUE(window->receiverPanel().automaticBox().isChecked());
    ASSERT_TRUE(
        test::processUntil([&] { return std::abs(window->rig()->state().dial.hz - clickedKhz * 1000) < 1; }, 5000));
    EXPECT_NEAR(std::stod(daemon.rigctl("f")), clickedKhz * 1000, 1);
    // The station now sounds at the pitch: red, in automatic mode, takes it there once found.
    const chain::ChannelPath& red = window->chain().channel(Channel::Red);
    capture(bandFrames(1130 - 700));
    EXPECT_NEAR(red.listeningHz(), 700, 10);

    // The operator turns the dial 500 Hz down: red keeps its station, now at 1200 Hz.
    daemon.rigctl("F " + std::to_string(std::lround(clickedKhz * 1000) - 500));
    ASSERT_TRUE(test::processUntil(
        [&] { return std::abs(window->rig()->state().dial.hz - (clickedKhz * 1000 - 500)) < 1; }, 5000));
    capture(bandFrames(1130 - 700 - 500));
    EXPECT_NEAR(red.listeningHz(), 1200, 10);

    // OK2XYZ's spot, made under the first dial, gives its frequency on the air; a click on it
    // brings the radio back to the station.
    QTableWidget& spots = band.spotTable();
    int spotRow = -1;
    for (int row = 0; row < spots.rowCount(); ++row)
        if (spots.item(row, 1)->text() == QStringLiteral("OK2XYZ")) spotRow = row;
    ASSERT_GE(spotRow, 0);
    EXPECT_NEAR(spots.item(spotRow, 0)->text().toDouble(), clickedKhz, 0.02);
    QTest::mouseClick(spots.viewport(), Qt::LeftButton, {}, spots.visualItemRect(spots.item(spotRow, 0)).center());
    // (within the spot's own measure of the tone)
    EXPECT_TRUE(
        test::processUntil([&] { return std::abs(window->rig()->state().dial.hz - clickedKhz * 1000) < 20; }, 5000))
        << window->rig()->state().dial.hz;

    // With the band view closed the automatic channels still follow the dial: the operator turns
    // it 400 Hz down, and red finds its station 400 Hz higher.
    band.close();
    const double tunedHz = window->rig()->state().dial.hz;
    daemon.rigctl("F " + std::to_string(std::lround(tunedHz) - 400));
    ASSERT_TRUE(
        test::processUntil([&] { return std::abs(window->rig()->state().dial.hz - (tunedHz - 400)) < 1; }, 5000));
    const double okRfHz = 14020000.0 + 1130 - 700;
    const double okTone = 700 + okRfHz - (tunedHz - 400);
    capture(bandFrames(1130 - okTone));
    EXPECT_FALSE(band.skimming());
    EXPECT_NEAR(red.listeningHz(), okTone, 10);
    window->bandButton().click();

    // The radio goes away: told in the status; the band view goes on skimming.
    daemon.kill();
    ASSERT_TRUE(
        test::processUntil([&] { return window->statusLabel().text().contains(QStringLiteral("Трансивер")); }, 10000));
    capture(frames);
    ASSERT_TRUE(test::processUntil([&] { return table.rowCount() > 0; }));
    ASSERT_TRUE(test::processUntil([&] { return band.dialLabel().text().contains(QStringLiteral("нет связи")); }));

    // The settings were kept: the next window controls the same radio.
    window.reset();
    MainWindow next(audio, audio, journal);
    next.useSettingsFile(QString::fromStdString(conf.string()));
    EXPECT_EQ(next.rigSettings(), wanted);
    ASSERT_NE(next.rig(), nullptr);
    fs::remove(journal);
    fs::remove(conf);
}

}  // namespace
}  // namespace twincw::ui
