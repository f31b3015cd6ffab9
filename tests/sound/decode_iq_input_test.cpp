// twincw-decode --skim --iq on a sound input that carries I/Q, against a private sound server: a
// generated I/Q band played into a stereo sink is skimmed from the sink's monitor at the sink's
// own rate with absolute frequencies, a mirrored spectrum, the combinations it refuses, and the
// server going away under it.
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/wav_writer.h"
#include "signal/cw_synth.h"
#include "sound_support.h"
#include "support/live_process.h"
#include "support/run_process.h"

namespace twincw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The sink's monitor as the sound server lists it (at the sink's rate), and as the sound card's
// ALSA device that reaches the server.
constexpr const char* kServerMonitor = "Monitor of twincw_in";
constexpr const char* kMonitor = "twincw_in_monitor";

fs::path tempDir() {
    const fs::path dir = fs::path(TWINCW_TEST_TMP) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
    return dir;
}

// One station 14.7 kHz below the centre (14025.3 kHz on a receiver tuned to 14040), as a
// two-channel I/Q WAV file at `rate`.
fs::path writeBand(const fs::path& file, int rate, double tailSeconds) {
    signal::SynthConfig config;
    signal::Station station;
    station.text = "CQ DE DL1ABC DL1ABC K";
    station.frequencyHz = -14700;
    station.dotSeconds = signal::dotSecondsFromWpm(26);
    station.amplitude = 0.05;
    config.stations.push_back(station);
    config.snrDb = 10;
    config.sampleRate = rate;
    config.iq = true;
    config.seed = 3;
    config.leadSeconds = 1.0;
    config.tailSeconds = tailSeconds;
    audio::WavWriter writer(file.string(), rate);
    writer.write(signal::CwSynth(config).renderAll());
    writer.close();
    return file;
}

std::vector<std::string> decodeArgs(const std::vector<std::string>& args) {
    std::vector<std::string> all = {TWINCW_DECODE};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// The number --list-inputs gives the input called exactly `name`, or "" when it is not listed.
std::string inputNumber(const std::string& name) {
    const auto r = runProcess(decodeArgs({"--list-inputs"}));
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (const auto gap = line.find("  "); gap != std::string::npos && line.substr(gap + 2) == name)
            return line.substr(0, gap);
    return {};
}

struct LiveCase {
    const char* name;
    const char* input;
    const char* sink;  // the stereo sink played into, as pulse-env.sh takes it
    int rate;
    std::vector<std::string> args;
    const char* expected;  // the spot's frequency and call
};
void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

class DecodeIqInput : public ::testing::TestWithParam<LiveCase> {};

// The band is skimmed at the sink's own rate while it plays; Ctrl+C then ends the skimmer.
TEST_P(DecodeIqInput, SpotsWhatIsPlayedAtItsFrequency) {
    const auto& c = GetParam();
    PulseSandbox sandbox({c.sink, "twincw_out:48000"});
    TWINCW_REQUIRE_PULSE(sandbox);
    const fs::path wav = writeBand(tempDir() / "band.wav", c.rate, 3.0);
    const std::string input = inputNumber(c.input);
    ASSERT_FALSE(input.empty()) << c.input << " is not listed";
    std::vector<std::string> args = {"--skim", "--iq", "--input", input, "--center-khz", "14040"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    LiveProcess decoder(decodeArgs(args), false);
    const std::string listening =
        "listening to \"" + std::string(c.input) + "\" as I/Q at " + std::to_string(c.rate) + " samples/s";
    ASSERT_TRUE(decoder.waitForErrors(listening, 30.0)) << decoder.errors();
    Child player({"paplay", "-d", "twincw_in", wav.string()});
    ASSERT_TRUE(player.started());
    EXPECT_EQ(player.wait(), 0);
    EXPECT_TRUE(decoder.waitForOutput(c.expected, 30.0)) << "not spotted while running:\n"
                                                         << decoder.output() << decoder.errors();
    decoder.signal(SIGINT);
    const auto status = decoder.wait(30.0);
    ASSERT_TRUE(status) << "still running after Ctrl+C";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << "status " << *status << decoder.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Rates, DecodeIqInput,
    ::testing::Values(
        LiveCase{"OwnRate48k", kServerMonitor, "twincw_in:48000:2", 48000, {}, "14025.3  DL1ABC"},
        LiveCase{"OwnRate96k", kServerMonitor, "twincw_in:96000:2", 96000, {}, "14025.3  DL1ABC"},
        // Q left: the spectrum is mirrored about the centre.
        LiveCase{"Swapped", kServerMonitor, "twincw_in:48000:2", 48000, {"--swap-iq"}, "14054.7  DL1ABC"},
        // A sound card's device recorded at the rate asked for (the server converts the sink's 48 kHz).
        LiveCase{"CardAtRateAskedFor", kMonitor, "twincw_in:48000:2", 96000, {"--rate", "96000"}, "14025.3  DL1ABC"}),
    [](const auto& p) { return std::string(p.param.name); });

struct Refused {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* expected;  // in the one-line error
};
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class DecodeIqInputRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(DecodeIqInputRefused, WithOneLine) {
    const auto& c = GetParam();
    PulseSandbox sandbox({"twincw_in:48000:2", "twincw_mono:48000:1"});
    TWINCW_REQUIRE_PULSE(sandbox);
    std::vector<std::string> args = {"--skim", "--iq"};
    for (const std::string& arg : c.args)  // the server's sources by their numbers
        args.push_back(arg.starts_with("Monitor of ") ? inputNumber(arg) : arg);
    const auto r = runProcess(decodeArgs(args));
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Combinations, DecodeIqInputRefused,
    ::testing::Values(
        Refused{"NoCentre", {"--input", kMonitor}, 2, "--center-khz"},
        Refused{"RawFormat",
                {"--input", kMonitor, "--center-khz", "14040", "--iq-format", "s16", "--rate", "48000"},
                2,
                "--iq-format"},
        Refused{"FileAsWell", {"--input", kMonitor, "--center-khz", "14040", "band.wav"}, 2, "excludes"},
        Refused{"Gain", {"--input", kMonitor, "--center-khz", "14040", "--gain", "20"}, 2, "--gain"},
        Refused{"RateOutOfRange", {"--input", kMonitor, "--center-khz", "14040", "--rate", "1000"}, 2, "--rate"},
        // One channel carries no I/Q.
        Refused{"Mono", {"--input", "Monitor of twincw_mono", "--center-khz", "14040"}, 1, "two"},
        Refused{"Unknown", {"--input", "no_such_input", "--center-khz", "14040"}, 1, "no_such_input"}),
    [](const auto& p) { return std::string(p.param.name); });

// The sound server dies while the band plays: the skimmer ends with one line telling of the
// loss and status 1.
TEST(DecodeIqInputLost, ServerKilledEndsWithOneLine) {
    PulseSandbox sandbox({"twincw_in:48000:2", "twincw_out:48000"});
    TWINCW_REQUIRE_PULSE(sandbox);
    const fs::path wav = writeBand(tempDir() / "band.wav", 48000, 0.0);
    LiveProcess decoder(decodeArgs({"--skim", "--iq", "--input", kMonitor, "--center-khz", "14040"}), false);
    ASSERT_TRUE(decoder.waitForErrors("listening to", 30.0)) << decoder.errors();
    Child player({"paplay", "-d", "twincw_in", wav.string()});
    ASSERT_TRUE(player.started());
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(sandbox.signal(SIGKILL));

    const auto status = decoder.wait(30.0);
    ASSERT_TRUE(status) << "still running after its input went away";
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    std::string err = decoder.errors();
    for (const char* before : {"listening to", "skimming"}) {
        ASSERT_EQ(err.find("twincw-decode: " + std::string(before)), 0U) << err;
        err = err.substr(err.find('\n') + 1);
    }
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "more than one line: " << err;
    EXPECT_NE(err.find("\"twincw_in_monitor\" was lost"), std::string::npos) << err;
}

}  // namespace
}  // namespace twincw::test
