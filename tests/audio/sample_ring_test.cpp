// The sample ring between the sound card's callback and the capture thread: order across the
// wrap, whole frames only, and one producer and one consumer thread at once (run under
// ThreadSanitizer in the tsan build).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "audio/sample_ring.h"

namespace twincw::audio {
namespace {

TEST(SampleRing, KeepsOrderAcrossTheWrap) {
    SampleRing ring(64);
    std::vector<std::int16_t> in(50);
    std::vector<std::int16_t> out(50);
    std::int16_t next = 0;
    std::int16_t expected = 0;
    const std::size_t sizes[] = {2, 50, 16, 30, 8, 44, 2, 50, 36};
    for (std::size_t n : sizes) {
        for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<std::int16_t>(next + static_cast<std::int16_t>(i));
        const std::size_t stored = ring.write(in.data(), n, 2);
        next = static_cast<std::int16_t>(next + static_cast<std::int16_t>(stored));
        const std::size_t got = ring.read(out.data(), 50, 2);
        for (std::size_t i = 0; i < got; ++i) {
            ASSERT_EQ(out[i], expected) << "sample " << i;
            ++expected;
        }
    }
    EXPECT_EQ(expected, next);
}

TEST(SampleRing, AFullRingTakesWholeFramesOnly) {
    SampleRing ring(16);
    const std::vector<std::int16_t> in(16, 7);
    EXPECT_EQ(ring.write(in.data(), 10, 2), 10u);
    EXPECT_EQ(ring.write(in.data(), 10, 4), 4u);  // 6 free, whole 4-sample frames only
    EXPECT_EQ(ring.write(in.data(), 10, 2), 2u);
    EXPECT_EQ(ring.write(in.data(), 10, 2), 0u);
    std::vector<std::int16_t> out(16);
    EXPECT_EQ(ring.read(out.data(), 5, 2), 4u);
    EXPECT_EQ(ring.available(), 12u);
    ring.clear();
    EXPECT_EQ(ring.read(out.data(), 16, 2), 0u);
}

// A producer writes a counting sequence in frames of three samples while a consumer reads it
// with other chunk sizes: every sample arrives once, in order, and the ring never hands out a
// part of a frame.
TEST(SampleRing, AProducerAndAConsumerThreadPassEverySampleInOrder) {
    constexpr std::size_t kFrame = 3;
    constexpr std::size_t kTotal = 600000;  // samples, a multiple of kFrame
    SampleRing ring(256);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        std::vector<std::int16_t> chunk(7 * kFrame);
        std::size_t sent = 0;
        std::size_t size = 1;
        while (sent < kTotal) {
            size = size % 7 + 1;  // 1..7 frames
            const std::size_t n = std::min(size * kFrame, kTotal - sent);
            for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<std::int16_t>((sent + i) & 0x7fff);
            sent += ring.write(chunk.data(), n, kFrame);
        }
        done.store(true);
    });
    std::vector<std::int16_t> chunk(50);
    std::size_t received = 0;
    bool inOrder = true;
    bool wholeFrames = true;
    while (received < kTotal) {
        const std::size_t got = ring.read(chunk.data(), chunk.size(), kFrame);
        if (got % kFrame != 0) wholeFrames = false;
        for (std::size_t i = 0; i < got; ++i) {
            if (chunk[i] != static_cast<std::int16_t>((received + i) & 0x7fff)) inOrder = false;
        }
        received += got;
        if (got == 0 && done.load() && ring.available() == 0) break;
    }
    producer.join();
    EXPECT_EQ(received, kTotal);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(wholeFrames);
}

}  // namespace
}  // namespace twincw::audio
