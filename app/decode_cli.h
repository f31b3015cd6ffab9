#pragma once
// twincw-decode's command line: its options, and what they mean for the receiver, apart from
// running the program (so that a test or a fuzz target can parse a command line without
// decoding anything).
#include <CLI/CLI.hpp>

#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

#include "headless/demo.h"
#include "headless/headless_receiver.h"

namespace twincw::cli {

// A command line that parses but cannot be used; exit status 2 like a parse error.
class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct DecodeOptions {
    std::string input;
    bool raw = false;
    int rawRate = 20480;
    int rawChannels = 2;
    std::string redHz, blueHz;
    std::optional<std::int32_t> redPeriods, bluePeriods, redThreshold, blueThreshold;
    std::string speed = "auto";
    bool latin = false;
    std::int32_t lineCap = 92;
    std::int32_t block = 2048;
    std::string journalFile;
    std::string encoding = "utf8";
    bool trace = false;
    std::string start;
    bool demo = false;
    std::uint64_t seed = headless::kDemoSeed;
    bool quiet = false;
    bool automatic = false;
};

// Adds every option of twincw-decode to `app`, bound to `o`.
void addDecodeOptions(CLI::App& app, DecodeOptions& o);

// The receiver settings the options give. Throws UsageError.
headless::ReceiverSettings settingsFrom(const DecodeOptions& o);

// --start as a calendar time; the current time when it is empty. Throws UsageError.
std::time_t startTime(const std::string& text);

}  // namespace twincw::cli
