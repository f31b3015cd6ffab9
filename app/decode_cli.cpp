#include "decode_cli.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <variant>

#include "audio/file_reader.h"
#include "core/cp1251.h"
#include "headless/start_time.h"
#include "tuning/integer_entry.h"
#include "tuning/speed_selector.h"

namespace twincw::cli {

namespace {

std::int32_t typedFrequency(const std::string& text, const char* option) {
    // What the frequency box takes: decimal with an optional sign, or hexadecimal after $ or 0x.
    const auto check = tuning::classifyIntegerEntry(text);
    if (check.kind != tuning::EntryKind::Valid)
        throw UsageError(std::string(option) + ": '" + text + "' is not an integer frequency in Hz");
    return check.value;
}

std::int32_t speedDot(const std::string& speed) {
    if (speed == "auto" || speed == cp1251ToUtf8(tuning::kAutoSpeedEntry)) return 0;
    for (const auto entry : tuning::kSpeedEntries)
        if (entry == speed) return tuning::selectedDot(entry);
    std::string list;
    for (std::size_t i = 1; i < tuning::kSpeedEntries.size(); ++i)
        list += (i > 1 ? " " : "") + std::string(tuning::kSpeedEntries[i]);
    throw UsageError("--speed: '" + speed + "' is not one of auto " + list + " (characters per minute)");
}

// --input as a number of the list: digits only; nullopt for a name. Numbers start at 1.
std::optional<long long> inputNumber(const std::string& text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return std::nullopt;
    long long n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc{} || end != text.data() + text.size()) return -1;  // too long to be one
    return n;
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

void addDecodeOptions(CLI::App& app, DecodeOptions& o) {
    app.add_option("input", o.input,
                   "Audio file (any format libsndfile reads, any rate), or - for standard input with --raw");
    auto* raw = app.add_flag("--raw", o.raw,
                             "Input is raw 16-bit little-endian samples, no header (stereo at 20480 frames/s unless "
                             "--rate and --channels say otherwise)");
    // Also the rate of raw I/Q (iq_cli.h), which is checked there.
    app.add_option("--rate", o.rawRate,
                   "With --raw: frames per second of the input (resampled to 20480); default 20480. With --iq "
                   "--iq-format, or --iq --input for a sound input: I/Q samples per second")
        ->check(CLI::Range(audio::kMinFileRate, 2400000));
    app.add_option("--channels", o.rawChannels,
                   "With --raw: 1 (mono, taken as the left channel) or 2 (stereo, left first); default 2")
        ->check(CLI::Range(1, 2))
        ->needs(raw);
    // The automatic mode finds each signal's frequency, speed and level itself: the manual
    // chain's settings are refused beside it.
    auto* automatic = app.add_flag("--auto", o.automatic,
                                   "Automatic mode: red copies the strongest keyed signal anywhere in 300..2850 Hz, "
                                   "blue the next, at their own speeds; no settings");
    app.add_option(
        "--red", o.redHz,
        "Red channel frequency in Hz as typed into its box (300..2850; $ or 0x for hexadecimal); default 1710");
    app.add_option("--blue", o.blueHz, "Blue channel frequency in Hz; default 1910");
    app.add_option("--red-periods", o.redPeriods, "Red integration time in signal periods")->check(CLI::Range(5, 100));
    app.add_option("--blue-periods", o.bluePeriods, "Blue integration time in signal periods")
        ->check(CLI::Range(5, 100));
    app.add_option("--red-threshold", o.redThreshold, "Red noise cut-off (threshold slider value)")
        ->check(CLI::Range(100, 1500));
    app.add_option("--blue-threshold", o.blueThreshold, "Blue noise cut-off (threshold slider value)")
        ->check(CLI::Range(100, 1500));
    app.add_option("--speed", o.speed,
                   "auto, or a fixed speed of the speed selector in characters per minute (20 .. 2500)");
    app.add_flag("--latin", o.latin, "Start with the Latin alphabet (the \"Engl\" box ticked)");
    app.add_option("--line-cap", o.lineCap, "Characters a line label shows")->check(CLI::Range(1, 1000000));
    app.add_option("--block", o.block, "Frames per captured block")->check(CLI::Range(1, 1 << 20));
    app.add_option("--journal", o.journalFile, "Also keep a journal file in the window's format, newest entry on top");
    app.add_option("--encoding", o.encoding, "Output text encoding")->check(CLI::IsMember({"utf8", "cp1251"}));
    app.add_flag("--trace", o.trace,
                 "Print every event of the receive chain instead of the journal (with --auto: every event of the "
                 "automatic receiver's signals)");
    app.add_option("--start", o.start,
                   "Local time of the recording's first frame, \"YYYY-MM-DD hh:mm:ss\" (default: now); with --skim "
                   "also a UTC time hhmm, hh:mm or hh:mm:ss (spot times are UTC)");
    app.add_flag("--demo", o.demo,
                 "Decode the built-in demonstration (two stations below the noise) by hand, then in automatic mode");
    app.add_option("--seed", o.seed, "With --demo: the seed of the noise");
    app.add_flag("-q,--quiet", o.quiet, "No progress line on standard error");
    // A sound-card input instead of a file: decoded until a signal stops the program or the
    // input is lost.
    auto* input = app.get_option("input");
    auto* sound = app.add_option("--input", o.soundInput,
                                 "Decode a sound-card input instead of a file, until Ctrl+C: its number in "
                                 "--list-inputs, its name, or a part of its name that only it has")
                      ->check(CLI::Validator(
                          [](const std::string& text) -> std::string {
                              if (text.empty()) return "names no input";
                              const auto n = inputNumber(text);
                              if (n && *n < 1) return "'" + text + "' is no input number (the list starts at 1)";
                              return {};
                          },
                          "NUMBER|NAME"));
    auto* list = app.add_flag("--list-inputs", o.listInputs, "List the sound-card inputs, numbered, and exit");
    for (CLI::Option* other : {input, raw, app.get_option("--demo"), sound}) list->excludes(other);
    for (CLI::Option* other : {input, raw, app.get_option("--demo")}) sound->excludes(other);
    for (const char* manual : {"--red", "--blue", "--red-periods", "--blue-periods", "--red-threshold",
                               "--blue-threshold", "--speed", "--demo"})
        app.get_option(manual)->excludes(automatic);
}

headless::ReceiverSettings settingsFrom(const DecodeOptions& o) {
    headless::ReceiverSettings s;
    if (!o.redHz.empty()) s.redHz = typedFrequency(o.redHz, "--red");
    if (!o.blueHz.empty()) s.blueHz = typedFrequency(o.blueHz, "--blue");
    s.redPeriods = o.redPeriods;
    s.bluePeriods = o.bluePeriods;
    s.redThreshold = o.redThreshold;
    s.blueThreshold = o.blueThreshold;
    s.fixedDot = speedDot(o.speed);
    s.latin = o.latin;
    s.lineCap = o.lineCap;
    s.automatic = o.automatic;
    return s;
}

std::string inputListLine(std::size_t index, const std::string& name) {
    return std::to_string(index + 1) + "  " + name;
}

int chooseInput(const std::vector<std::string>& names, const std::string& wanted) {
    const auto exact = std::find(names.begin(), names.end(), wanted);
    if (exact != names.end()) return static_cast<int>(exact - names.begin());
    if (const auto n = inputNumber(wanted)) {
        if (*n >= 1 && static_cast<std::size_t>(*n) <= names.size()) return static_cast<int>(*n - 1);
        throw std::runtime_error("--input: there is no input " + wanted + "; the sound system lists " +
                                 std::to_string(names.size()) + " (see --list-inputs)");
    }
    std::vector<std::size_t> holding;
    const std::string part = lowered(wanted);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (lowered(names[i]).find(part) != std::string::npos) holding.push_back(i);
    if (holding.size() == 1) return static_cast<int>(holding.front());
    if (holding.empty()) throw std::runtime_error("--input: no input is called '" + wanted + "' (see --list-inputs)");
    std::string candidates;
    for (const std::size_t i : holding)
        candidates += (candidates.empty() ? "" : ", ") + std::to_string(i + 1) + " '" + names[i] + "'";
    throw std::runtime_error("--input: '" + wanted + "' could be any of " + candidates);
}

std::time_t startTime(const std::string& text) {
    if (text.empty()) return std::time(nullptr);
    const auto parsed = headless::parseStartTime(text);
    if (const auto* error = std::get_if<headless::StartTimeError>(&parsed))
        throw UsageError("--start: " + error->reason);
    return std::get<std::time_t>(parsed);
}

}  // namespace twincw::cli
