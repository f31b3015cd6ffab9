#pragma once
// twincw-decode --skim: the options of band skimming, and the session that decodes every
// signal of the band from a frame source, printing each finished line and each spot (and
// serving the spots over telnet with --spots-port).
#include <CLI/CLI.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "audio/file_reader.h"
#include "headless/stop_signals.h"
#include "rig/rig_control.h"
#include "skimmer/skimmer.h"
#include "skimmer/spot_server.h"
#include "skimmer/spotter.h"

namespace twincw::cli {

struct SkimOptions {
    bool skim = false;
    std::string spotter = "TWINCW";
    std::optional<double> dialKhz;
    bool lsb = false;
    std::optional<std::uint16_t> spotsPort;
    std::string spotsBind = "127.0.0.1";
    std::size_t spotsMaxClients = 1000;
    // The radio under control: a hamlib model on a port, or a running rigctld.
    std::optional<int> rigModel;
    std::string rigPort;
    std::string rigctld;
    double pitchHz = 700;
};

// Adds --skim and its options to `app`, bound to `o`; the receiver's manual options given
// with --skim are refused by the parser (a one-line error).
void addSkimOptions(CLI::App& app, SkimOptions& o);

// The UTC second of the day of the first frame: `start` as "hhmm", "hh:mm" or "hh:mm:ss" in
// UTC, or the decoder's own "YYYY-MM-DD hh:mm:ss" in local time; now when empty. Throws
// UsageError.
int skimStartSecondOfDay(const std::string& start);
// The same start as UTC seconds from 1970-01-01 (its date: the UTC day now for a bare time).
std::int64_t skimStartUtc(const std::string& start);

// The radio the options name, checked (nothing when none is named). Throws UsageError.
std::optional<rig::Target> rigTargetFrom(const SkimOptions& o);

// Where spot lines come from, checked (spotter call, dial, sideband, start). Throws UsageError.
skimmer::SpotFeedSettings spotFeedFrom(const SkimOptions& o, const std::string& start);

// The telnet spot feed the options ask for (--spots-port), signed by `spotter`, logging on
// standard error unless `quiet`; nothing without a port. Throws std::runtime_error.
std::unique_ptr<skimmer::SpotServer> startSpotServer(const SkimOptions& o, const std::string& spotter, bool quiet);

struct SkimRun {
    const SkimOptions& options;
    skimmer::SpotFeedSettings feed;
    bool utf8 = true;  // text in UTF-8, else Windows-1251
    bool quiet = false;  // no server log on standard error
    std::int32_t block = 2048;
    std::optional<rig::Target> rig;  // the dial and sideband come from it while it answers
};

// Skims the source to its end or a stop, then finishes the lines in progress. With a radio,
// spots and lines give the frequency from its dial and mode as they are read (the feed's
// dial and sideband before the radio first answers and after it was lost), and a move of its
// dial starts the band afresh. Throws
// std::runtime_error (output, server) and audio::InputError.
headless::Stop runSkim(const SkimRun& run, audio::FrameSource& source, headless::StopSignals& stop);

// A decoded line as printed: "hh:mm:ssZ  1320 Hz  24 WPM   +8 dB  TEXT", with the spot
// frequency in kHz instead of the tone when a dial is given.
std::string skimTextLine(const skimmer::SkimmedLine& line, const skimmer::SpotFeedSettings& feed, bool dialGiven);

}  // namespace twincw::cli
