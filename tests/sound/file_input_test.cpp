// An audio file as the receiver's input: whole blocks at 20480 Hz, paced like a sound card,
// the end reported, the monitor handed to another layer.
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/file_input.h"
#include "audio/memory_audio.h"
#include "sound_support.h"

namespace twincw::audio {
namespace {

using namespace std::chrono_literals;
using test::Counter;

constexpr std::size_t kBlockValues = kBlockFrames * kChannels;

class FileInput : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/twincw-file-input-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // 1.05 s: ten whole blocks and half of an eleventh.
        test::writeToneWav(path("tone.wav"), 48000, 1000.0, 600.0, 12000.0, 1.05);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    static FileInputLayer::Options fast() {
        FileInputLayer::Options o;
        o.period = 0ms;
        return o;
    }

    std::string m_dir;
};

struct Collected {
    std::mutex mutex;
    std::vector<std::vector<std::int16_t>> blocks;
    std::set<std::size_t> sizes;
    Counter count;
    std::size_t stopAfter = 0;  // 0: never

    CaptureCallback callback() {
        return [this](Handle, const std::uint8_t* data, std::size_t bytes) {
            std::size_t n = 0;
            {
                std::lock_guard lock(mutex);
                const auto* s = reinterpret_cast<const std::int16_t*>(data);
                blocks.emplace_back(s, s + bytes / 2);
                sizes.insert(bytes);
                n = blocks.size();
            }
            count.add();
            return stopAfter == 0 || n < stopAfter;
        };
    }
};

TEST_F(FileInput, DeliversTheFileInWholeBlocksAt20480HzThenEnds) {
    FileInputLayer layer(path("tone.wav"), nullptr, fast());
    EXPECT_FALSE(layer.inputName(0)) << "nothing is listed before recordInit";
    ASSERT_TRUE(layer.recordInit(0)) << layer.lastErrorText();
    EXPECT_EQ(layer.inputName(0), "tone.wav");
    EXPECT_FALSE(layer.inputName(1));
    EXPECT_TRUE(layer.setInput(0, true));
    EXPECT_FALSE(layer.setInput(1, true));

    Counter ends;
    std::string endText;
    layer.setEndHandler([&](const std::string& text) {
        endText = text;
        ends.add();
    });
    Collected got;
    ASSERT_NE(layer.recordStart(kRate, kChannels, got.callback()), 0u) << layer.lastErrorText();
    ASSERT_TRUE(ends.waitFor(1, 10s));
    layer.stopAll();

    EXPECT_EQ(ends.value(), 1u);
    EXPECT_NE(endText.find("\"tone.wav\""), std::string::npos) << endText;
    EXPECT_TRUE(layer.ended());
    EXPECT_FALSE(layer.captureLost());
    EXPECT_FALSE(layer.capturing());
    ASSERT_EQ(got.blocks.size(), 11u);
    EXPECT_EQ(got.sizes, std::set<std::size_t>{kBlockValues * 2});
    std::vector<std::int16_t> all;
    for (const auto& b : got.blocks) all.insert(all.end(), b.begin(), b.end());
    const auto left = test::channel(all, 0);
    const auto right = test::channel(all, 1);
    EXPECT_NEAR(test::zeroCrossingHz(left, 1024, 20480, kRate), 1000.0, 0.2);
    EXPECT_NEAR(test::zeroCrossingHz(right, 1024, 20480, kRate), 600.0, 0.2);
    // 1.05 s is 21504 frames; the rest of the last block is silence.
    EXPECT_GT(test::peak(left, 21000, 21500), 10000);
    EXPECT_EQ(test::peak(left, 21504 + 2, left.size()), 0);
    EXPECT_EQ(test::peak(right, 21504 + 2, right.size()), 0);
}

TEST_F(FileInput, PacesTheBlocksOnePeriodApart) {
    std::vector<std::chrono::steady_clock::time_point> deadlines;
    FileInputLayer::Options options;
    options.period = 100ms;
    options.waitUntil = [&](std::chrono::steady_clock::time_point t) {
        deadlines.push_back(t);
        return true;
    };
    FileInputLayer layer(path("tone.wav"), nullptr, options);
    ASSERT_TRUE(layer.recordInit(0));
    Counter ends;
    layer.setEndHandler([&](const std::string&) { ends.add(); });
    Collected got;
    ASSERT_NE(layer.recordStart(kRate, kChannels, got.callback()), 0u);
    ASSERT_TRUE(ends.waitFor(1, 10s));
    layer.stopAll();
    ASSERT_EQ(deadlines.size(), 11u);
    for (std::size_t k = 1; k < deadlines.size(); ++k) {
        EXPECT_EQ(deadlines[k] - deadlines[0], k * 100ms) << "block " << k;
    }
}

TEST_F(FileInput, StartsOverWhenLooping) {
    FileInputLayer::Options options = fast();
    options.loop = true;
    FileInputLayer layer(path("tone.wav"), nullptr, options);
    ASSERT_TRUE(layer.recordInit(0));
    Collected got;
    got.stopAfter = 25;
    ASSERT_NE(layer.recordStart(kRate, kChannels, got.callback()), 0u);
    ASSERT_TRUE(got.count.waitFor(25, 10s));
    layer.stopAll();
    EXPECT_EQ(got.blocks.size(), 25u) << "a callback that says no stops the capture";
    EXPECT_FALSE(layer.ended());
    for (std::size_t k = 0; k < 11; ++k) EXPECT_EQ(got.blocks[k], got.blocks[k + 11]) << "block " << k;
}

struct BadFile {
    const char* name;
    const char* content;  // nullptr: the file does not exist
    Error error;
};
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class FileInputRefuses : public FileInput, public ::testing::WithParamInterface<BadFile> {};

TEST_P(FileInputRefuses, AFileThatCannotBeReadWithItsNameAndReason) {
    const auto& c = GetParam();
    if (c.content != nullptr) std::ofstream(path(c.name)) << c.content;
    FileInputLayer layer(path(c.name), nullptr, fast());
    EXPECT_FALSE(layer.recordInit(0));
    EXPECT_EQ(layer.lastError(), c.error);
    EXPECT_NE(layer.lastErrorText().find(c.name), std::string::npos) << layer.lastErrorText();
    EXPECT_FALSE(layer.inputName(0));
    Collected got;
    EXPECT_EQ(layer.recordStart(kRate, kChannels, got.callback()), 0u);
    layer.stopAll();
    EXPECT_EQ(got.count.value(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, FileInputRefuses,
                         ::testing::Values(BadFile{"missing.wav", nullptr, Error::NoDevice},
                                           BadFile{"notes.wav", "not a sound file at all\n", Error::Format}),
                         [](const auto& p) { return std::string(p.param.error == Error::NoDevice ? "Missing" : "NotAudio"); });

TEST_F(FileInput, StopAllEndsAPacedCaptureAndNoCallbackFollows) {
    FileInputLayer layer(path("tone.wav"), nullptr);  // real pace: 100 ms a block
    ASSERT_TRUE(layer.recordInit(0));
    Collected got;
    const Handle h = layer.recordStart(kRate, kChannels, got.callback());
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(got.count.waitFor(1, 10s));
    layer.stopAll();
    const std::size_t n = got.count.value();
    EXPECT_LT(n, 11u);
    EXPECT_FALSE(layer.capturing());
    std::array<float, kSpectrumBins> m{};
    EXPECT_FALSE(layer.spectrum(h, m));
    layer.stopAll();
    EXPECT_EQ(got.count.value(), n);
}

TEST_F(FileInput, TheSpectrumIsTheCapturedOne) {
    FileInputLayer layer(path("tone.wav"), nullptr, fast());
    ASSERT_TRUE(layer.recordInit(0));
    std::atomic<float> bin50{0.0f};  // 500 Hz: between the two tones
    std::atomic<float> bin100{0.0f};
    std::atomic<bool> wrongHandle{false};
    Counter blocks;
    ASSERT_NE(layer.recordStart(kRate, kChannels,
                                [&](Handle h, const std::uint8_t*, std::size_t) {
                                    std::array<float, kSpectrumBins> m{};
                                    if (layer.spectrum(h + 1, m)) wrongHandle = true;
                                    if (blocks.value() == 2 && layer.spectrum(h, m)) {
                                        bin50 = m[50];
                                        bin100 = m[100];
                                    }
                                    blocks.add();
                                    return blocks.value() < 4;
                                }),
              0u);
    ASSERT_TRUE(blocks.waitFor(4, 10s));
    layer.stopAll();
    EXPECT_FALSE(wrongHandle);
    // Left and right are averaged: the 1000 Hz tone is on the left only.
    EXPECT_NEAR(bin100.load(), 0.5f * 12000.0f / 32768.0f, 0.02f);
    EXPECT_LT(bin50.load(), 0.01f);
}

TEST_F(FileInput, TheMonitorGoesToTheOutputLayer) {
    MemoryAudio output;
    FileInputLayer layer(path("tone.wav"), &output, fast());
    ASSERT_TRUE(layer.init(1, kRate));
    ASSERT_TRUE(layer.start());
    const Handle stream = layer.createStream(kRate, kChannels, [](Handle, std::uint8_t* b, std::size_t n) {
        std::fill(b, b + n, std::uint8_t{0x11});
        return n;
    });
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(layer.play(stream, true));
    std::vector<std::int16_t> pulled(8, 0);
    output.pull(pulled);
    EXPECT_EQ(pulled[0], 0x1111);
    EXPECT_FALSE(layer.play(stream + 7, true));
    EXPECT_EQ(layer.lastError(), Error::BadHandle) << "the output layer's error is passed on";

    FileInputLayer silent(path("tone.wav"), nullptr, fast());
    EXPECT_TRUE(silent.init(1, kRate));
    EXPECT_EQ(silent.createStream(kRate, kChannels, [](Handle, std::uint8_t*, std::size_t n) { return n; }), 0u);
    EXPECT_EQ(silent.lastError(), Error::NoDevice);
    EXPECT_NE(silent.lastErrorText().find("monitor"), std::string::npos);
}

}  // namespace
}  // namespace twincw::audio
