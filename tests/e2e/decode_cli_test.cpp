// twincw-decode end to end: synthesised transmissions written as WAV files, decoded by the
// program, and every kind of bad input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "audio/wav_writer.h"
#include "core/cp1251.h"
#include "signal/cw_synth.h"
#include "support/run_process.h"

namespace twincw::test {
namespace {

namespace fs = std::filesystem;

fs::path tempDir() {
    const fs::path dir = fs::path(TWINCW_TEST_TMP) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
    return dir;
}

// Writes the stations (text, frequency) at 20 wpm and the given SNR in 2500 Hz.
fs::path writeSignal(const fs::path& file, const std::vector<std::pair<std::string, double>>& stations, double snrDb,
                     int rate = 20480, std::uint64_t seed = 1) {
    signal::SynthConfig config;
    for (const auto& [text, hz] : stations) {
        signal::Station s;
        s.text = text;
        s.frequencyHz = hz;
        s.dotSeconds = signal::dotSecondsFromWpm(20);
        s.amplitude = 0.2;
        config.stations.push_back(s);
    }
    config.snrDb = snrDb;
    config.sampleRate = rate;
    config.leadSeconds = 1.5;
    config.seed = seed;
    signal::CwSynth synth(config);
    audio::WavWriter writer(file.string(), rate);
    writer.write(synth.renderAll());
    writer.close();
    return file;
}

// How an operator sets the receiver for a comfortable 20 wpm (100 characters per minute) signal:
// the noise cut-off of both channels above the noise alone (a channel that keys on noise may
// decode a Cyrillic-only letter and switch the alphabet both channels share), and the speed
// fixed one selector entry below the sent speed, 87: the decoder takes a gap of three dot
// lengths or more as a word gap, so at exactly the sent dot length a character gap of three
// dots falls on that boundary.
const std::vector<std::string> kQuiet = {"--red-threshold", "950", "--blue-threshold", "950"};
const std::vector<std::string> kComfortable = {"--red-threshold", "950", "--blue-threshold", "950", "--speed", "87"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

ProcessResult decode(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), TWINCW_DECODE);
    return runProcess(args, input);
}

// The text of one channel's journal entries, oldest first, each line without its stamp and
// its leading word gap, joined by single spaces; empty lines left out.
std::string channelText(const std::string& output, const std::string& channelTag) {
    std::istringstream in(output);
    std::string line, text;
    const std::string marker = "-" + channelTag + ") ";
    while (std::getline(in, line)) {
        const auto at = line.find(marker);
        if (at == std::string::npos) continue;
        std::string body = line.substr(at + marker.size());
        while (!body.empty() && body.front() == ' ') body.erase(body.begin());
        if (body.empty()) continue;
        if (!text.empty()) text += ' ';
        text += body;
    }
    return text;
}

struct RoundTrip {
    const char* name;
    const char* text;     // UTF-8, as sent and as expected back
    bool latin;           // --latin
};

class DecodeRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(DecodeRoundTrip, RecoversTheTextExactly) {
    const auto& c = GetParam();
    const fs::path wav = writeSignal(tempDir() / (std::string(c.name) + ".wav"), {{c.text, 1710.0}}, 20.0);
    std::vector<std::string> args = {wav.string(), "--start", "2024-03-05 14:07:00"};
    args.insert(args.end(), kComfortable.begin(), kComfortable.end());
    if (c.latin) args.push_back("--latin");
    const auto r = decode(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(channelText(r.out, "Кр"), c.text) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Texts, DecodeRoundTrip,
                         ::testing::Values(RoundTrip{"latin", "CQ CQ DE UA3ABC UA3ABC PSE K", true},
                                           RoundTrip{"cyrillic", "ВСЕМ ВСЕМ ЗДЕСЬ ПРИЕМ 73", false},
                                           RoundTrip{"switch", "TEST ЧАЙ ДА", true},
                                           RoundTrip{"digits", "RST 599 5NN 1234567890", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// With the speed left to the decoder the letters come through; the spaces follow the decoder's
// own word-gap rule (a gap of three dot lengths is already a word gap).
TEST(DecodeCli, AutomaticSpeedGetsTheLetters) {
    // Long words: the estimate takes the second-largest of its last 13 durations, so two word
    // gaps among them (short words such as "DE") would double the dot length.
    // The decoder needs a few characters to find the speed: "VVV" first, as operators send it.
    const fs::path wav = writeSignal(tempDir() / "auto.wav", {{"VVV UA3ABC UA3ABC TESTING RECEIVER", 1710.0}}, 20.0);
    const auto r = decode(with({wav.string(), "--latin"}, kQuiet));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string letters = channelText(r.out, "Кр");
    std::erase(letters, ' ');
    EXPECT_TRUE(letters.ends_with("UA3ABCUA3ABCTESTINGRECEIVER")) << r.out;
}

TEST(DecodeCli, BothChannelsAtOnceAndAnyFileRate) {
    const fs::path wav =
        // Texts of the same length in time: a channel whose own station has stopped hears the
        // other one faintly and keys on it while its average settles.
        writeSignal(tempDir() / "two.wav", {{"TEST DE R1ABC", 1710.0}, {"TEST DE R2ACB", 1910.0}}, 15.0, 48000);
    // 20 periods: the other station, 200 Hz away, stays out of each channel.
    const auto r = decode(with({wav.string(), "--latin", "--red-periods", "20", "--blue-periods", "20"}, kComfortable));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(channelText(r.out, "Кр"), "TEST DE R1ABC") << r.out;
    EXPECT_EQ(channelText(r.out, "Син"), "TEST DE R2ACB") << r.out;
}

TEST(DecodeCli, TimeStampsFollowTheAudioFromTheStartTime) {
    const fs::path wav = writeSignal(tempDir() / "stamp.wav", {{"E", 1710.0}}, 30.0);
    const auto r = decode(with({wav.string(), "--start", "2024-03-05 14:07:09"}, kQuiet));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The first silence ends an empty line 0.6 s in; the letter's line ends within 3 s.
    EXPECT_NE(r.out.find("(05 :03:2024  14:07:09-Кр) \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-Кр)  Е\n"), std::string::npos) << r.out;  // Cyrillic by default
}

TEST(DecodeCli, RawStandardInputDecodesLikeTheFile) {
    const fs::path dir = tempDir();
    const fs::path wav = writeSignal(dir / "raw.wav", {{"PARIS", 1710.0}}, 20.0);
    audio::AudioFileReader reader(wav.string());
    std::vector<std::int16_t> frames(1 << 20);
    const std::size_t n = reader.read(frames);
    std::string raw(reinterpret_cast<const char*>(frames.data()), n * 4);
    const auto fromFile = decode(with({wav.string(), "--latin", "--start", "2024-03-05 14:07:00"}, kComfortable));
    const auto fromPipe = decode(with({"-", "--raw", "--latin", "--start", "2024-03-05 14:07:00"}, kComfortable), raw);
    ASSERT_EQ(fromPipe.exitCode, 0) << fromPipe.err;
    EXPECT_EQ(fromPipe.out, fromFile.out);
    EXPECT_EQ(channelText(fromPipe.out, "Кр"), "PARIS");
}

TEST(DecodeCli, Cp1251OutputAndJournalFile) {
    const fs::path dir = tempDir();
    const fs::path wav = writeSignal(dir / "j.wav", {{"ДА", 1710.0}}, 30.0);
    const fs::path journal = dir / "Magazine.txt";
    {
        std::ofstream old(journal, std::ios::binary);
        old << "old line\r\n";
    }
    const auto r = decode(with({wav.string(), "--encoding", "cp1251", "--journal", journal.string(), "--start",
                                "2024-03-05 14:07:00"}, kComfortable));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("-\xCA\xF0)  \xC4\xC0\n"), std::string::npos);  // "-Кр)  ДА" in Windows-1251
    std::ifstream in(journal, std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), {});
    // Newest on top, CR LF after every line, the old content kept below.
    EXPECT_EQ(saved.substr(saved.size() - 10), "old line\r\n");
    EXPECT_EQ(saved.rfind("(", 0), 0u);
    EXPECT_NE(saved.find("-\xCA\xF0)  \xC4\xC0\r\n"), std::string::npos);
}

TEST(DecodeCli, TraceLinesHaveFourFieldsInTickOrder) {
    const fs::path wav = writeSignal(tempDir() / "t.wav", {{"TEST", 1710.0}}, 20.0);
    const auto r = decode(with({wav.string(), "--trace", "--latin"}, kComfortable));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    long lastTick = 0;
    int peaks = 0, finished = 0;
    std::string lastEvent;
    while (std::getline(in, line)) {
        std::vector<std::string> f(1);
        for (char ch : line) {
            if (ch == '\t') f.emplace_back();
            else f.back() += ch;
        }
        ASSERT_EQ(f.size(), 4u) << line;
        const long tick = std::stol(f[0]);
        EXPECT_GE(tick, lastTick) << line;
        lastTick = tick;
        EXPECT_TRUE(f[1] == "R" || f[1] == "B" || f[1] == "-") << line;
        if (f[2] == "peak") ++peaks;
        if (f[2] == "finished" && f[1] == "R" && f[3] == " TEST") ++finished;
        if (f[2] == "line" || f[2] == "finished") {
            EXPECT_TRUE(lastEvent == "time" || lastEvent == "finished" || lastEvent == "line") << line;
        }
        lastEvent = f[2];
    }
    EXPECT_GT(peaks, 10);
    EXPECT_EQ(finished, 1) << r.out;
}

// The whole chain's events for a fixed transmission, against the reviewed trace in
// tests/data. On a difference the new trace is written beside the golden one as
// *.trace.actual; scripts/update-goldens.sh replaces the golden traces after a reviewed change.
TEST(DecodeCli, TraceMatchesTheGoldenTrace) {
    const fs::path wav = writeSignal(tempDir() / "golden.wav", {{"CQ TEST", 1710.0}, {"ДА", 1910.0}}, 6.0);
    const auto r = decode({wav.string(), "--trace"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const fs::path golden = fs::path(TWINCW_TEST_DATA) / "cq_test.trace";
    if (std::getenv("TWINCW_UPDATE_GOLDENS") != nullptr) {
        std::ofstream(golden, std::ios::binary) << r.out;
        GTEST_SKIP() << "wrote " << golden;
    }
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << "no golden trace " << golden;
    const std::string expected((std::istreambuf_iterator<char>(in)), {});
    if (r.out != expected) {
        std::ofstream(golden.string() + ".actual", std::ios::binary) << r.out;
        FAIL() << "trace differs from " << golden << "; the new one is in " << golden << ".actual";
    }
}

struct BadInput {
    const char* name;
    std::vector<std::string> args;   // "@" stands for the test's folder
    const char* fileContent;         // written to @/input when not null
    const char* expected;            // part of the one-line error
};

class DecodeBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(DecodeBadInput, OneLineErrorAndNonZeroExit) {
    const auto& c = GetParam();
    const fs::path dir = tempDir();
    if (c.fileContent != nullptr) {
        std::ofstream f(dir / "input", std::ios::binary);
        f << c.fileContent;
    }
    std::vector<std::string> args;
    for (std::string a : c.args) {
        if (const auto at = a.find('@'); at != std::string::npos) a.replace(at, 1, dir.string());
        args.push_back(a);
    }
    const auto r = decode(args);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_LT(r.exitCode, 128) << "crashed";
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
    EXPECT_EQ(r.err.rfind("twincw-decode: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
}

const std::string kRiffNoData = std::string("RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00\x00\x50\x00\x00"
                                            "\x00\x40\x01\x00\x04\x00\x10\x00" "data\x00\x00\x00\x00", 44);

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBadInput,
    ::testing::Values(
        BadInput{"missing", {"@/nothing.wav"}, nullptr, "nothing.wav"},
        BadInput{"directory", {"@"}, nullptr, "tmp"},
        BadInput{"empty", {"@/input"}, "", "input"},
        BadInput{"text", {"@/input"}, "this is not audio\n", "input"},
        BadInput{"truncated_header", {"@/input"}, "RIFF\x24\x00\x00\x00WAVEfmt ", "input"},
        BadInput{"no_input", {}, nullptr, "no input"},
        BadInput{"stdin_without_raw", {"-"}, nullptr, "--raw"},
        BadInput{"raw_stdin_empty", {"-", "--raw"}, nullptr, "standard input"},
        BadInput{"periods_low", {"@/input", "--red-periods", "4"}, nullptr, "--red-periods"},
        BadInput{"periods_high", {"@/input", "--blue-periods", "101"}, nullptr, "--blue-periods"},
        BadInput{"threshold", {"@/input", "--red-threshold", "99"}, nullptr, "--red-threshold"},
        BadInput{"periods_text", {"@/input", "--red-periods", "ten"}, nullptr, "--red-periods"},
        BadInput{"speed", {"@/input", "--speed", "41"}, nullptr, "--speed"},
        BadInput{"frequency", {"@/input", "--red", "12a"}, nullptr, "--red"},
        BadInput{"encoding", {"@/input", "--encoding", "latin1"}, nullptr, "--encoding"},
        BadInput{"start", {"@/input", "--start", "yesterday"}, nullptr, "--start"},
        BadInput{"block", {"@/input", "--block", "0"}, nullptr, "--block"},
        BadInput{"line_cap", {"@/input", "--line-cap", "-1"}, nullptr, "--line-cap"},
        BadInput{"unknown_option", {"@/input", "--colour"}, nullptr, "--colour"},
        BadInput{"journal_unwritable", {"-", "--raw", "--journal", "@/no/such/dir/Magazine.txt"}, nullptr, "journal"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DecodeCli, ZeroFrameWavIsAnError) {
    const fs::path dir = tempDir();
    {
        std::ofstream f(dir / "zero.wav", std::ios::binary);
        f << kRiffNoData;
    }
    const auto r = decode({(dir / "zero.wav").string()});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("zero.wav"), std::string::npos) << r.err;
}

TEST(DecodeCli, DemoDecodesItsLettersRight) {
    const auto r = decode({"--demo"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("(letters right)"), std::string::npos);
    EXPECT_EQ(r.out.find("DIFFER"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace twincw::test
