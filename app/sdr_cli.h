#pragma once
// twincw-decode on an SDR device: --input names one listed after the sound inputs, and
// --center-khz, --rate and --gain set it; its whole span is skimmed as I/Q.
#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>

#include "iq/iq_source.h"
#include "iq_cli.h"

namespace twincw::cli {

struct SdrOptions {
    std::optional<double> gainDb;
};

// Adds --gain; lets --center-khz, --span-khz and --workers go with --input (an SDR) as with --iq.
// Call after addIqOptions().
void addSdrOptions(CLI::App& app, SdrOptions& o);

// The SDR that --input `wanted` names, opened and streaming; nullptr when `wanted` is empty or a
// sound input. Throws UsageError for options that need an SDR or that an SDR needs (--skim,
// --center-khz), and std::runtime_error (one line) when the device cannot be opened.
std::unique_ptr<iq::IqSource> openSdrInput(const std::string& wanted, bool skim, const IqOptions& iq,
                                           const SdrOptions& sdr, std::optional<int> rate, std::string& name);

}  // namespace twincw::cli
