// The detector with its real threads: blocks from a capture thread, settings from this
// thread, the monitor pulled from an output thread, all at once. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/memory_audio.h"
#include "detector/tone_detector.h"
#include "support/signal.h"

namespace twincw::test {
namespace {

TEST(DetectorThreads, CaptureSettingsAndMonitorRunConcurrently) {
    audio::MemoryAudio audio;
    auto detector = std::make_unique<detector::ToneDetector>(audio);
    detector::StripImage strip;
    std::atomic<int> keyEvents{0};
    std::atomic<int> blocks{0};
    ASSERT_TRUE(audio.recordInit(0));
    const audio::Handle capture = audio.recordStart(20480, 2, [&](audio::Handle, const std::uint8_t* d, std::size_t n) {
        detector->doSamples(TData(ByteStream{d, n, 0}));
        return true;
    });
    detector->captureChannel.bind([&] { return static_cast<std::int32_t>(capture); });
    detector->outputRate.bind([] { return 20480; });
    detector->stripWindow.bind([&] { return static_cast<detector::StripSurface*>(&strip); });
    detector->onRedKey.bind([&](std::int32_t) { keyEvents.fetch_add(1); });
    detector->onPeak.bind([&](std::int32_t) { blocks.fetch_add(1); });
    detector->doInit();
    ASSERT_TRUE(audio.play(static_cast<audio::Handle>(detector->monitorStream()), true));

    const Frames keyed = concat({tone(20480.0 / 12.0, 9000, 4096), silence(4096)});
    std::atomic<bool> stop{false};
    std::thread captureThread([&] {
        for (int i = 0; i < 40; ++i) {
            const std::size_t at = static_cast<std::size_t>(i % 4) * 2048 * 2;
            audio.deliver(std::span<const std::int16_t>(keyed.data() + at, 2048 * 2));
        }
        stop = true;
    });
    std::thread outputThread([&] {
        std::vector<std::int16_t> buffer(1024 * 2);
        while (!stop) audio.pull(buffer);
    });
    for (int i = 0; !stop; ++i) {  // the operator turns knobs meanwhile
        detector->doRedThreshold(100 + i % 700);
        detector->doBluePeriods(5 + i % 96);
        detector->doBlueFrequency(i % 256);
        detector->doScale(1 + i % 100);
        detector->doRedTone(400 + i % 800);
        detector->doRedVolume(i % 16000);
        detector->doSwapSide(i % 2);
        std::this_thread::yield();
    }
    captureThread.join();
    outputThread.join();
    audio.stopAll();
    EXPECT_EQ(blocks.load(), 40);
    EXPECT_GT(keyEvents.load(), 0);
    // After stopAll nothing reaches the detector any more.
    EXPECT_FALSE(audio.deliver(std::span<const std::int16_t>(keyed.data(), 4)));
}

}  // namespace
}  // namespace twincw::test
