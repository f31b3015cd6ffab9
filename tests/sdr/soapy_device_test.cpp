// A real SDR device through SoapySDR: the audio module reading the private PulseAudio daemon's
// monitor of twincw_in as a sound-card SDR (I left, Q right). A complex tone played into the
// sink comes out at its frequency, on the right side of the centre; killing the daemon ends the
// source with one line. Only the audio module is loaded, so no other module probes the machine.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/frame_source.h"
#include "audio/wav_writer.h"
#include "sdr/sdr_source.h"
#include "sdr/soapy_device.h"
#include "sdr_support.h"
#include "sound_support.h"

namespace twincw::sdr {
namespace {

namespace fs = std::filesystem;
using test::AudioModuleOnly;
using test::Child;
using test::PulseSandbox;

// A complex tone at `hz` (negative: below the centre) as I/Q in a 16-bit stereo WAV.
void writeIqTone(const fs::path& path, int rate, double hz, double seconds) {
    audio::WavWriter wav(path.string(), rate);
    std::vector<std::int16_t> frames;
    const auto count = static_cast<std::size_t>(seconds * rate);
    for (std::size_t i = 0; i < count; ++i) {
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        frames.push_back(static_cast<std::int16_t>(std::lround(10000 * std::cos(phase))));
        frames.push_back(static_cast<std::int16_t>(std::lround(10000 * std::sin(phase))));
    }
    wav.write(frames);
    wav.close();
}

// The frequency of the strongest complex tone in `samples`, from the mean phase step.
double toneHz(const std::vector<iq::Sample>& samples, double rate) {
    std::complex<double> sum = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        sum += std::complex<double>(samples[i]) * std::conj(std::complex<double>(samples[i - 1]));
    return std::arg(sum) * rate / (2 * std::numbers::pi);
}

TEST(SoapyAudioDevice, ReadsIqAtItsFrequencyAndEndsWhenTheServerGoes) {
    if (!AudioModuleOnly::there()) GTEST_SKIP() << "SoapySDR's audio module is not installed";
    PulseSandbox sandbox({"twincw_in:48000:2"});
    TWINCW_REQUIRE_PULSE(sandbox);
    const AudioModuleOnly modules;

    const auto devices = listDevices();
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [](const DeviceInfo& d) { return d.name.find("twincw_in") != std::string::npos; });
    ASSERT_NE(found, devices.end()) << devices.size() << " devices, none on twincw_in";
    EXPECT_EQ(found->name.rfind("audio SDR: ", 0), 0u) << found->name;

    // A rate the card does not take is refused with the rates it does.
    try {
        DeviceSettings odd;
        odd.rate = 12345.0;
        openDevice(*found, odd);
        ADD_FAILURE() << "12345 Hz was taken";
    } catch (const SdrError& e) {
        EXPECT_NE(std::string(e.what()).find("does not take the rate 12345 Hz"), std::string::npos) << e.what();
    }

    // Played first: an idle null sink is suspended, and its monitor gives nothing.
    const fs::path wav = modules.dir() / "tone.wav";
    writeIqTone(wav, 48000, -5000, 3.0);
    Child player({"paplay", "-d", "twincw_in", wav.string()});
    ASSERT_TRUE(player.started());
    DeviceSettings settings;
    settings.rate = 48000.0;
    settings.centerHz = 14040e3;
    SdrSource source(openDevice(*found, settings), found->name);
    EXPECT_EQ(source.rate(), 48000);

    // Waits for the tone (the stream gives silence before it), then measures a quarter second.
    std::vector<iq::Sample> buffer(4096), tone;
    for (int reads = 0; reads < 2000 && tone.size() < 12000; ++reads) {
        const std::size_t n = source.read(buffer);
        for (std::size_t i = 0; i < n; ++i)
            if (std::abs(buffer[i]) > 0.1f || !tone.empty()) tone.push_back(buffer[i]);
    }
    ASSERT_GE(tone.size(), 12000u) << "the tone never came";
    tone.erase(tone.begin(), tone.begin() + 2000);  // past its onset
    EXPECT_NEAR(toneHz(tone, 48000), -5000, 5);
    EXPECT_NEAR(std::abs(tone[5000]), 10000.0 / 32768, 0.05);
    EXPECT_EQ(player.wait(), 0);

    ASSERT_TRUE(sandbox.signal(SIGKILL));
    try {
        for (int reads = 0; reads < 100000; ++reads) source.read(buffer);
        FAIL() << "reading went on after the server was killed";
    } catch (const audio::InputError& e) {
        EXPECT_NE(std::string(e.what()).find(found->name), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace twincw::sdr
