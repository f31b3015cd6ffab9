// twincw's wide band command line: what it refuses, with one line and its status, before any
// window opens.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/wav_writer.h"
#include "support/run_process.h"

namespace twincw::test {
namespace {

namespace fs = std::filesystem;

// Runs the twincw program as a child process with command lines it must turn down, and checks its
// exit status and what it writes to stderr. Each row of the table at the bottom holds arguments
// with placeholders for input files; the test body creates those files in a folder of its own,
// puts their paths in, runs the program and deletes the folder. Status 2 goes with a bad command
// line, status 1 with an input that cannot be read.
struct Refused {
    const char* name;
    std::vector<std::string> args;  // "IQ" stands for an I/Q recording, "MONO" for a one-channel one
    int status;
    const char* says;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Refused.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class WideBandCli : public ::testing::TestWithParam<Refused> {};

TEST_P(WideBandCli, RefusesWithOneLine) {
    // Each case its own folder: ctest runs them side by side.
    const fs::path dir = fs::temp_directory_path() / ("twincw-wide-cli-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path iq = dir / "iq.wav";
    {
        audio::WavWriter wav(iq.string(), 48000);
        const std::vector<std::int16_t> frames(2 * 4800, 0);
        wav.write(frames);
        // Closed before the program starts, so that it finds a complete file.
        wav.close();
    }
    // The file's name matters: the NotAudio case looks for it in the message.
    const fs::path mono = dir / "mono.raw";  // not audio at all
    { std::ofstream(mono) << "no audio"; }

    std::vector<std::string> argv{TWINCW_WINDOW};
    for (const std::string& a : GetParam().args)
        argv.push_back(a == "IQ" ? iq.string() : a == "MONO" ? mono.string() : a);
    const ProcessResult r = runProcess(argv);
    EXPECT_EQ(r.exitCode, GetParam().status) << r.err;
    EXPECT_EQ(r.err.rfind("twincw: ", 0), 0u) << r.err;
    // The first newline is also the last character. Empty output would pass here, since npos
    // equals size_t 0 - 1, but the prefix check above fails on it.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    // Reached after a failed check too, because the checks above are EXPECT and not ASSERT.
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WideBandCli,
    ::testing::Values(Refused{"NoCentre", {"--iq", "IQ"}, 2, "--center-khz"},
                      Refused{"BadCentre", {"--iq", "IQ", "--center-khz", "14 MHz"}, 2, "--center-khz: '14 MHz'"},
                      Refused{"BothInputs", {"--iq", "IQ", "--input", "1", "--center-khz", "14040"}, 2, "one of them"},
                      Refused{"RateForARecording",
                              {"--iq", "IQ", "--center-khz", "14040", "--rate", "96000"},
                              2,
                              "--rate and --gain are for an SDR"},
                      Refused{"Unknown", {"--iq", "IQ", "--center-khz", "14040", "--loud"}, 2, "unexpected '--loud'"},
                      Refused{"NotAudio", {"--iq", "MONO", "--center-khz", "14040"}, 1, "mono.raw"},
                      Refused{"NoSpotsPort",
                              {"--iq", "IQ", "--center-khz", "14040", "--spots-port"},
                              2,
                              "--spots-port needs a TCP port number"},
                      Refused{"BadSpotsPort",
                              {"--iq", "IQ", "--center-khz", "14040", "--spots-port=70000"},
                              2,
                              "--spots-port: '70000' is no TCP port number"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace twincw::test
