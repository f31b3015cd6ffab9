// The band view through the main window: its button in free room of the window, the list of
// signals from captured blocks (fed from another thread, as capture does), the spotted
// stations, a click giving a signal to the red channel, and no skimming while it is closed.
#include <unistd.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/input_set.h"
#include "audio/memory_audio.h"
#include "chain/block_receiver.h"
#include "chain/receive_chain.h"
#include "qt_test_app.h"
#include "signal/cw_synth.h"
#include "support/telnet_client.h"
#include "ui/main/band_window.h"
#include "ui/main/input_panel.h"
#include "ui/main/main_layout.h"
#include "ui/main/main_window.h"
#include "ui/receiver/receiver_panel.h"

namespace twincw::ui {
namespace {

struct Sent {
    const char* call;
    double hz;
};
constexpr Sent kBand[] = {{"DL1ABC", 640}, {"OK2XYZ", 1130}, {"UA9KAA", 2210}};

std::vector<std::int16_t> bandFrames() {
    signal::SynthConfig config;
    for (const auto& s : kBand) {
        signal::Station st;
        const std::string cq = std::string("CQ CQ DE ") + s.call + " " + s.call + " K";
        st.text = cq;
        st.frequencyHz = s.hz;
        st.dotSeconds = signal::dotSecondsFromWpm(24);
        st.amplitude = 0.1;
        st.startSeconds = 0.5 * static_cast<double>(&s - kBand);
        config.stations.push_back(st);
    }
    config.snrDb = 10.0;
    config.tailSeconds = 2.0;
    return signal::CwSynth(config).renderAll();
}

// Capture's way: blocks of 2048 frames from a thread of its own, to the window's chain and its
// band view.
void feedFromAnotherThread(MainWindow& window, const std::vector<std::int16_t>& frames) {
    std::thread capture([&] {
        for (std::size_t at = 0; at < frames.size(); at += 4096)
            window.blockReceiver().take(
                Block{{frames.data() + at, std::min<std::size_t>(4096, frames.size() - at)}, at / 2});
    });
    capture.join();
}

class BandWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        journal = std::filesystem::temp_directory_path() /
                  ("twincw_band_window_test_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
        window = std::make_unique<MainWindow>(audio, audio, journal);
        window->start();
        window->show();
    }
    void TearDown() override {
        window.reset();
        std::filesystem::remove(journal);
    }

    audio::MemoryAudio audio;
    std::filesystem::path journal;
    std::unique_ptr<MainWindow> window;
};

TEST_F(BandWindowTest, ItsButtonLiesInFreeRoomOfTheWindow) {
    QPushButton& button = window->bandButton();
    EXPECT_EQ(button.text(), QStringLiteral("Диапазон"));
    EXPECT_FALSE(button.toolTip().isEmpty());
    EXPECT_TRUE(button.isVisible());
    const auto& at = main_layout::kBandButton;
    EXPECT_EQ(button.geometry(), QRect(at.left, at.top, at.width, at.height));
    // No control of the window or of the receiver panel under it, the panels themselves aside.
    window->inputPanel().hide();
    window->receiverPanel().show();
    std::vector<test::NamedRect> rects{{"band", button.geometry()}};
    for (QWidget* parent : {static_cast<QWidget*>(window.get()), static_cast<QWidget*>(&window->receiverPanel())})
        for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (w == &button || w == &window->receiverPanel() || w == static_cast<QWidget*>(&window->inputPanel()) ||
                w->isWindow())
                continue;
            rects.push_back({w->objectName().toStdString() + w->metaObject()->className(),
                             QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size())});
        }
    ASSERT_GT(rects.size(), 10U);
    std::vector<std::string> withButton;
    for (const auto& pair : test::overlappingPairs(rects))
        if (pair.starts_with("band/")) withButton.push_back(pair);
    EXPECT_EQ(withButton, std::vector<std::string>{});
}

TEST_F(BandWindowTest, ListsTheSignalsOnlyWhileOpenAndAClickTunesTheRedChannel) {
    BandWindow& band = window->bandWindow();
    const auto frames = bandFrames();

    // Closed: the blocks go by unskimmed.
    EXPECT_FALSE(band.isVisible());
    feedFromAnotherThread(*window, frames);
    test::drainEvents();
    EXPECT_FALSE(band.skimming());
    EXPECT_EQ(band.table().rowCount(), 0);

    window->bandButton().click();
    ASSERT_TRUE(band.isVisible());
    EXPECT_TRUE(band.skimming());
    feedFromAnotherThread(*window, frames);
    ASSERT_TRUE(test::processUntil([&] { return band.table().rowCount() == static_cast<int>(std::size(kBand)); }));
    test::drainEvents();
    QTableWidget& table = band.table();
    for (int row = 0; row < table.rowCount(); ++row) {
        const Sent& sent = kBand[row];
        EXPECT_NEAR(table.item(row, 0)->text().toDouble(), sent.hz, 20) << row;
        EXPECT_EQ(table.item(row, 3)->text().toStdString(), sent.call) << row;
        EXPECT_TRUE(table.item(row, 3)->font().bold()) << "spotted rows are marked";
        EXPECT_TRUE(table.item(row, 4)->text().contains(QString::fromLatin1(sent.call))) << row;
    }

    // A click on the second signal gives it to the red channel in automatic mode, which follows it.
    const QRect cell = table.visualItemRect(table.item(1, 0));
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_TRUE(window->chain().automatic());
    EXPECT_TRUE(window->receiverPanel().automaticBox().isChecked());

    band.close();
    EXPECT_FALSE(band.skimming());
    EXPECT_EQ(table.rowCount(), 0);
}

// With a spot server the band is skimmed with the window closed, and the spots are served.
TEST_F(BandWindowTest, ServesTheSpotsWhileClosed) {
    BandWindow& band = window->bandWindow();
    skimmer::SpotServerOptions options;
    options.port = 0;
    options.nodeName = "DL0XYZ";
    auto server = std::make_unique<skimmer::SpotServer>(options);
    const std::uint16_t port = server->port();
    band.serveSpots(std::move(server), "DL0XYZ");
    EXPECT_TRUE(band.serving());
    const int client = test::connectLoopback(port);
    ASSERT_GE(client, 0);
    std::string got;
    ASSERT_TRUE(test::sendLine(client, "k1abc"));
    ASSERT_TRUE(test::readUntil(client, got, "K1ABC de DL0XYZ >\r\n")) << got;

    EXPECT_FALSE(band.isVisible());
    feedFromAnotherThread(*window, bandFrames());
    for (const Sent& s : kBand) EXPECT_TRUE(test::readUntil(client, got, std::string("  ") + s.call + " ")) << got;
    EXPECT_NE(got.find("DX de DL0XYZ-#:"), std::string::npos) << got;
    ASSERT_TRUE(test::sendLine(client, "sh/dx"));
    EXPECT_TRUE(test::readUntil(client, got, "<DL0XYZ-#>\r\nK1ABC de DL0XYZ >\r\n")) << got;
    EXPECT_EQ(band.table().rowCount(), 0);  // nothing shown while closed
    ::close(client);
}

// The click hands the signal itself to the red channel: the automatic mode follows the clicked
// signal, whichever of them is the strongest, and the next click moves it on.
TEST_F(BandWindowTest, TheRedChannelFollowsTheClickedSignal) {
    BandWindow& band = window->bandWindow();
    ASSERT_TRUE(window->inputPanel().choose(0));
    window->bandButton().click();
    const auto frames = bandFrames();
    // Captured blocks reach the window's chain and the band view alike.
    const auto capture = [&] {
        std::thread([&] {
            for (std::size_t at = 0; at < frames.size(); at += 4096)
                audio.deliver({frames.data() + at, std::min<std::size_t>(4096, frames.size() - at)});
        }).join();
    };
    capture();
    QTableWidget& table = band.table();
    ASSERT_TRUE(test::processUntil([&] { return table.rowCount() == static_cast<int>(std::size(kBand)); }));
    test::drainEvents();

    const chain::ChannelPath& red = window->chain().channel(Channel::Red);
    for (const int row : {1, 2, 0, 1}) {
        const double clicked = table.item(row, 0)->text().toDouble();
        QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, table.visualItemRect(table.item(row, 0)).center());
        capture();  // the stations call again
        test::drainEvents();
        EXPECT_TRUE(window->chain().automatic());
        EXPECT_NEAR(red.listeningHz(), clicked, 30) << "after a click on row " << row;
    }
}

// The spots since the window was opened; a click on one hands its station to the
// red channel, which waits for it when it is quiet just now. Opening the window again starts an
// empty list with the skimmer.
TEST_F(BandWindowTest, TheSpotListGivesTheSpottedStationToRed) {
    BandWindow& band = window->bandWindow();
    window->bandButton().click();
    const auto frames = bandFrames();
    feedFromAnotherThread(*window, frames);
    QTableWidget& spots = band.spotTable();
    ASSERT_TRUE(test::processUntil([&] { return spots.rowCount() == static_cast<int>(std::size(kBand)); }));
    test::drainEvents();
    EXPECT_EQ(spots.horizontalHeaderItem(0)->text(), QStringLiteral("Спот, Гц"));
    int okRow = -1;
    for (int row = 0; row < spots.rowCount(); ++row) {
        const std::string call = spots.item(row, 1)->text().toStdString();
        const auto sent =
            std::find_if(std::begin(kBand), std::end(kBand), [&](const Sent& s) { return call == s.call; });
        ASSERT_NE(sent, std::end(kBand)) << call;
        EXPECT_NEAR(spots.item(row, 0)->text().toDouble(), sent->hz, 20) << call;
        EXPECT_TRUE(spots.item(row, 4)->text().endsWith(QLatin1Char('Z')));
        if (call == "OK2XYZ") okRow = row;
    }

    // The band has gone quiet when the spot is clicked; red waits for the station to call again.
    ASSERT_GE(okRow, 0);
    QTest::mouseClick(spots.viewport(), Qt::LeftButton, {}, spots.visualItemRect(spots.item(okRow, 0)).center());
    EXPECT_TRUE(window->chain().automatic());
    feedFromAnotherThread(*window, frames);
    test::drainEvents();
    EXPECT_NEAR(window->chain().channel(Channel::Red).listeningHz(), 1130, 30);

    band.close();
    window->bandButton().click();
    EXPECT_EQ(spots.rowCount(), 0);

    // Newest first, the last 100; with the radio's dial known, frequencies on the air.
    for (int i = 0; i <= BandWindow::kMaxSpotRows; ++i)
        band.addSpot({"K" + std::to_string(i), 700.0, true, 14020000.0 + i * 100.0, 20.0, 10.0, "1200Z"});
    ASSERT_EQ(spots.rowCount(), BandWindow::kMaxSpotRows);
    EXPECT_EQ(spots.item(0, 1)->text(), QStringLiteral("K100"));
    EXPECT_EQ(spots.item(0, 0)->text(), QStringLiteral("14030.00"));
    EXPECT_EQ(spots.item(BandWindow::kMaxSpotRows - 1, 1)->text(), QStringLiteral("K1"));
    EXPECT_EQ(spots.horizontalHeaderItem(0)->text(), QStringLiteral("Спот, кГц"));
}

// A lost input empties the list, and the next input (here the same one, picked again) does not
// bring the old signals back: its band is searched afresh.
TEST_F(BandWindowTest, ALostInputEmptiesTheListForGood) {
    window.reset();
    audio::MemoryAudio sound{{"Line in"}};
    audio::InputSet inputs;
    inputs.setOutput(sound);
    inputs.addSource(sound);
    window = std::make_unique<MainWindow>(inputs, journal);
    window->showError = [](const QString&) {};
    window->start();
    window->show();
    ASSERT_TRUE(window->inputPanel().choose(0));
    BandWindow& band = window->bandWindow();
    window->bandButton().click();
    const auto frames = bandFrames();
    std::thread([&] {
        for (std::size_t at = 0; at < frames.size(); at += 4096)
            sound.deliver({frames.data() + at, std::min<std::size_t>(4096, frames.size() - at)});
    }).join();
    ASSERT_TRUE(test::processUntil([&] { return band.table().rowCount() == static_cast<int>(std::size(kBand)); }));

    std::thread([&] { sound.sendCaptureLost("The input \"Line in\" was lost: the sound system stopped it."); }).join();
    ASSERT_TRUE(test::processUntil([&] { return window->inputPanel().isVisible(); }));
    test::drainEvents();
    EXPECT_EQ(band.table().rowCount(), 0);

    ASSERT_TRUE(window->inputPanel().choose(0));
    const std::vector<std::int16_t> silence(4096, 0);
    std::thread([&] { sound.deliver(silence); }).join();
    test::drainEvents();
    EXPECT_EQ(band.table().rowCount(), 0);
    window.reset();  // before the inputs it listens to
}

}  // namespace
}  // namespace twincw::ui
