// The SDR source's capture side against a scripted device stream: samples in order, the ring's
// and the device's losses counted, a device that goes away ending the source with one line.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/frame_source.h"
#include "sdr/sdr_source.h"

namespace twincw::sdr {
namespace {

using namespace std::chrono_literals;
using Status = DeviceStream::Status;

// Plays a script of results, one per read; samples are numbered on (the real part) so that
// order and losses can be seen. After the script: timeouts, or `after` for ever.
class ScriptedStream final : public DeviceStream {
public:
    struct Step {
        Status status;
        std::size_t count = 0;
        const char* text = "";
        bool throws = false;
    };
    ScriptedStream(std::vector<Step> steps, Status after = Status::Timeout)
        : m_steps(steps.begin(), steps.end()), m_after(after) {}

    double rate() const override { return 48000; }
    Result read(std::span<iq::Sample> out, std::chrono::microseconds timeout) override {
        if (m_steps.empty() && m_after == Status::Samples) {
            for (auto& sample : out) sample = {static_cast<float>(m_next++), -1.0f};
            return {Status::Samples, out.size(), {}};
        }
        if (m_steps.empty()) {
            std::this_thread::sleep_for(std::min<std::chrono::microseconds>(timeout, 5ms));
            m_done.store(true);
            return {m_after, 0, "still failing"};
        }
        const Step step = m_steps.front();
        m_steps.pop_front();
        if (step.throws) throw std::runtime_error(step.text);
        const std::size_t n = step.status == Status::Samples ? std::min(step.count, out.size()) : 0;
        for (std::size_t i = 0; i < n; ++i) out[i] = {static_cast<float>(m_next++), -1.0f};
        return {step.status, n, step.text};
    }
    // True once the script has been played.
    bool done() const { return m_done.load(); }

private:
    std::deque<Step> m_steps;
    Status m_after;
    float m_next = 0;
    std::atomic<bool> m_done{false};
};

std::vector<iq::Sample> readAll(SdrSource& source, std::size_t want) {
    std::vector<iq::Sample> got;
    std::vector<iq::Sample> buffer(1000);
    while (got.size() < want) {
        const std::size_t n = source.read(buffer);
        if (n == 0) break;
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return got;
}

void expectNumberedFrom(const std::vector<iq::Sample>& samples, float first) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i].real(), first + static_cast<float>(i)) << "sample " << i;
        ASSERT_EQ(samples[i].imag(), -1.0f);
    }
}

SourceOptions small(std::size_t block = 256) {
    SourceOptions o;
    o.blockSamples = block;
    o.silenceLimit = 300ms;
    o.startLimit = 300ms;
    return o;
}

TEST(SdrSource, GivesTheSamplesInOrderAcrossBlocksAndReads) {
    std::vector<ScriptedStream::Step> steps;
    for (int i = 0; i < 40; ++i) steps.push_back({i % 3 == 0 ? Status::Timeout : Status::Samples, 1 + (37u * i) % 256});
    std::size_t total = 0;
    for (const auto& s : steps)
        if (s.status == Status::Samples) total += s.count;
    SdrSource source(std::make_unique<ScriptedStream>(steps), "fake", small());
    EXPECT_EQ(source.rate(), 48000);
    const auto got = readAll(source, total);
    ASSERT_EQ(got.size(), total);
    expectNumberedFrom(got, 0);
    EXPECT_EQ(source.dropped(), 0u);
}

TEST(SdrSource, CountsWhatTheRingHadNoRoomForAndKeepsTheFirst) {
    // The ring holds 4 blocks (its least); the reader comes only after 10 blocks were read.
    SourceOptions options = small(1024);
    options.ringSeconds = 0;
    auto stream = std::make_unique<ScriptedStream>(std::vector<ScriptedStream::Step>(10, {Status::Samples, 1024}));
    const ScriptedStream& script = *stream;
    SdrSource source(std::move(stream), "fake", options);
    while (!script.done()) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(source.dropped(), 6u * 1024);
    const auto got = readAll(source, 4 * 1024);
    ASSERT_EQ(got.size(), 4u * 1024);
    expectNumberedFrom(got, 0);
}

TEST(SdrSource, CountsEachOverflowOfTheDeviceAsABlock) {
    SdrSource source(std::make_unique<ScriptedStream>(std::vector<ScriptedStream::Step>{
                         {Status::Samples, 50}, {Status::Overflow}, {Status::Samples, 50}, {Status::Overflow}}),
                     "fake", small(256));
    ASSERT_EQ(readAll(source, 100).size(), 100u);
    while (source.overflows() < 2) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(source.dropped(), 2u * 256);
}

struct LossCase {
    const char* name;
    std::vector<ScriptedStream::Step> steps;
    Status after;
    const char* says;  // part of the line after the device's name
    bool flood = false;  // samples keep coming until the end
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class SdrLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(SdrLoss, EndsWithOneLineAfterTheSamplesBeforeIt) {
    const auto& c = GetParam();
    std::vector<ScriptedStream::Step> steps{{Status::Samples, 200}, {Status::Samples, 100}};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    SdrSource source(std::make_unique<ScriptedStream>(steps, c.after), "rtlsdr SDR: dongle", small());
    std::vector<iq::Sample> buffer(1000);
    std::size_t got = 0;
    try {
        while (true) got += source.read(buffer);
        FAIL() << "no end";
    } catch (const audio::InputError& e) {
        const std::string text = e.what();
        if (c.flood)
            EXPECT_GE(got, 300u);
        else
            EXPECT_EQ(got, 300u);
        EXPECT_NE(text.find("\"rtlsdr SDR: dongle\""), std::string::npos) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
    // It stays ended.
    EXPECT_THROW(source.read(buffer), audio::InputError);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SdrLoss,
    ::testing::Values(
        LossCase{"StreamLost", {{Status::Lost, 0, "device unplugged"}}, Status::Timeout, "was lost: device unplugged"},
        LossCase{"ReadThrows", {{Status::Samples, 0, "usb gone", true}}, Status::Timeout, "was lost: usb gone"},
        LossCase{"SilentTooLong", {}, Status::Timeout, "sent no samples for 0.3 s"},
        LossCase{"FailingTooLong", {}, Status::Error, "sent no samples for 0.3 s (still failing)"},
        LossCase{"FloodingFasterThanItsRate", {}, Status::Samples, "came far faster than its rate", true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(SdrSource, ABurstFromTheDevicesBuffersIsNoFlood) {
    // 1.5 s of samples at once, as a device hands over what its buffers held after a stall.
    const std::size_t burst = 72000;
    SdrSource source(
        std::make_unique<ScriptedStream>(std::vector<ScriptedStream::Step>(burst / 250, {Status::Samples, 250})),
        "fake", small());
    std::vector<iq::Sample> buffer(1000);
    std::size_t got = 0;
    try {
        while (true) got += source.read(buffer);
    } catch (const audio::InputError& e) {
        EXPECT_NE(std::string(e.what()).find("sent no samples"), std::string::npos) << e.what();
    }
    EXPECT_EQ(got, burst);
    EXPECT_EQ(source.dropped(), 0u);
}

TEST(SdrSource, StopEndsAWaitingRead) {
    // A device that keeps timing out just inside the limit never ends the source by itself.
    SourceOptions options = small();
    options.silenceLimit = 60s;
    SdrSource source(std::make_unique<ScriptedStream>(std::vector<ScriptedStream::Step>{{Status::Samples, 10}}), "fake",
                     options);
    std::vector<iq::Sample> buffer(100);
    EXPECT_EQ(source.read(buffer), 10u);
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        source.stop();
    });
    EXPECT_EQ(source.read(buffer), 0u);
    stopper.join();
}

}  // namespace
}  // namespace twincw::sdr
