/*
 * Opens the SDR that --input names, or returns nullptr so that the caller goes on with a sound
 * input, a file or standard input. The parser cannot tell which kind a name means, so
 * addSdrOptions loosens its rules and openSdrInput checks the options itself, once the name has
 * been looked up in one joined list of inputs.
 */
#include "sdr_cli.h"

#include <stdexcept>
#include <vector>

#include "audio/quiet_stderr.h"
#include "decode_cli.h"
#include "live_input.h"
#include "sdr_inputs.h"

namespace twincw::cli {

void addSdrOptions(CLI::App& app, SdrOptions& o) {
    app.add_option("--gain", o.gainDb,
                   "With an SDR --input: the receiver's gain in dB (default: its automatic gain, if it has one)")
        ->check(CLI::Range(-50.0, 100.0));
    // get_option throws when --iq has not been added yet; the options below are looked up without
    // throwing and may be absent.
    auto* iq = app.get_option("--iq");
    for (const char* name : {"--center-khz", "--span-khz", "--workers"})
        if (auto* option = app.get_option_no_throw(name)) option->remove_needs(iq);
}

std::unique_ptr<iq::IqSource> openSdrInput(const std::string& wanted, bool skim, const IqOptions& iq,
                                           const SdrOptions& sdr, std::optional<int> rate, std::string& name) {
    // With --iq, --center-khz and --span-khz suit other inputs too, so only --gain is refused
    // then.
    const auto soundOnly = [&](const char* why) {
        if (iq.centerKhz && !iq.iq) throw UsageError(std::string("--center-khz needs --iq or an SDR ") + why);
        if (iq.spanKhz && !iq.iq) throw UsageError(std::string("--span-khz needs --iq or an SDR ") + why);
        if (sdr.gainDb) throw UsageError(std::string("--gain needs an SDR ") + why);
    };
    if (wanted.empty()) {
        soundOnly("--input");
        return nullptr;
    }
    std::vector<std::string> names;
    std::unique_ptr<SoundInputs> sound;
    {
        const audio::QuietStderr quiet(true, audio::QuietStderr::Cerr::ToStderr);
        sound = std::make_unique<SoundInputs>();
        try {
            names = sound->open();
        } catch (const std::runtime_error&) {
            // No sound system: the SDRs alone are listed.
        }
    }
    // An index below this count is a sound input; the rest shift down by it. With 3 sound inputs,
    // index 4 is entry 1 (from 0) of sdrs.names().
    const std::size_t soundCount = names.size();
    SdrInputs sdrs;
    names.insert(names.end(), sdrs.names().begin(), sdrs.names().end());
    if (sdrs.names().empty()) {
        soundOnly("--input (none is listed)");
        return nullptr;  // the sound input's own choosing tells what is wrong with `wanted`
    }
    const auto index = static_cast<std::size_t>(chooseInput(names, wanted));
    if (index < soundCount) {
        soundOnly("--input");
        return nullptr;
    }
    name = names[index];
    if (!skim) throw UsageError("the SDR \"" + name + "\" is skimmed: give --skim");
    if (!iq.centerKhz) throw UsageError("an SDR input needs --center-khz: the frequency to tune it to");
    SdrSettings settings;
    if (rate) settings.rate = *rate;
    settings.centerHz = *iq.centerKhz * 1000.0;
    settings.gainDb = sdr.gainDb;
    return sdrs.open(index - soundCount, settings);
}

}  // namespace twincw::cli
