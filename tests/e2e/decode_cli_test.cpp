// twincw-decode end to end: synthesised transmissions written as WAV files, decoded by the
// program, and every kind of bad input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "audio/file_reader.h"
#include "audio/wav_writer.h"
#include "core/cp1251.h"
#include "signal/cw_synth.h"
#include "signal/demo_transmission.h"
#include "support/auto_recordings.h"
#include "support/live_process.h"
#include "support/run_process.h"
#include "support/stations.h"

namespace twincw::test {
namespace {

namespace fs = std::filesystem;

fs::path tempDir() {
    const fs::path dir = fs::path(TWINCW_TEST_TMP) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
    return dir;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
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
    const char* text;  // UTF-8, as sent and as expected back
    bool latin;  // --latin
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
    const std::string oldEntry = "(05 :03:2024  14:00:00-\xCA\xF0)  OLD\r\n";
    std::ofstream(journal, std::ios::binary) << oldEntry;
    const auto r = decode(
        with({wav.string(), "--encoding", "cp1251", "--journal", journal.string(), "--start", "2024-03-05 14:07:00"},
             kComfortable));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("-\xCA\xF0)  \xC4\xC0\n"), std::string::npos);  // "-Кр)  ДА" in Windows-1251
    const std::string saved = readFile(journal);
    // Newest on top, CR LF after every line, the old content kept below.
    EXPECT_TRUE(saved.ends_with(oldEntry)) << saved;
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
            if (ch == '\t')
                f.emplace_back();
            else
                f.back() += ch;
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

// With --auto, --trace prints the automatic receiver's events: for a recording of the engine's
// golden test, exactly its reviewed trace (the lines in progress finished at the end).
TEST(DecodeCli, AutoTraceIsTheEnginesGoldenTrace) {
    const test::AutoRecording recording = test::autoRecordings().front();
    ASSERT_TRUE(recording.latin);
    const fs::path wav = tempDir() / "auto_golden.wav";
    {
        audio::WavWriter writer(wav.string(), recording.synth.sampleRate);
        writer.write(signal::CwSynth(recording.synth).renderAll());
        writer.close();
    }
    const auto r = decode({wav.string(), "--auto", "--latin", "--trace"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::ifstream in(fs::path(TWINCW_TEST_DATA) / (recording.name + ".trace"), std::ios::binary);
    ASSERT_TRUE(in);
    const std::string expected((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(r.out, expected);
}

struct BadInput {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the test's folder
    const char* fileContent;  // written to @/input when not null
    const char* expected;  // part of the one-line error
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

// The raw bytes (16-bit little-endian) of interleaved frames, with `channels` of each stereo
// frame's values: 1 keeps the left one.
std::string rawBytes(const std::vector<std::int16_t>& stereo, int channels = 2) {
    std::string out;
    for (std::size_t i = 0; i < stereo.size(); ++i) {
        if (channels == 1 && i % 2 == 1) continue;
        const auto v = static_cast<std::uint16_t>(stereo[i]);
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    }
    return out;
}

// One station's transmission as stereo frames.
std::vector<std::int16_t> transmission(const std::string& text, int rate, double leadSeconds, double tailSeconds) {
    signal::SynthConfig config;
    signal::Station s;
    s.text = text;
    s.frequencyHz = 1710.0;
    s.dotSeconds = signal::dotSecondsFromWpm(20);
    s.amplitude = 0.2;
    config.stations.push_back(s);
    config.snrDb = 20.0;
    config.sampleRate = rate;
    config.leadSeconds = leadSeconds;
    config.tailSeconds = tailSeconds;
    return signal::CwSynth(config).renderAll();
}

const std::string kRiffNoData = std::string(
    "RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00\x00\x50\x00\x00"
    "\x00\x40\x01\x00\x04\x00\x10\x00"
    "data\x00\x00\x00\x00",
    44);

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBadInput,
    ::testing::Values(
        BadInput{"missing", {"@/nothing.wav"}, nullptr, "nothing.wav"}, BadInput{"directory", {"@"}, nullptr, "tmp"},
        BadInput{"empty", {"@/input"}, "", "input"}, BadInput{"text", {"@/input"}, "this is not audio\n", "input"},
        BadInput{"truncated_header", {"@/input"}, "RIFF\x24\x00\x00\x00WAVEfmt ", "input"},
        BadInput{"no_input", {}, nullptr, "no input"}, BadInput{"stdin_without_raw", {"-"}, nullptr, "--raw"},
        BadInput{"raw_stdin_empty", {"-", "--raw"}, nullptr, "standard input"},
        BadInput{"periods_low", {"@/input", "--red-periods", "4"}, nullptr, "--red-periods"},
        BadInput{"periods_high", {"@/input", "--blue-periods", "101"}, nullptr, "--blue-periods"},
        BadInput{"threshold", {"@/input", "--red-threshold", "99"}, nullptr, "--red-threshold"},
        BadInput{"periods_text", {"@/input", "--red-periods", "ten"}, nullptr, "--red-periods"},
        BadInput{"speed", {"@/input", "--speed", "41"}, nullptr, "--speed"},
        BadInput{"frequency", {"@/input", "--red", "12a"}, nullptr, "--red"},
        BadInput{"encoding", {"@/input", "--encoding", "latin1"}, nullptr, "--encoding"},
        BadInput{"start", {"@/input", "--start", "yesterday"}, nullptr, "--start"},
        BadInput{"start_no_such_day", {"@/input", "--start", "2024-02-30 12:00:00"}, nullptr, "29 days"},
        BadInput{"start_no_time", {"@/input", "--start", "2024-01-01"}, nullptr, "no time of day"},
        BadInput{"mpeg_looking",
                 {"@/input"},
                 "\xFF\xFB\x90\x64 not really MPEG audio, only its first bytes look so",
                 "not a supported audio file"},
        BadInput{"block", {"@/input", "--block", "0"}, nullptr, "--block"},
        BadInput{"line_cap", {"@/input", "--line-cap", "-1"}, nullptr, "--line-cap"},
        // The manual chain's settings mean nothing to the automatic mode.
        BadInput{"auto_red", {"@/input", "--auto", "--red", "700"}, nullptr, "--auto"},
        BadInput{"auto_blue", {"@/input", "--blue", "700", "--auto"}, nullptr, "--auto"},
        BadInput{"auto_periods", {"@/input", "--auto", "--red-periods", "40"}, nullptr, "--auto"},
        BadInput{"auto_blue_periods", {"@/input", "--auto", "--blue-periods", "40"}, nullptr, "--auto"},
        BadInput{"auto_threshold", {"@/input", "--auto", "--red-threshold", "900"}, nullptr, "--auto"},
        BadInput{"auto_blue_threshold", {"@/input", "--auto", "--blue-threshold", "900"}, nullptr, "--auto"},
        BadInput{"auto_speed", {"@/input", "--auto", "--speed", "auto"}, nullptr, "--auto"},
        BadInput{"auto_demo", {"--auto", "--demo"}, nullptr, "--auto"},
        BadInput{"unknown_option", {"@/input", "--colour"}, nullptr, "--colour"},
        // A sound-card input is the only input; its numbers start at 1. Refused before the
        // sound system is opened.
        BadInput{"sound_input_and_file", {"@/input", "--input", "1"}, nullptr, "--input"},
        BadInput{"sound_input_and_raw", {"--raw", "--input", "1"}, nullptr, "--input"},
        BadInput{"sound_input_and_demo", {"--demo", "--input", "1"}, nullptr, "--input"},
        BadInput{"sound_input_zero", {"--input", "0"}, nullptr, "the list starts at 1"},
        BadInput{"sound_input_empty", {"--input", ""}, nullptr, "names no input"},
        BadInput{"list_inputs_and_file", {"@/input", "--list-inputs"}, nullptr, "--list-inputs"},
        BadInput{"list_inputs_and_input", {"--list-inputs", "--input", "1"}, nullptr, "--list-inputs"},
        BadInput{"list_inputs_and_raw", {"--list-inputs", "--raw"}, nullptr, "--list-inputs"},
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

// Raw input at any rate, mono or stereo, decodes as the same transmission does from a file.
TEST(DecodeCli, RawInputAtAnyRateAndChannels) {
    const fs::path dir = tempDir();
    const std::vector<std::string> settings = with({"--latin", "--start", "2024-03-05 14:07:00"}, kComfortable);
    {  // 48 kHz stereo: the same converter as the file's, so the very same output
        const auto frames = transmission("PARIS", 48000, 1.5, 1.0);
        audio::WavWriter writer((dir / "p48.wav").string(), 48000);
        writer.write(frames);
        writer.close();
        const auto fromFile = decode(with({(dir / "p48.wav").string()}, settings));
        const auto fromPipe =
            decode(with({"-", "--raw", "--rate", "48000", "--channels", "2"}, settings), rawBytes(frames));
        ASSERT_EQ(fromPipe.exitCode, 0) << fromPipe.err;
        EXPECT_EQ(fromPipe.out, fromFile.out);
        EXPECT_EQ(channelText(fromPipe.out, "Кр"), "PARIS");
    }
    {  // 8 kHz mono, as rtl_fm gives it
        const auto frames = transmission("CQ DE UA3ABC", 8000, 1.5, 1.0);
        const auto r = decode(with({"-", "--raw", "--rate", "8000", "--channels", "1"}, settings), rawBytes(frames, 1));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(channelText(r.out, "Кр"), "CQ DE UA3ABC") << r.out;
    }
}

// The automatic mode finds a tone nobody told it, from a file and from a 48 kHz pipe alike,
// and prints its lines in the manual mode's form.
TEST(DecodeCli, AutoFindsAnUntoldToneFromFileAndPipe) {
    const std::string text = "CQ CQ DE UA3ABC UA3ABC PSE K";
    const auto config = test::stations({{text.c_str(), 700.0, 0.1}}, 0.0, 48000);
    const auto frames = signal::CwSynth(config).renderAll();
    const fs::path wav = tempDir() / "untold.wav";
    audio::WavWriter writer(wav.string(), 48000);
    writer.write(frames);
    writer.close();

    const std::vector<std::string> settings = {"--auto", "--latin", "-q", "--start", "2024-03-05 14:07:00"};
    const auto fromFile = decode(with({wav.string()}, settings));
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_EQ(channelText(fromFile.out, "Кр"), text) << fromFile.out;
    EXPECT_EQ(channelText(fromFile.out, "Син"), "") << fromFile.out;  // one station: blue stays quiet
    EXPECT_EQ(fromFile.out.rfind("(05 :03:2024  14:07:", 0), 0u) << fromFile.out;
    const auto fromPipe = decode(with({"-", "--raw", "--rate", "48000"}, settings), rawBytes(frames));
    ASSERT_EQ(fromPipe.exitCode, 0) << fromPipe.err;
    EXPECT_EQ(fromPipe.out, fromFile.out);
}

// Two stations: red copies the stronger, blue the weaker, wherever they are.
TEST(DecodeCli, AutoPutsTheStrongerStationOnRed) {
    // The weaker one first: the noise is set against it.
    const auto config =
        test::stations({{"TEST DE R1ABC R1ABC K", 900.0, 0.08}, {"CQ DE R2XYZ R2XYZ K", 1500.0, 0.25}}, 3.0);
    const fs::path wav = tempDir() / "pair.wav";
    audio::WavWriter writer(wav.string(), config.sampleRate);
    writer.write(signal::CwSynth(config).renderAll());
    writer.close();
    const auto r = decode({wav.string(), "--auto", "--latin", "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(channelText(r.out, "Кр"), "CQ DE R2XYZ R2XYZ K") << r.out;
    EXPECT_EQ(channelText(r.out, "Син"), "TEST DE R1ABC R1ABC K") << r.out;
}

TEST(DecodeCli, BadRawFormatIsAUsageError) {
    const std::vector<std::vector<std::string>> cases = {
        {"-", "--raw", "--rate", "999"},   {"-", "--raw", "--rate", "1000001"}, {"-", "--raw", "--rate", "48k"},
        {"-", "--raw", "--channels", "0"}, {"-", "--raw", "--channels", "3"},   {"-", "--raw", "--channels", "stereo"},
        {"x.wav", "--rate", "48000"},      {"x.wav", "--channels", "1"},
    };
    for (const auto& args : cases) {
        const auto r = decode(args);
        EXPECT_EQ(r.exitCode, 2) << args[2] << " " << args.back() << ": " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(r.err.find(args.size() > 3 ? args[2] : "--raw"), std::string::npos) << r.err;
    }
}

// A WAV file whose data ends before its header says: decoded, and a warning says how much
// was there.
TEST(DecodeCli, ShortWavIsDecodedWithAWarning) {
    const fs::path dir = tempDir();
    const fs::path wav = writeSignal(dir / "whole.wav", {{"TEST", 1710.0}}, 20.0);
    std::ifstream in(wav, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const double seconds = static_cast<double>(bytes.size() - 44) / (4 * 20480);
    // Cut a second of silence off the tail, and a bit more inside the last frame.
    bytes.resize(bytes.size() - 4 * 20480 - 3);
    std::ofstream(dir / "short.wav", std::ios::binary) << bytes;
    const auto r = decode(with({(dir / "short.wav").string(), "--latin"}, kComfortable));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(channelText(r.out, "Кр"), "TEST") << r.out;
    char expected[128];
    std::snprintf(expected, sizeof expected, "the header says %.1f s, only %.1f s of audio were there", seconds,
                  seconds - 1.0);
    EXPECT_EQ(r.err, "twincw-decode: warning: " + (dir / "short.wav").string() + ": " + expected + "\n");
}

// Raw input that ends inside a frame: the line in progress is finished and written before the
// one-line error.
TEST(DecodeCli, OddByteEndFinishesTheLineFirst) {
    std::string raw = rawBytes(transmission("TEST", 20480, 1.5, 0.0));
    raw.push_back('\x01');
    const auto r = decode(with({"-", "--raw", "--latin"}, kComfortable), raw);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(channelText(r.out, "Кр"), "TEST") << r.out;
    EXPECT_EQ(r.err, "twincw-decode: standard input: the input ends inside a frame (1 stray bytes)\n");
}

// A running twincw-decode with pipes on all three streams, for what only a live process shows.
class LiveDecoder : public LiveProcess {
public:
    LiveDecoder(const std::vector<std::string>& args, bool ignoreSigpipe)
        : LiveProcess(with({TWINCW_DECODE}, args), ignoreSigpipe) {}
};

// Lines reach a pipe as they are finished, not at the end; on SIGINT, SIGTERM or SIGHUP the
// line in progress is finished, written and saved in the journal, and the process ends by the
// signal.
class StopBySignal : public ::testing::TestWithParam<int> {};

TEST_P(StopBySignal, FinishesTheLineInProgressAndEndsByTheSignal) {
    const int number = GetParam();
    const fs::path journal = tempDir() / "Magazine.txt";
    fs::remove(journal);
    LiveDecoder decoder(with({"-", "--raw", "--latin", "--journal", journal.string()}, kComfortable), false);
    // A finished line, then half of the next transmission ("PAR" of it); standard input stays open.
    const auto first = transmission("TEST", 20480, 1.5, 4.0);
    const auto second = transmission("PARIS PARIS", 20480, 0.5, 0.0);
    decoder.send(rawBytes(first) +
                 rawBytes({second.begin(), second.begin() + static_cast<std::ptrdiff_t>(second.size() / 2 / 2 * 2)}));
    ASSERT_TRUE(decoder.waitForOutput(" TEST\n", 30.0))
        << "a finished line did not reach the pipe: " << decoder.output();
    decoder.signal(number);
    const auto status = decoder.wait(30.0);
    ASSERT_TRUE(status) << "still running after the signal";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == number) << "status " << *status << decoder.errors();
    const std::string text = channelText(decoder.output(), "Кр");
    EXPECT_TRUE(text.starts_with("TEST PA")) << decoder.output();
    const std::string saved = readFile(journal);
    EXPECT_NE(saved.find("-\xCA\xF0)  TEST\r\n"), std::string::npos) << "a finished line is not in the journal:\n"
                                                                     << saved;
    EXPECT_NE(saved.find("-\xCA\xF0)  PA"), std::string::npos) << "the line in progress is not in the journal:\n"
                                                               << saved;
    // No temporary file or copy of a save is left beside the journal.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(journal.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Magazine.txt"});
}

INSTANTIATE_TEST_SUITE_P(Signals, StopBySignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto& p) {
    return std::string(strsignal(p.param)).substr(0, 4) + std::to_string(p.param);
});

// The reader of the output pipe goes away while the input stalls: the decoder ends promptly,
// killed by SIGPIPE as usual, or, where SIGPIPE is ignored, with one line and status 1.
TEST(DecodeCli, ClosedOutputPipeEndsTheDecoder) {
    for (const bool ignoreSigpipe : {false, true}) {
        LiveDecoder decoder({"-", "--raw", "-q"}, ignoreSigpipe);
        decoder.send(rawBytes(transmission("E", 20480, 0.5, 0.5)));
        decoder.closeOutput();
        const auto status = decoder.wait(10.0);
        ASSERT_TRUE(status) << "still reading after its output closed (SIGPIPE ignored: " << ignoreSigpipe << ")";
        if (ignoreSigpipe) {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
            EXPECT_EQ(decoder.errors(), "twincw-decode: standard output was closed; stopped\n");
        } else {
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE) << *status;
            EXPECT_EQ(decoder.errors(), "");
        }
    }
}

// --- the journal file ---

void expectOneLineError(const ProcessResult& r, const std::string& part) {
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "") << "decoded although the journal was refused";
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
    EXPECT_EQ(r.err.rfind("twincw-decode: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
}

// The recording given as input is never taken for the journal, by any of its names.
TEST(DecodeCli, TheInputIsRefusedAsTheJournal) {
    const fs::path dir = tempDir();
    const fs::path wav = writeSignal(dir / "rec.wav", {{"E", 1710.0}}, 20.0);
    const std::string recording = readFile(wav);
    for (const char* name : {"hard.wav", "soft.wav"}) fs::remove(dir / name);
    fs::create_hard_link(wav, dir / "hard.wav");
    fs::create_symlink(wav, dir / "soft.wav");
    const std::vector<std::vector<std::string>> cases = {
        {wav.string(), "--journal", wav.string()},
        {wav.string(), "--journal", (dir / "hard.wav").string()},
        {wav.string(), "--journal", (dir / "soft.wav").string()},
        {(dir / "hard.wav").string(), "--journal", wav.string()},
        {wav.string(), "--raw", "--journal", wav.string()},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front() + " " + args.back());
        expectOneLineError(decode(args), "it is the input itself");
        EXPECT_EQ(readFile(wav), recording);
    }
}

struct ForeignFile {
    const char* name;
    std::string content;
    const char* reason;  // part of the error line
};

class ForeignJournal : public ::testing::TestWithParam<ForeignFile> {};

// A file that is not a journal is refused before anything is decoded, and stays byte for byte.
TEST_P(ForeignJournal, IsRefusedAndLeftByteForByte) {
    const auto& c = GetParam();
    const fs::path dir = tempDir();
    const fs::path wav = writeSignal(dir / "in.wav", {{"E", 1710.0}}, 20.0);
    const fs::path file = dir / "notes.txt";
    std::ofstream(file, std::ios::binary) << c.content;
    const auto r = decode({wav.string(), "--journal", file.string()});
    expectOneLineError(r, "not a journal, left untouched");
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(readFile(file), c.content);
}

std::string binary(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(Files, ForeignJournal,
                         ::testing::Values(ForeignFile{"lf_text", "first line\nsecond line\n", "LF only"},
                                           ForeignFile{"utf16",
                                                       std::string("\xFF\xFE(\x00"
                                                                   "0\x005\x00\r\x00\n\x00",
                                                                   12),
                                                       "UTF-16"},
                                           ForeignFile{"binary", binary(100000), "binary data"},
                                           ForeignFile{"another_recording", kRiffNoData, "WAV"},
                                           ForeignFile{"crlf_text_without_entries", "shopping\r\nlist\r\n",
                                                       "journal entry"}),
                         [](const auto& p) { return std::string(p.param.name); });

// While one decoder writes the journal a second one is refused at once; the first goes on and
// saves its entries.
TEST(DecodeCli, ASecondWriterOfTheJournalIsRefused) {
    const fs::path dir = tempDir();
    const fs::path journal = dir / "Magazine.txt";
    fs::remove(journal);
    LiveDecoder first(with({"-", "--raw", "--latin", "--journal", journal.string()}, kComfortable), false);
    first.send(rawBytes(transmission("TEST", 20480, 1.5, 4.0)));
    ASSERT_TRUE(first.waitForOutput(" TEST\n", 30.0)) << first.output() << first.errors();

    const fs::path wav = writeSignal(dir / "second.wav", {{"PARIS", 1710.0}}, 20.0);
    expectOneLineError(decode(with({wav.string(), "--latin", "--journal", journal.string()}, kComfortable)),
                       "open in another program");

    first.closeInput();
    const auto status = first.wait(30.0);
    ASSERT_TRUE(status) << "the first decoder did not end with its input";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << first.errors();
    const std::string saved = readFile(journal);
    EXPECT_NE(saved.find("-\xCA\xF0)  TEST\r\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("PARIS"), std::string::npos) << saved;
}

// The manual chain with its hand settings, then the automatic mode with none: each copies both
// stations of the window's demo transmission letter for letter.
TEST(DecodeCli, DemoDecodesItsLettersRightByHandAndAutomatically) {
    const auto r = decode({"--demo"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::size_t automatic = r.out.find("Automatic mode (--auto), no settings:");
    ASSERT_NE(automatic, std::string::npos) << r.out;
    const auto count = [](std::string_view text, std::string_view what) {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const std::string_view out = r.out;
    EXPECT_EQ(count(out.substr(0, automatic), "(letters right)"), 2) << r.out;
    EXPECT_EQ(count(out.substr(automatic), "(letters right)"), 2) << r.out;
    for (const signal::Station& station : signal::demoTransmission(1).stations) {
        const std::string& sent = station.text;
        EXPECT_EQ(count(out.substr(automatic), sent), 3) << "a journal line, and the comparison's sent and received";
    }
    EXPECT_EQ(r.out.find("DIFFER"), std::string::npos) << r.out;

    // Beside the trace, the lines are still finished and compared.
    const auto traced = decode({"--demo", "--trace"});
    EXPECT_EQ(traced.exitCode, 0) << traced.err;
    EXPECT_EQ(count(traced.out, "(letters right)"), 4);
}

}  // namespace
}  // namespace twincw::test
