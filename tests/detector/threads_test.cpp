// The detector with its real threads: blocks from a capture thread, settings from this
// thread, the monitor pulled from an output thread, all at once. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "chain/receive_chain.h"
#include "support/signal.h"

namespace twincw::test {
namespace {

// Blocks from a capture thread, settings from this thread, the monitor pulled from an output
// thread, all at once, through the receive chain with its spectrum picture.
TEST(DetectorThreads, CaptureSettingsAndMonitorRunConcurrently) {
    chain::ReceiveChain chain;
    chain.setSpectrumWanted(true);
    std::atomic<int> keyEvents{0};
    std::atomic<int> blocks{0};
    chain.channel(Channel::Red).onKey.bind([&](std::int32_t) { keyEvents.fetch_add(1); });
    chain.onPeak.bind([&](std::int32_t) { blocks.fetch_add(1); });
    chain.resetDecoders();
    chain.startDetector();

    const Frames keyed = concat({tone(20480.0 / 12.0, 9000, 4096), silence(4096)});
    std::atomic<bool> stop{false};
    std::thread captureThread([&] {
        for (int i = 0; i < 40; ++i) {
            const std::size_t at = static_cast<std::size_t>(i % 4) * 2048 * 2;
            chain.process(std::span<const std::int16_t>(keyed.data() + at, 2048 * 2));
        }
        stop = true;
    });
    std::thread outputThread([&] {
        std::vector<std::uint8_t> buffer(1024 * 4);
        while (!stop) chain.monitorFill(buffer.data(), buffer.size());
    });
    for (int i = 0; !stop; ++i) {  // the operator turns knobs meanwhile
        chain.channel(Channel::Red).setThresholdExponent(100 + i % 700);
        chain.channel(Channel::Blue).setPeriods(5 + i % 96);
        chain.detector().setFrequencyIndex(Channel::Blue, i % 256);
        chain.setScale(1 + i % 100);
        chain.channel(Channel::Red).setTone(400 + i % 800);
        chain.channel(Channel::Red).setVolume(i % 16000);
        chain.swapSide(i % 2);
        chain.setAlphabet(i % 2);
        chain.setLineCap(10 + i % 80);
        chain.selectSpeed(i % 3 == 0 ? "100" : "87");
        std::this_thread::yield();
    }
    captureThread.join();
    outputThread.join();
    EXPECT_EQ(blocks.load(), 40);
    EXPECT_GT(keyEvents.load(), 0);
}

}  // namespace
}  // namespace twincw::test
