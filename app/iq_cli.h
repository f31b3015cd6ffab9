#pragma once
// twincw-decode --skim --iq: skimming a whole band segment from I/Q (a two-channel recording, or
// raw I/Q from a file or standard input), with absolute frequencies from the receiver's centre.
#include <CLI/CLI.hpp>

#include <optional>
#include <string>

#include "headless/stop_signals.h"
#include "iq/iq_source.h"
#include "skim_cli.h"

namespace twincw::cli {

struct IqOptions {
    bool iq = false;
    bool swapIq = false;
    std::optional<double> centerKhz;
    std::optional<double> spanKhz;
    std::string format;  // raw I/Q: u8, s16, f32; empty for a recording
    int workers = 0;  // 0: one per core
};

// Adds --iq and its options; call after addDecodeOptions() and addSkimOptions().
void addIqOptions(CLI::App& app, IqOptions& o);

// The I/Q source the options name (a recording, or raw I/Q from `input`, "-" being standard
// input), checked. Throws UsageError for what the command line got wrong and
// audio::InputError for an input that cannot be read as I/Q.
std::unique_ptr<iq::IqSource> openIqSource(const IqOptions& o, const std::string& input, int rate, bool rateGiven,
                                           headless::StopSignals& stop, std::int64_t& totalSamples);

struct IqRun {
    const SkimOptions& skim;
    const IqOptions& iq;
    skimmer::SpotFeedSettings feed;
    bool utf8 = true;
    bool quiet = false;
    std::int64_t totalSamples = 0;  // 0 when unknown
};

// Skims the source to its end or a stop, then finishes the lines in progress. Lines and spots
// as runSkim()'s, with absolute frequencies; a progress line on standard error when it is a
// terminal; samples the source dropped are told there. Throws std::runtime_error (output,
// server, span) and audio::InputError.
headless::Stop runIqSkim(const IqRun& run, iq::IqSource& source, headless::StopSignals& stop);

}  // namespace twincw::cli
