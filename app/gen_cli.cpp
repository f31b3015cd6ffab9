#include "gen_cli.h"

#include <exception>

namespace twincw::cli {

namespace {

// kPositive's message prints the largest double in full.
const CLI::Validator kPositive(
    [](std::string& value) -> std::string {
        try {
            std::size_t used = 0;
            const double v = std::stod(value, &used);
            if (used == value.size() && v > 0.0) return {};
        } catch (const std::exception&) {
        }
        return "must be a number above 0, not " + value;
    },
    "POSITIVE");

double dotSeconds(const GenStation& s, double fallback) {
    if (s.wpm) return signal::dotSecondsFromWpm(*s.wpm);
    if (s.cpm) return signal::dotSecondsFromCpm(*s.cpm);
    return fallback;
}

}  // namespace

void addGenOptions(CLI::App& app, GenOptions& o) {
    GenStation& first = o.first;
    GenStation& second = o.second;
    app.add_option("--text", first.text, "Text to send (UTF-8: Latin, Cyrillic, digits, . , ? ! - ( \\ \")")
        ->required();
    app.add_option("--freq", first.frequencyHz, "Tone frequency in Hz")->capture_default_str();
    auto* wpm = app.add_option("--wpm", first.wpm, "Speed in words per minute (PARIS; default 20)")
                    ->check(kPositive);
    app.add_option("--cpm", first.cpm, "Speed in characters per minute (10 dots a character)")
                    ->check(kPositive)
                    ->excludes(wpm);
    app.add_option("--amplitude", first.amplitude, "Peak level, fraction of full scale")->capture_default_str();
    app.add_option("--jitter", first.jitter, "Timing jitter: each element and gap scaled by 1 +- this (0..0.5)")
        ->capture_default_str();
    app.add_option("--snr", o.snrDb, "Add white noise: tone power over noise power in the bandwidth, dB");
    app.add_option("--bandwidth", o.bandwidth, "Bandwidth of the SNR: 2500 (Hz) or full (0..rate/2)")
        ->check(CLI::IsMember({"2500", "full"}))
        ->capture_default_str();
    app.add_option("--seed", o.seed, "Seed of the noise and the jitter")->capture_default_str();
    app.add_option("--rate", o.rate, "Sample rate in Hz")->capture_default_str();
    app.add_option("--rise-ms", o.riseMs, "Rise and fall time of the raised-cosine edges, ms")->capture_default_str();
    app.add_option("--lead-ms", o.leadMs, "Silence before the signal, ms")->capture_default_str();
    app.add_option("--tail-ms", o.tailMs, "Silence after the signal, ms")->capture_default_str();

    o.text2 = app.add_option("--text2", second.text, "Text of a second station on the same channel");
    app.add_option("--freq2", second.frequencyHz, "Second station: tone frequency in Hz")
        ->capture_default_str()
        ->needs(o.text2);
    auto* wpm2 = app.add_option("--wpm2", second.wpm, "Second station: words per minute (default: as the first)")
                     ->check(kPositive)
                     ->needs(o.text2);
    app.add_option("--cpm2", second.cpm, "Second station: characters per minute")
        ->check(kPositive)
        ->excludes(wpm2)
        ->needs(o.text2);
    o.amplitude2 = app.add_option("--amplitude2", second.amplitude, "Second station: peak level (default: as the first)")
                       ->needs(o.text2);
    app.add_option("--jitter2", second.jitter, "Second station: timing jitter")->needs(o.text2);
    app.add_option("--start2-ms", second.startMs, "Second station: start this much after the first, ms")
        ->needs(o.text2);
    app.add_option("-o,--output", o.output, "WAV file to write")->required();
}

signal::SynthConfig synthConfig(const GenOptions& o) {
    signal::SynthConfig config;
    config.sampleRate = o.rate;
    config.riseSeconds = o.riseMs / 1000.0;
    config.leadSeconds = o.leadMs / 1000.0;
    config.tailSeconds = o.tailMs / 1000.0;
    config.snrDb = o.snrDb;
    config.noiseBand = o.bandwidth == "full" ? signal::NoiseBand::Full : signal::NoiseBand::Receiver;
    config.seed = o.seed;
    const double firstDot = dotSeconds(o.first, signal::dotSecondsFromWpm(20.0));
    config.stations.push_back({o.first.text, o.first.frequencyHz, firstDot, o.first.amplitude, 0.0, o.first.jitter});
    if (o.text2 != nullptr && o.text2->count() > 0) {
        const double amplitude = o.amplitude2->count() > 0 ? o.second.amplitude : o.first.amplitude;
        config.stations.push_back({o.second.text, o.second.frequencyHz, dotSeconds(o.second, firstDot), amplitude,
                                   o.second.startMs / 1000.0, o.second.jitter});
    }
    return config;
}

}  // namespace twincw::cli
