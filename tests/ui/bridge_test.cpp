// Capture thread -> GUI thread hand-over: queued calls keep their order and all arrive; the
// newest display values are always shown; a picture is never seen half made.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "qt_test_app.h"
#include "ui/triple_buffer.h"
#include "ui/ui_bridge.h"

namespace twincw::ui {
namespace {

using test::processUntil;

class BridgeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::qtApp(); }
    UiBridge bridge;
};

TEST_F(BridgeTest, QueuedCallsArriveAllAndInOrderWhileTheGuiThreadRuns) {
    constexpr int kCalls = 20000;
    std::vector<int> seen;
    seen.reserve(kCalls);
    std::thread producer([&] {
        for (int i = 0; i < kCalls; ++i) bridge.queue([&seen, i] { seen.push_back(i); });
    });
    ASSERT_TRUE(processUntil([&] { return seen.size() == kCalls; }));
    producer.join();
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST_F(BridgeTest, RefreshRequestsFoldTogetherButTheNewestValueIsAlwaysShown) {
    constexpr int kValues = 50000;
    std::atomic<int> latest{-1};
    int shown = -1;
    int refreshes = 0;
    bridge.onRefresh.bind([&] {
        ++refreshes;
        shown = latest.load(std::memory_order_relaxed);
    });
    std::thread producer([&] {
        for (int i = 0; i < kValues; ++i) {
            latest.store(i, std::memory_order_relaxed);
            bridge.requestRefresh();
        }
    });
    ASSERT_TRUE(processUntil([&] { return shown == kValues - 1; }));
    producer.join();
    test::drainEvents();
    EXPECT_EQ(shown, kValues - 1);
    EXPECT_LT(refreshes, kValues);  // folded, not one call per request
}

TEST(TripleBufferTest, TheReaderSeesOnlyWholeValuesNeverOlderThanTheLastOne) {
    using Slot = std::array<std::uint32_t, 1024>;
    Slot zero{};
    TripleBuffer<Slot> buffer(zero);
    constexpr std::uint32_t kValues = 100000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint32_t v = 1; v <= kValues; ++v) {
            buffer.back().fill(v);
            buffer.publish();
        }
        done.store(true);
    });
    std::uint32_t last = 0;
    bool finished = false;
    while (!finished) {
        finished = done.load();  // read before the last take, so the final value is taken too
        if (!buffer.takeNewest()) continue;
        const Slot& s = buffer.front();
        const std::uint32_t v = s[0];
        for (std::uint32_t x : s) ASSERT_EQ(x, v);
        ASSERT_GT(v, last);
        last = v;
    }
    writer.join();
    EXPECT_EQ(last, kValues);
    EXPECT_FALSE(buffer.takeNewest());
}

}  // namespace
}  // namespace twincw::ui
