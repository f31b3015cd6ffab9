// twincw-decode on an SDR: SoapySDR's audio module reading the private PulseAudio daemon's
// monitor of twincw_in as I/Q. Listed after the sound inputs; a calling station played into the
// sink is skimmed and spotted at its absolute frequency; the daemon killed ends the decoder
// with one line and status 1; the options an SDR needs, and those only an SDR takes, are
// checked.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/wav_writer.h"
#include "sdr_support.h"
#include "signal/cw_synth.h"
#include "sound_support.h"
#include "support/live_process.h"
#include "support/run_process.h"

namespace twincw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSdr = "audio SDR: Monitor of twincw_in";

std::vector<std::string> decodeArgs(const std::vector<std::string>& args) {
    std::vector<std::string> all = {TWINCW_DECODE};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

std::map<std::string, int> listed(const std::string& out) {
    std::map<std::string, int> inputs;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (const auto gap = line.find("  "); gap != std::string::npos)
            inputs[line.substr(gap + 2)] = std::stoi(line.substr(0, gap));
    return inputs;
}

// A station calling CQ at 14025.3 kHz, in I/Q around 14040 kHz at 48 kHz.
fs::path writeBand(const fs::path& file) {
    signal::SynthConfig config;
    config.iq = true;
    config.sampleRate = 48000;
    config.snrDb = 15;
    config.leadSeconds = 5.0;  // the decoder looks for devices and starts meanwhile
    signal::Station station;
    station.text = "CQ DE DL1ABC DL1ABC K";
    station.frequencyHz = -14700;
    station.dotSeconds = signal::dotSecondsFromWpm(24);
    station.amplitude = 0.1;
    config.stations.push_back(station);
    audio::WavWriter writer(file.string(), config.sampleRate);
    writer.write(signal::CwSynth(config).renderAll());
    writer.close();
    return file;
}

class SdrDecode : public ::testing::Test {
protected:
    void SetUp() override {
        // Under LeakSanitizer the decoder would end with a list of the suppressions it used
        // (leaks inside the sound libraries): not a line of the program's.
        const char* lsan = std::getenv("LSAN_OPTIONS");
        ::setenv("LSAN_OPTIONS", (std::string(lsan != nullptr ? lsan : "") + ":print_suppressions=0").c_str(), 1);
        if (!AudioModuleOnly::there()) GTEST_SKIP() << "SoapySDR's audio module is not installed";
        TWINCW_REQUIRE_PULSE(sandbox);
        const ProcessResult r = runProcess(decodeArgs({"--list-inputs"}));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        inputs = listed(r.out);
        ASSERT_TRUE(inputs.contains(kSdr)) << r.out;
        sdrNumber = std::to_string(inputs.at(kSdr));
    }
    PulseSandbox sandbox{{"twincw_in:48000:2"}};
    AudioModuleOnly modules;
    std::map<std::string, int> inputs;
    std::string sdrNumber;
};

TEST_F(SdrDecode, IsListedAfterTheSoundInputs) {
    std::vector<int> sound, sdr;
    for (const auto& [name, number] : inputs)
        (name.find(" SDR: ") != std::string::npos ? sdr : sound).push_back(number);
    ASSERT_FALSE(sound.empty());
    EXPECT_GT(*std::min_element(sdr.begin(), sdr.end()), *std::max_element(sound.begin(), sound.end()));
    std::vector<int> all;
    for (const auto& [name, number] : inputs) all.push_back(number);
    std::sort(all.begin(), all.end());
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], static_cast<int>(i + 1));
}

TEST_F(SdrDecode, SpotsAtTheAbsoluteFrequencyAndEndsWithOneLineWhenLost) {
    const fs::path wav = writeBand(modules.dir() / "band.wav");
    // Played first: an idle null sink is suspended, and its monitor gives nothing.
    Child player({"paplay", "-d", "twincw_in", wav.string()});
    ASSERT_TRUE(player.started());
    LiveProcess decoder(
        decodeArgs({"--skim", "--input", sdrNumber, "--center-khz", "14040", "--rate", "48000", "--start", "1200"}),
        false);
    EXPECT_TRUE(decoder.waitForOutput("DX de TWINCW-#:  14025.3  DL1ABC", 60.0))
        << decoder.output() << decoder.errors();
    EXPECT_NE(decoder.output().find("14025.3 kHz"), std::string::npos) << decoder.output();
    EXPECT_EQ(player.wait(), 0);

    ASSERT_TRUE(sandbox.signal(SIGKILL));
    const auto status = decoder.wait(30.0);
    ASSERT_TRUE(status) << "still running after the SDR went away";
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    // After "listening to" and "skimming": one line, naming the device (a count of samples the
    // device lost on the way out may come before it).
    std::string err = decoder.errors();
    err = err.substr(err.find("channels,"));
    err = err.substr(err.find('\n') + 1);
    while (err.find("dropped in all") != std::string::npos && err.find("dropped in all") < err.find('\n'))
        err = err.substr(err.find('\n') + 1);
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "more than one line: " << decoder.errors();
    EXPECT_EQ(err.rfind(std::string("twincw-decode: the SDR \"") + kSdr + "\" was lost", 0), 0u) << err;
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;  // "SDR" stands for the SDR's number
    const char* says;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class SdrRefused : public SdrDecode, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SdrRefused, WithOneLineAndStatus2) {
    std::vector<std::string> args = GetParam().args;
    for (auto& a : args)
        if (a == "SDR") a = sdrNumber;
    const ProcessResult r = runProcess(decodeArgs(args));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, SdrRefused,
    ::testing::Values(RefusedCase{"NoSkim", {"--input", "SDR", "--center-khz", "14040"}, "give --skim"},
                      RefusedCase{"NoCentre", {"--skim", "--input", "SDR"}, "needs --center-khz"},
                      RefusedCase{
                          "GainForASoundInput", {"--skim", "--input", "1", "--gain", "10"}, "--gain needs an SDR"},
                      RefusedCase{"CentreForASoundInput",
                                  {"--skim", "--input", "1", "--center-khz", "14040"},
                                  "--center-khz needs --iq or an SDR"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace twincw::test
