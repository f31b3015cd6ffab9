#pragma once
// Temporary folder and file makers for the audio file tests.
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace twincw::audio::testing {

class AudioFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "twincw-audiofile-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    std::string writeBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const std::string p = path(name);
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

    // A 16-bit file written by libsndfile from 16-bit values (exact).
    std::string writeShorts(const std::string& name, int rate, int channels,
                            const std::vector<std::int16_t>& interleaved) const {
        const std::string p = path(name);
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(p.c_str(), SFM_WRITE, &info);
        if (!file) throw std::runtime_error(std::string("cannot write test file: ") + sf_strerror(nullptr));
        sf_writef_short(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels);
        sf_close(file);
        return p;
    }

    // A file written by libsndfile: `channels` interleaved float values per frame.
    std::string writeSound(const std::string& name, int rate, int channels, int format,
                           const std::vector<float>& interleaved) const {
        const std::string p = path(name);
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* file = sf_open(p.c_str(), SFM_WRITE, &info);
        if (!file) throw std::runtime_error(std::string("cannot write test file: ") + sf_strerror(nullptr));
        sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels);
        sf_close(file);
        return p;
    }

private:
    std::filesystem::path m_dir;
};

// Tones of the given frequencies, one per channel, amplitude `a`, `frames` long.
inline std::vector<float> tones(int rate, std::vector<double> hz, std::size_t frames, double a = 0.5) {
    std::vector<float> out(frames * hz.size());
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < hz.size(); ++c)
            out[f * hz.size() + c] =
                static_cast<float>(a * std::sin(2.0 * std::numbers::pi * hz[c] * static_cast<double>(f) / rate));
    return out;
}

// The 44-byte header of a canonical PCM WAV file.
// `formatTag` 1 is integer PCM.
inline std::vector<std::uint8_t> wavHeader(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                                           std::uint32_t dataBytes, std::uint16_t formatTag = 1) {
    std::vector<std::uint8_t> h;
    h.reserve(44);
    auto text = [&](const char* s) {
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(s[i]));
    };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        for (int i = 0; i < 2; ++i) h.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    text("RIFF");
    u32(36 + dataBytes);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(formatTag);
    u16(channels);
    u32(rate);
    u32(rate * blockAlign);
    u16(blockAlign);
    u16(bits);
    text("data");
    u32(dataBytes);
    return h;
}

}  // namespace twincw::audio::testing
