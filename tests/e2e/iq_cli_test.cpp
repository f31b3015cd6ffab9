// twincw-decode --skim --iq end to end: a generated I/Q band from a recording and from a pipe,
// its spots at absolute frequencies, a mirrored spectrum, and the input it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "audio/wav_writer.h"
#include "signal/cw_synth.h"
#include "support/run_process.h"

namespace twincw::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 24000;
constexpr double kCentreKhz = 14040;

struct Sent {
    std::string call;
    double offsetHz;  // from the centre
};

// One station below the centre, one above.
const std::vector<Sent> kBand = {{"DL1ABC", -6400}, {"OK2XYZ", 4300}};

std::vector<std::int16_t> bandFrames() {
    signal::SynthConfig config;
    for (const auto& s : kBand) {
        signal::Station st;
        st.text = "CQ CQ DE " + s.call + " " + s.call + " K";
        st.frequencyHz = s.offsetHz;
        st.dotSeconds = signal::dotSecondsFromWpm(26);
        st.amplitude = 0.01;
        config.stations.push_back(st);
    }
    config.snrDb = 8;
    config.sampleRate = kRate;
    config.iq = true;
    config.seed = 5;
    return signal::CwSynth(config).renderAll();
}

fs::path testDir() {
    const fs::path dir = fs::path(TWINCW_TEST_TMP) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
    return dir;
}

fs::path bandFile() {
    const fs::path file = testDir() / "band.wav";
    audio::WavWriter writer(file.string(), kRate);
    writer.write(bandFrames());
    writer.close();
    return file;
}

ProcessResult decode(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), TWINCW_DECODE);
    return runProcess(args, input);
}

// call -> frequency in kHz of each spot line.
std::multimap<std::string, double> spots(const std::string& out) {
    static const std::regex form(R"(DX de TWINCW-#: +([0-9]+\.[0-9])  ([A-Z0-9/]+) +CW .*)");
    std::multimap<std::string, double> found;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, form)) found.emplace(m[2], std::stod(m[1]));
    }
    return found;
}

TEST(IqCli, StationsOnEachSideOfTheCentreGetTheirFrequencies) {
    const fs::path file = bandFile();
    struct Case {
        bool swap;
        double sign;  // a mirrored spectrum puts each station on the other side
    };
    for (const Case c : {Case{false, 1}, Case{true, -1}}) {
        SCOPED_TRACE(c.swap);
        std::vector<std::string> args = {"--skim", "--iq", file.string(), "--center-khz", "14040"};
        if (c.swap) args.emplace_back("--swap-iq");
        const auto r = decode(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto found = spots(r.out);
        ASSERT_EQ(found.size(), kBand.size()) << r.out;
        for (const auto& s : kBand) {
            ASSERT_EQ(found.count(s.call), 1U) << s.call << "\n" << r.out;
            EXPECT_NEAR(found.find(s.call)->second, kCentreKhz + c.sign * s.offsetHz / 1000, 0.1) << s.call;
            // The decoded line shows the same frequency.
            std::ostringstream khz;
            khz.precision(1);
            khz << std::fixed << found.find(s.call)->second << " kHz";
            EXPECT_NE(r.out.find(khz.str()), std::string::npos) << khz.str() << "\n" << r.out;
        }
        // Standard error is no terminal here: no progress line.
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    }
}

TEST(IqCli, RawIqFromStandardInputReadsAsTheRecording) {
    const auto frames = bandFrames();
    std::string s16(frames.size() * 2, '\0');
    for (std::size_t i = 0; i < frames.size(); ++i) {
        s16[2 * i] = static_cast<char>(static_cast<std::uint16_t>(frames[i]) & 0xff);
        s16[2 * i + 1] = static_cast<char>(static_cast<std::uint16_t>(frames[i]) >> 8);
    }
    const auto fromFile = decode({"--skim", "--iq", bandFile().string(), "--center-khz", "14040", "--start", "1200"});
    const auto fromPipe = decode({"--skim", "--iq", "-", "--iq-format", "s16", "--rate", std::to_string(kRate),
                                  "--center-khz", "14040", "--start", "1200"},
                                 s16);
    ASSERT_EQ(fromPipe.exitCode, 0) << fromPipe.err;
    EXPECT_EQ(spots(fromPipe.out).size(), kBand.size()) << fromPipe.out;
    EXPECT_EQ(fromPipe.out, fromFile.out);
}

TEST(IqCli, BadInputIsOneLineAndAFailure) {
    const fs::path band = bandFile();
    const fs::path mono = testDir() / "mono.wav";
    {  // a second of mono silence: a RIFF header and 16-bit samples
        const auto le = [](std::uint32_t v, int bytes) {
            std::string out;
            for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
            return out;
        };
        const std::uint32_t data = 2 * kRate;
        std::ofstream(mono, std::ios::binary)
            << "RIFF" << le(36 + data, 4) << "WAVEfmt " << le(16, 4) << le(1, 2) << le(1, 2) << le(kRate, 4)
            << le(2 * kRate, 4) << le(2, 2) << le(16, 2) << "data" << le(data, 4) << std::string(data, '\0');
    }
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--skim", "--iq", mono.string(), "--center-khz", "14040"}, "1 channel; I/Q needs two"},
        {{"--skim", "--iq", band.string()}, "--iq needs --center-khz"},
        {{"--skim", "--iq", band.string(), "--center-khz", "14040", "--span-khz", "30"}, "--span-khz: span 30 kHz"},
        {{"--skim", "--iq", band.string(), "--center-khz", "14040", "--span-khz", "1"}, "--span-khz: span 1 kHz"},
        {{"--skim", "--iq", "-", "--iq-format", "u8", "--rate", "3000000", "--center-khz", "14040"}, "--rate"},
        {{"--skim", "--iq", "-", "--iq-format", "u8", "--rate", "2000", "--center-khz", "14040"}, "--rate: 2000"},
        {{"--skim", "--iq", "-", "--iq-format", "u8", "--center-khz", "14040"}, "--iq-format needs --rate"},
        {{"--skim", "--iq", "-", "--center-khz", "14040"}, "needs --iq-format"},
        {{"--skim", "--iq", band.string(), "--center-khz", "14040", "--dial-khz", "14000"}, "--dial-khz"},
        {{"--iq", band.string(), "--center-khz", "14040"}, "--skim"},
        {{"--rate", "48000", band.string()}, "--rate needs --raw"},
    };
    for (const Case& c : cases) {
        std::string command;
        for (const auto& a : c.args) command += a + " ";
        SCOPED_TRACE(command);
        const auto r = decode(c.args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace twincw::test
