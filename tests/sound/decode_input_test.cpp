// twincw-decode on a sound-card input, against a private sound server: its inputs listed, a
// keyed signal played into a sink decoded from the sink's monitor (by hand, automatic,
// skimming), the inputs it refuses, and the server going away under it.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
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
#include "support/stations.h"

namespace twincw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kMonitor = "twincw_in_monitor";

fs::path tempDir() {
    const fs::path dir = fs::path(TWINCW_TEST_TMP) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
    return dir;
}

// One station at 1710 Hz, well above the noise, as a 48 kHz WAV file.
fs::path writeTransmission(const fs::path& file, const char* text, double tailSeconds) {
    const signal::SynthConfig config = stations({{text, 1710.0, 0.2}}, 20.0, 48000, tailSeconds);
    audio::WavWriter writer(file.string(), config.sampleRate);
    writer.write(signal::CwSynth(config).renderAll());
    writer.close();
    return file;
}

std::vector<std::string> decodeArgs(const std::vector<std::string>& args) {
    std::vector<std::string> all = {TWINCW_DECODE};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// --list-inputs as name → number.
std::map<std::string, int> listedInputs(const ProcessResult& r) {
    std::map<std::string, int> inputs;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto gap = line.find("  ");
        if (gap == std::string::npos) continue;
        inputs[line.substr(gap + 2)] = std::stoi(line.substr(0, gap));
    }
    return inputs;
}

void expectOneLine(const std::string& err) {
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "more than one line: " << err;
    EXPECT_EQ(err.rfind("twincw-decode: ", 0), 0u) << err;
}

TEST(DecodeInput, ListsTheSinkMonitorsNumberedFromOne) {
    PulseSandbox sandbox;
    TWINCW_REQUIRE_PULSE(sandbox);
    const auto r = runProcess(decodeArgs({"--list-inputs"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto inputs = listedInputs(r);
    EXPECT_TRUE(inputs.contains("twincw_in_monitor")) << r.out;
    EXPECT_TRUE(inputs.contains("twincw_out_monitor")) << r.out;
    std::vector<int> numbers;
    for (const auto& [name, number] : inputs) numbers.push_back(number);
    std::sort(numbers.begin(), numbers.end());
    for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i + 1)) << r.out;
}

struct LiveCase {
    const char* name;
    std::vector<std::string> args;
    bool byNumber;  // --input takes the monitor's number from the list, else its name
    const char* expected;  // in standard output once the transmission was played
};
void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

class DecodeLive : public ::testing::TestWithParam<LiveCase> {};

// The transmission played into the sink is decoded from its monitor while it plays; Ctrl+C
// then ends the decoder by the signal.
TEST_P(DecodeLive, DecodesWhatIsPlayedUntilStopped) {
    const auto& c = GetParam();
    PulseSandbox sandbox;
    TWINCW_REQUIRE_PULSE(sandbox);
    std::string input = kMonitor;
    if (c.byNumber) {
        const auto listed = listedInputs(runProcess(decodeArgs({"--list-inputs"})));
        ASSERT_TRUE(listed.contains(kMonitor));
        input = std::to_string(listed.at(kMonitor));
    }
    const fs::path wav = writeTransmission(tempDir() / "cq.wav", "CQ DE R1ABC R1ABC K", 3.0);

    std::vector<std::string> args = {"--input", input};
    args.insert(args.end(), c.args.begin(), c.args.end());
    LiveProcess decoder(decodeArgs(args), false);
    ASSERT_TRUE(decoder.waitForErrors("listening to \"twincw_in_monitor\"", 30.0)) << decoder.errors();
    Child player({"paplay", "-d", "twincw_in", wav.string()});
    ASSERT_TRUE(player.started());
    EXPECT_EQ(player.wait(), 0);
    EXPECT_TRUE(decoder.waitForOutput(c.expected, 30.0)) << "not decoded while running:\n"
                                                         << decoder.output() << decoder.errors();

    decoder.signal(SIGINT);
    const auto status = decoder.wait(30.0);
    ASSERT_TRUE(status) << "still running after Ctrl+C";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << "status " << *status << decoder.errors();
    EXPECT_NE(decoder.output().find("R1ABC"), std::string::npos) << decoder.output();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DecodeLive,
    ::testing::Values(LiveCase{"ByHand",
                               {"--latin", "--red-threshold", "950", "--blue-threshold", "950", "--speed", "87"},
                               false,
                               "CQ DE R1ABC R1ABC K\n"},
                      LiveCase{"Automatic", {"--auto", "--latin"}, true, "R1ABC R1ABC"},
                      // A spot needs the call twice after CQ: the spot line comes from live sound too.
                      LiveCase{"Skimming", {"--skim", "--spotter", "DL1ABC"}, false, "DX de DL1ABC-#:"}),
    [](const auto& p) { return std::string(p.param.name); });

struct Refused {
    const char* name;
    const char* input;
    std::vector<const char*> expected;  // parts of the one-line error
};
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class DecodeInputRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(DecodeInputRefused, WithOneLineAndStatus1) {
    const auto& c = GetParam();
    PulseSandbox sandbox;
    TWINCW_REQUIRE_PULSE(sandbox);
    const auto r = runProcess(decodeArgs({"--input", c.input}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    expectOneLine(r.err);
    for (const char* part : c.expected) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, DecodeInputRefused,
    ::testing::Values(Refused{"Unknown", "no_such_input", {"no input is called 'no_such_input'"}},
                      // Both monitors hold "monitor": the error names both.
                      Refused{"Ambiguous", "MONITOR", {"'MONITOR' could be any of", kMonitor, "twincw_out_monitor"}},
                      Refused{"NumberBeyondTheList", "999", {"there is no input 999"}},
                      Refused{"CannotBeOpened", "twincw_broken", {"twincw_broken"}}),
    [](const auto& p) { return std::string(p.param.name); });

// The sound server dies during a transmission: the line in progress is finished, written and
// saved in the journal, then one line tells of the loss and the decoder ends with status 1.
TEST(DecodeInput, ServerKilledEndsWithTheLinesSaved) {
    PulseSandbox sandbox;
    TWINCW_REQUIRE_PULSE(sandbox);
    const fs::path dir = tempDir();
    const fs::path journal = dir / "Magazine.txt";
    fs::remove(journal);
    const fs::path wav = writeTransmission(dir / "paris.wav", "PARIS PARIS PARIS PARIS", 0.0);
    LiveProcess decoder(decodeArgs({"--input", kMonitor, "--latin", "--journal", journal.string(), "--red-threshold",
                                    "950", "--blue-threshold", "950", "--speed", "87"}),
                        false);
    ASSERT_TRUE(decoder.waitForErrors("listening to", 30.0)) << decoder.errors();
    Child player({"paplay", "-d", "twincw_in", wav.string()});
    ASSERT_TRUE(player.started());
    std::this_thread::sleep_for(5s);  // 1.5 s of lead, then "PARIS" and some more
    ASSERT_TRUE(sandbox.signal(SIGKILL));

    const auto status = decoder.wait(30.0);
    ASSERT_TRUE(status) << "still running after its input went away";
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    const std::string err = decoder.errors().substr(decoder.errors().find('\n') + 1);  // after "listening to"
    expectOneLine(err);
    EXPECT_NE(err.find("\"twincw_in_monitor\" was lost"), std::string::npos) << err;
    // The kill may cut a letter short, and on a busy machine the player starts late: what matters
    // is that the text so far is there.
    EXPECT_NE(decoder.output().find(" PA"), std::string::npos) << decoder.output();
    std::ifstream in(journal, std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(saved.find(")  PA"), std::string::npos) << "the line in progress is not in the journal:\n" << saved;
}

}  // namespace
}  // namespace twincw::test
