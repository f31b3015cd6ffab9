#include "core/spsc_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace twincw {
namespace {

TEST(SpscQueue, RefusesWhenFullAndKeepsOrder) {
    SpscQueue<int, 4> q;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(q.tryPush(i));
    EXPECT_FALSE(q.tryPush(99));
    int v = -1;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(q.tryPop(v));
        EXPECT_EQ(v, i);
    }
    EXPECT_FALSE(q.tryPop(v));
}

// A producer thread posts numbered texts while this thread drains: all arrive, in order, whole.
TEST(SpscQueue, CrossThreadOrderAndCount) {
    constexpr int kCount = 100000;
    SpscQueue<std::string, 256> q;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) {
            std::string text = "line " + std::to_string(i);
            while (!q.tryPush(text)) std::this_thread::yield();
        }
    });
    int expected = 0;
    std::string got;
    while (expected < kCount) {
        if (q.tryPop(got)) {
            ASSERT_EQ(got, "line " + std::to_string(expected));
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_FALSE(q.tryPop(got));
}

}  // namespace
}  // namespace twincw
