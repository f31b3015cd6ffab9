// twincw-decode --skim end to end: a synthesised band of a few stations calling CQ, from a file
// and from a pipe, its spot lines and decoded lines, and the options skimming refuses.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "audio/wav_writer.h"
#include "signal/cw_synth.h"
#include "support/run_process.h"
#include "support/telnet_client.h"

namespace twincw::test {
namespace {

namespace fs = std::filesystem;

struct Sent {
    std::string call;
    double hz;
    double wpm;
    double snrDb;
};

const std::vector<Sent> kBand = {
    {"DL1ABC", 560, 22, 6}, {"OK2XYZ", 910, 30, 0}, {"UA9KAA", 1370, 18, 12}, {"G3XYZ", 2210, 26, 3}};

std::vector<std::int16_t> bandFrames(int rate) {
    signal::SynthConfig config;
    for (const auto& s : kBand) {
        signal::Station st;
        const std::string cq = "CQ CQ DE " + s.call + " " + s.call + " K";
        st.text = cq + "          " + cq;
        st.frequencyHz = s.hz;
        st.dotSeconds = signal::dotSecondsFromWpm(s.wpm);
        st.amplitude = 0.05 * std::pow(10.0, (s.snrDb - kBand.front().snrDb) / 20.0);
        st.startSeconds = 0.9 * static_cast<double>(&s - kBand.data());
        st.jitter = 0.05;
        config.stations.push_back(st);
    }
    config.snrDb = kBand.front().snrDb;
    config.sampleRate = rate;
    config.seed = 3;
    return signal::CwSynth(config).renderAll();
}

fs::path bandFile() {
    const fs::path dir = fs::path(TWINCW_TEST_TMP) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
    const fs::path file = dir / "band.wav";
    audio::WavWriter writer(file.string(), 20480);
    writer.write(bandFrames(20480));
    writer.close();
    return file;
}

ProcessResult decode(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), TWINCW_DECODE);
    return runProcess(args, input);
}

struct SpotLine {
    std::string spotter;
    double khz;
    std::string call;
    int snr, wpm;
    std::string time;
};

// Every line of `out` that starts "DX de", parsed; a line that does not have the exact form
// fails the test.
std::vector<SpotLine> spotLines(const std::string& out) {
    static const std::regex form(
        R"(DX de ([A-Z0-9/]+)-#: +([0-9]+\.[0-9])  ([A-Z0-9/]+) +CW +(-?[0-9]+) dB +([0-9]+) WPM  CQ +([0-9]{4})Z)");
    std::vector<SpotLine> spots;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.ends_with('\r')) line.pop_back();  // the telnet feed ends lines with CR LF
        if (!line.starts_with("DX de")) continue;
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, form)) << line;
        if (m.empty()) continue;
        EXPECT_EQ(line.size(), 75U) << line;
        EXPECT_EQ(line.find(m[3].str()), 26U) << "call from column 26: " << line;
        spots.push_back({m[1], std::stod(m[2]), m[3], std::stoi(m[4]), std::stoi(m[5]), m[6]});
    }
    return spots;
}

// Each sent station spotted once, with its call, within 50 Hz of `dial` +/- its tone.
void expectEveryStation(const std::vector<SpotLine>& spots, double dialKhz, int sign, const std::string& out) {
    std::map<std::string, int> seen;
    for (const auto& spot : spots) {
        ++seen[spot.call];
        const auto sent = std::find_if(kBand.begin(), kBand.end(), [&](const Sent& s) { return s.call == spot.call; });
        ASSERT_NE(sent, kBand.end()) << "no such station: " << spot.call << "\n" << out;
        EXPECT_NEAR(spot.khz, dialKhz + sign * sent->hz / 1000.0, 0.05 + 0.05) << spot.call;  // 50 Hz + rounding
        EXPECT_NEAR(spot.wpm, sent->wpm, 3) << spot.call;
        EXPECT_NEAR(spot.snr, sent->snrDb, 1.5) << spot.call;  // rounded to whole dB
    }
    for (const auto& s : kBand) EXPECT_EQ(seen[s.call], 1) << s.call << "\n" << out;
}

TEST(SkimCli, SpotsEveryStationOfAFileAsClusterLines) {
    const auto r =
        decode({"--skim", "--dial-khz", "14020", "--start", "2359", "--spotter", "DL0XYZ", bandFile().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto spots = spotLines(r.out);
    expectEveryStation(spots, 14020.0, +1, r.out);
    for (const auto& spot : spots) {
        EXPECT_EQ(spot.spotter, "DL0XYZ");
        EXPECT_TRUE(spot.time == "2359" || spot.time == "0000") << spot.time;  // the clock passes midnight
    }
    // Decoded text: each station's call in a line with its frequency, speed and SNR.
    static const std::regex text(R"([0-9]{2}:[0-9]{2}:[0-9]{2}Z +[0-9]+\.[0-9] kHz +[0-9]+ WPM +[-+][0-9]+ dB  .*)");
    std::istringstream in(r.out);
    int textLines = 0;
    for (std::string line; std::getline(in, line);)
        if (!line.starts_with("DX de")) {
            EXPECT_TRUE(std::regex_match(line, text)) << line;
            ++textLines;
        }
    EXPECT_GE(textLines, static_cast<int>(kBand.size()));
    for (const auto& s : kBand) EXPECT_NE(r.out.find("DE " + s.call + " " + s.call), std::string::npos) << s.call;
}

TEST(SkimCli, SkimsRawMonoFromAPipeAtAnyRateOnTheLowerSideband) {
    const auto frames = bandFrames(48000);
    std::string raw;
    for (std::size_t i = 0; i < frames.size(); i += 2)  // the left channel only: mono
        raw.append(reinterpret_cast<const char*>(&frames[i]), 2);
    const auto r =
        decode({"--skim", "--raw", "-", "--rate", "48000", "--channels", "1", "--dial-khz", "7040", "--lsb"}, raw);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectEveryStation(spotLines(r.out), 7040.0, -1, r.out);
}

TEST(SkimCli, WithoutADialTheTextShowsTheTone) {
    const auto r = decode({"--skim", "--start", "12:00:30", bandFile().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(12:0[0-9]:[0-9]{2}Z +1370 Hz +18 WPM)"))) << r.out;
    for (const auto& spot : spotLines(r.out)) EXPECT_EQ(spot.spotter, "TWINCW");
}

// A free TCP port on the loopback (asked of the system, then let go).
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST(SkimCli, ServesTheSpotsToATelnetClientAsTheyCome) {
    const std::uint16_t port = freePort();
    auto child = spawnProcess({TWINCW_DECODE, "--skim", "-q", "--raw", "-", "--spots-port", std::to_string(port),
                               "--spotter", "DL0XYZ", "--dial-khz", "14020", "--spots-max-clients", "5"});
    struct Reaper {  // a failing test leaves no decoder behind
        int pid;
        bool reaped = false;
        ~Reaper() {
            if (reaped) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{child.pid};
    // Connect once the server listens.
    int client = -1;
    for (int i = 0; i < 300 && client < 0; ++i) {
        client = connectLoopback(port);
        if (client < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(client, 0) << "no server on port " << port;
    std::string got;
    ASSERT_TRUE(readUntil(client, got, "call:", 30)) << got;
    ASSERT_EQ(::write(client, "dl9tst\r\n", 8), 8);
    ASSERT_TRUE(readUntil(client, got, "DL9TST de DL0XYZ >", 30)) << got;

    // The band as raw stereo at 20480 frames/s, the input kept open: the spots come live.
    const auto frames = bandFrames(20480);
    std::thread writer([&] {
        const char* bytes = reinterpret_cast<const char*>(frames.data());
        std::size_t left = frames.size() * 2;
        while (left > 0) {
            const ssize_t n = ::write(child.in, bytes, left);
            if (n <= 0) break;
            bytes += n;
            left -= static_cast<std::size_t>(n);
        }
    });
    for (const auto& s : kBand) EXPECT_TRUE(readUntil(client, got, "  " + s.call + " ", 30)) << s.call << "\n" << got;
    writer.join();
    const auto spots = spotLines(got);
    EXPECT_EQ(spots.size(), kBand.size()) << got;
    // The last two again as a cluster lists them, newest first.
    ASSERT_EQ(::write(client, "sh/dx 2\r\n", 9), 9);
    ASSERT_TRUE(readUntil(client, got, "<DL0XYZ-#>\r\nDL9TST de DL0XYZ >", 30)) << got;
    const std::regex listed(
        R"(( *1402[0-9]\.[0-9])  ([A-Z0-9/]+) +[0-9]{1,2}-[A-Z][a-z]{2}-20[0-9]{2} [0-9]{4}Z  CW )");
    std::vector<std::string> calls;
    for (std::sregex_iterator m(got.begin(), got.end(), listed), end; m != end; ++m) calls.push_back((*m)[2]);
    ASSERT_EQ(calls.size(), 2u) << got;
    EXPECT_EQ(calls[0], spots[3].call);
    EXPECT_EQ(calls[1], spots[2].call);
    ::close(child.in);
    ::close(client);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    reaper.reaped = true;
    ::close(child.out);
    ::close(child.err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SkimCli, RefusesOptionsThatMeanNothingToIt) {
    const std::string file = bandFile().string();
    const std::vector<std::vector<std::string>> cases = {
        {"--skim", "--red", "700"},       {"--skim", "--blue-periods", "40"},
        {"--skim", "--speed", "87"},      {"--skim", "--trace"},
        {"--skim", "--journal", "j.txt"}, {"--skim", "--demo"},
        {"--spotter", "DL1ABC"},          {"--dial-khz", "14000"},
        {"--spots-port", "7300"},         {"--skim", "--spotter", "dl1abc"},
        {"--skim", "--spotter", "QRZ"},   {"--skim", "--lsb"},
        {"--skim", "--dial-khz", "-3"},   {"--skim", "--start", "2460"},
        {"--skim", "--start", "noon"},    {"--skim", "--spots-port", "0"},
        {"--spots-max-clients", "5"},     {"--skim", "--spots-max-clients", "0"},
    };
    for (auto args : cases) {
        args.push_back(file);
        const auto r = decode(args);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(r.exitCode, 2) << shown << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << r.err;
        EXPECT_TRUE(r.out.empty()) << shown;
    }
}

TEST(SkimCli, APortInUseIsOneLineAndStatusOne) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const auto r = decode({"--skim", "-q", "--spots-port", std::to_string(ntohs(a.sin_port)), bandFile().string()});
    ::close(fd);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("--spots-port"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace twincw::test
