// twincw-gen: writes a Morse (CW) test signal as a 16-bit stereo WAV file, the signal on the
// left channel and silence on the right, as the receiver takes it.
//
//   twincw-gen --text "CQ DE TEST" --wpm 20 --freq 700 --snr -3 -o cq.wav
//   twincw-gen --text "ПРИВЕТ" --cpm 80 --text2 "QRL?" --freq2 1200 --start2-ms 400 -o two.wav
//   twincw-gen --station "text=CQ DE DL1ABC;freq=700;wpm=22;snr=3"
//              --station "text=TEST OK2XYZ;freq=1100;wpm=30;snr=-2;start=1.5" -o band.wav
//
// Exit codes: 0 written; 1 the signal or the file failed (one line on stderr, no file left
// behind); 2 bad command line.
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "audio/wav_writer.h"
#include "signal/cw_synth.h"

namespace {

constexpr const char* kProgram = "twincw-gen";

struct StationOptions {
    std::string text;
    double frequencyHz = 700.0;
    std::optional<double> wpm;
    std::optional<double> cpm;
    double amplitude = 0.1;
    double jitter = 0.0;
    double startMs = 0.0;
    double fadeDb = 0.0;
    double fadePeriod = 8.0;
    double drift = 0.0;
    std::optional<double> snrDb;     // --station only: level from the SNR
    std::optional<double> levelDb;   // level relative to the first station
};

constexpr const char* kStationHelp =
    "A station of a band recording; repeat for more (up to 16 in all). Fields separated by ';': "
    "text=TEXT (required), freq=HZ, wpm=N or cpm=N, snr=DB (its level from the noise, which the "
    "first station's SNR sets) or level=DB (relative to the first station), start=S (delay), "
    "jitter=J, fade=DB, fade-period=S, drift=HZ_PER_S. Example: "
    "\"text=CQ DE DL1ABC;freq=700;wpm=22;snr=3;start=0.5\"";

double number(const std::string& key, const std::string& value) {
    std::size_t used = 0;
    double v = 0.0;
    try {
        v = std::stod(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != value.size() || !std::isfinite(v))
        throw CLI::ValidationError("--station", key + "=" + value + " is not a number");
    return v;
}

// "key=value;key=value" of one --station.
StationOptions parseStation(const std::string& spec) {
    StationOptions s;
    bool hasText = false;
    std::size_t at = 0;
    while (at <= spec.size()) {
        const std::size_t end = std::min(spec.find(';', at), spec.size());
        const std::string field = spec.substr(at, end - at);
        at = end + 1;
        if (field.empty()) continue;
        const std::size_t eq = field.find('=');
        if (eq == std::string::npos) throw CLI::ValidationError("--station", "\"" + field + "\" is not key=value");
        const std::string key = field.substr(0, eq);
        const std::string value = field.substr(eq + 1);
        if (key == "text") {
            s.text = value;
            hasText = true;
        } else if (key == "freq") s.frequencyHz = number(key, value);
        else if (key == "wpm") s.wpm = number(key, value);
        else if (key == "cpm") s.cpm = number(key, value);
        else if (key == "snr") s.snrDb = number(key, value);
        else if (key == "level") s.levelDb = number(key, value);
        else if (key == "start") s.startMs = 1000.0 * number(key, value);
        else if (key == "jitter") s.jitter = number(key, value);
        else if (key == "fade") s.fadeDb = number(key, value);
        else if (key == "fade-period") s.fadePeriod = number(key, value);
        else if (key == "drift") s.drift = number(key, value);
        else throw CLI::ValidationError("--station", "unknown field \"" + key + "\"");
    }
    if (!hasText) throw CLI::ValidationError("--station", "\"" + spec + "\" has no text=");
    if (s.wpm && s.cpm) throw CLI::ValidationError("--station", "give wpm= or cpm=, not both");
    if ((s.wpm && !(*s.wpm > 0.0)) || (s.cpm && !(*s.cpm > 0.0)))
        throw CLI::ValidationError("--station", "the speed must be above 0");
    if (s.snrDb && s.levelDb) throw CLI::ValidationError("--station", "give snr= or level=, not both");
    return s;
}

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

int failure(int code, const std::string& message) {
    std::cerr << kProgram << ": " << message << '\n';
    return code;
}

double dotSeconds(const StationOptions& s, double fallback) {
    if (s.wpm) return twincw::signal::dotSecondsFromWpm(*s.wpm);
    if (s.cpm) return twincw::signal::dotSecondsFromCpm(*s.cpm);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Writes a Morse (CW) test signal as a 16-bit stereo WAV file: the keyed tone (and "
                 "noise) on the left channel, silence on the right.",
                 kProgram};
    StationOptions first;
    StationOptions second;
    second.frequencyHz = 1000.0;
    int rate = twincw::signal::kDefaultSampleRate;
    double riseMs = 5.0;
    double leadMs = 500.0;
    double tailMs = 1000.0;
    std::optional<double> snrDb;
    std::string bandwidth = "2500";
    std::uint64_t seed = 1;
    std::string output;

    std::vector<std::string> stationSpecs;
    auto* text = app.add_option("--text", first.text, "Text to send (UTF-8: Latin, Cyrillic, digits, . , ? ! - ( \\ \")");
    app.add_option("--station", stationSpecs, kStationHelp);
    app.add_option("--freq", first.frequencyHz, "Tone frequency in Hz")->capture_default_str();
    auto* wpm = app.add_option("--wpm", first.wpm, "Speed in words per minute (PARIS; default 20)")
                    ->check(kPositive);
    app.add_option("--cpm", first.cpm, "Speed in characters per minute (10 dots a character)")
                    ->check(kPositive)
                    ->excludes(wpm);
    app.add_option("--amplitude", first.amplitude, "Peak level, fraction of full scale")->capture_default_str();
    app.add_option("--jitter", first.jitter, "Timing jitter: each element and gap scaled by 1 +- this (0..0.5)")
        ->capture_default_str();
    app.add_option("--fade-db", first.fadeDb, "Fading: the level swings by this many dB, peak to trough, around --amplitude")
        ->capture_default_str();
    app.add_option("--fade-period", first.fadePeriod, "Fading: seconds per swing")->capture_default_str();
    app.add_option("--drift", first.drift, "The tone drifts by this many Hz per second")->capture_default_str();
    app.add_option("--snr", snrDb, "Add white noise: tone power over noise power in the bandwidth, dB");
    app.add_option("--bandwidth", bandwidth, "Bandwidth of the SNR: 2500 (Hz) or full (0..rate/2)")
        ->check(CLI::IsMember({"2500", "full"}))
        ->capture_default_str();
    app.add_option("--seed", seed, "Seed of the noise and the jitter")->capture_default_str();
    app.add_option("--rate", rate, "Sample rate in Hz")->capture_default_str();
    app.add_option("--rise-ms", riseMs, "Rise and fall time of the raised-cosine edges, ms")->capture_default_str();
    app.add_option("--lead-ms", leadMs, "Silence before the signal, ms")->capture_default_str();
    app.add_option("--tail-ms", tailMs, "Silence after the signal, ms")->capture_default_str();

    auto* text2 = app.add_option("--text2", second.text, "Text of a second station on the same channel");
    app.add_option("--freq2", second.frequencyHz, "Second station: tone frequency in Hz")
        ->capture_default_str()
        ->needs(text2);
    auto* wpm2 = app.add_option("--wpm2", second.wpm, "Second station: words per minute (default: as the first)")
                     ->check(kPositive)
                     ->needs(text2);
    app.add_option("--cpm2", second.cpm, "Second station: characters per minute")
        ->check(kPositive)
        ->excludes(wpm2)
        ->needs(text2);
    auto* amplitude2 = app.add_option("--amplitude2", second.amplitude,
                                      "Second station: peak level (default: as the first)")
                           ->needs(text2);
    app.add_option("--level2-db", second.levelDb, "Second station: level relative to the first, dB")
        ->needs(text2)
        ->excludes(amplitude2);
    app.add_option("--jitter2", second.jitter, "Second station: timing jitter")->needs(text2);
    app.add_option("--start2-ms", second.startMs, "Second station: start this much after the first, ms")
        ->needs(text2);
    app.add_option("-o,--output", output, "WAV file to write")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);   // --help
        return failure(2, e.what());
    }
    if (output == "-") return failure(2, "-o: a WAV file needs a file name, not standard output");

    twincw::signal::SynthConfig config;
    config.sampleRate = rate;
    config.riseSeconds = riseMs / 1000.0;
    config.leadSeconds = leadMs / 1000.0;
    config.tailSeconds = tailMs / 1000.0;
    config.noiseBand = bandwidth == "full" ? twincw::signal::NoiseBand::Full : twincw::signal::NoiseBand::Receiver;
    config.seed = seed;
    const double firstDot = dotSeconds(first, twincw::signal::dotSecondsFromWpm(20.0));
    std::vector<StationOptions> stations;
    try {
        if (text->count() == 0 && stationSpecs.empty()) throw CLI::ValidationError("--text", "a text or a --station is needed");
        if (text->count() > 0) {
            first.snrDb = snrDb;
            stations.push_back(first);
        }
        if (text2->count() > 0) {
            if (text->count() == 0) throw CLI::ValidationError("--text2", "needs --text");
            if (amplitude2->count() == 0 && !second.levelDb) second.levelDb = 0.0;
            stations.push_back(second);
        }
        for (const std::string& spec : stationSpecs) stations.push_back(parseStation(spec));
        if (text->count() == 0) {
            if (snrDb && stations.front().snrDb) throw CLI::ValidationError("--snr", "give the first station's SNR once");
            if (snrDb) stations.front().snrDb = snrDb;
        }
        for (std::size_t i = 1; i < stations.size(); ++i)
            if (stations[i].snrDb && !stations.front().snrDb)
                throw CLI::ValidationError("--station", "a station's snr= needs the first station's SNR (--snr)");
    } catch (const CLI::ParseError& e) {
        return failure(2, e.what());
    }
    // The first station's SNR sets the noise; the others' levels follow from theirs.
    const StationOptions& reference = stations.front();
    config.snrDb = reference.snrDb;
    for (const StationOptions& o : stations) {
        double amplitude = o.amplitude;
        if (&o != &reference && o.snrDb) amplitude = reference.amplitude * std::pow(10.0, (*o.snrDb - *reference.snrDb) / 20.0);
        if (&o != &reference && o.levelDb) amplitude = reference.amplitude * std::pow(10.0, *o.levelDb / 20.0);
        twincw::signal::Station station{o.text, o.frequencyHz, dotSeconds(o, firstDot), amplitude, o.startMs / 1000.0, o.jitter};
        station.fadeDb = o.fadeDb;
        station.fadePeriodSeconds = o.fadePeriod;
        station.driftHzPerSecond = o.drift;
        config.stations.push_back(station);
    }

    bool created = false;
    try {
        twincw::signal::CwSynth synth(config);
        twincw::audio::WavWriter writer(output, rate);
        created = true;
        std::vector<std::int16_t> block(2 * 8192);
        while (const std::size_t frames = synth.render(block)) writer.write(std::span(block).first(2 * frames));
        writer.close();
        if (synth.clippedSamples() > 0)
            std::cerr << kProgram << ": warning: " << synth.clippedSamples()
                      << " samples clipped at full scale (lower --amplitude)\n";
        std::cout << output << ": " << synth.totalFrames() << " frames, "
                  << static_cast<double>(synth.totalFrames()) / rate << " s at " << rate << " Hz\n";
    } catch (const std::exception& e) {
        std::error_code ignored;
        if (created && std::filesystem::is_regular_file(output, ignored)) std::filesystem::remove(output, ignored);
        return failure(1, e.what());
    }
    return 0;
}
