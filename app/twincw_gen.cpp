// twincw-gen: writes a Morse (CW) test signal as a 16-bit stereo WAV file, the signal on the
// left channel and silence on the right, as the receiver takes it.
//
//   twincw-gen --text "CQ DE TEST" --wpm 20 --freq 700 --snr -3 -o cq.wav
//   twincw-gen --text "ПРИВЕТ" --cpm 80 --text2 "QRL?" --freq2 1200 --start2-ms 400 -o two.wav
//
// Exit codes: 0 written; 1 the signal or the file failed (one line on stderr, no file left
// behind); 2 bad command line.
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
};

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
    config.snrDb = snrDb;
    config.noiseBand = bandwidth == "full" ? twincw::signal::NoiseBand::Full : twincw::signal::NoiseBand::Receiver;
    config.seed = seed;
    const double firstDot = dotSeconds(first, twincw::signal::dotSecondsFromWpm(20.0));
    config.stations.push_back({first.text, first.frequencyHz, firstDot, first.amplitude, 0.0, first.jitter});
    if (text2->count() > 0) {
        const double amplitude = amplitude2->count() > 0 ? second.amplitude : first.amplitude;
        config.stations.push_back({second.text, second.frequencyHz, dotSeconds(second, firstDot), amplitude,
                                   second.startMs / 1000.0, second.jitter});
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
