// The waterfall row builder: rows of the spectrum picture, newest on top, handed over whole.
#include <gtest/gtest.h>

#include <memory>

#include "qt_test_app.h"
#include "support/alloc_guard.h"
#include "ui/receiver/picture_view.h"
#include "ui/receiver/strip_view.h"
#include "ui/receiver/waterfall.h"

namespace twincw::ui {
namespace {

constexpr std::uint32_t kBlack = 0xFF000000u;

class WaterfallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::qtApp(); }

    // One block's 256 colours: column i gets colourOf(block, i).
    void addRow(std::int32_t block) {
        detector::WaterfallRow row;
        for (int i = 0; i < kPictureWidth; ++i) row[static_cast<std::size_t>(i)] = pixelOf(colorOf(block, i));
        rows.doRow(row);
    }
    static std::int32_t colorOf(std::int32_t block, int column) { return ((block * 7 + column) % 256) * 256; }
    std::uint32_t shown(int x, int y) {
        view->takeNewest();
        return view->shownPixel(x, y);
    }

    std::unique_ptr<PictureView> view = std::make_unique<PictureView>(kBlack);
    WaterfallRowBuilder rows{*view};
    int pictures = 0;
};

TEST_F(WaterfallTest, TheFirstBlockFillsRowZeroAndLeavesTheRestBlack) {
    rows.onPicture.bind([this] { ++pictures; });
    addRow(1);
    EXPECT_EQ(pictures, 1);
    for (int x = 0; x < kPictureWidth; ++x) ASSERT_EQ(shown(x, 0), pixelOf(colorOf(1, x))) << x;
    for (int y = 1; y < kPictureHeight; ++y) ASSERT_EQ(shown(200, y), kBlack) << y;
}

TEST_F(WaterfallTest, RowsMoveDownOnePerBlockAndTheOldestFallsOut) {
    for (std::int32_t block = 1; block <= 64; ++block) addRow(block);
    for (int y = 0; y < kPictureHeight; ++y) ASSERT_EQ(shown(3, y), pixelOf(colorOf(64 - y, 3))) << y;
    addRow(65);
    for (int y = 0; y < kPictureHeight; ++y) ASSERT_EQ(shown(3, y), pixelOf(colorOf(65 - y, 3))) << y;
    // After many laps of the ring the order still holds.
    for (std::int32_t block = 66; block <= 300; ++block) addRow(block);
    for (int y = 0; y < kPictureHeight; ++y) ASSERT_EQ(shown(255, y), pixelOf(colorOf(300 - y, 255))) << y;
}

TEST_F(WaterfallTest, ABlocksRowAndStripPictureAllocateNothing) {
    StripView strip;
    detector::StripPixels pixels;
    pixels.fill(pixelOf(detector::kTeal));
    addRow(1);  // the first row runs the same path; measure a later one
    test::NoAllocScope scope;
    addRow(2);
    strip.draw(pixels);
    EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace twincw::ui
