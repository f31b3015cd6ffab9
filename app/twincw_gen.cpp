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
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "audio/wav_writer.h"
#include "gen_cli.h"
#include "signal/cw_synth.h"

namespace {

constexpr const char* kProgram = "twincw-gen";

int failure(int code, const std::string& message) {
    std::cerr << kProgram << ": " << message << '\n';
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Writes a Morse (CW) test signal as a 16-bit stereo WAV file: the keyed tone (and "
        "noise) on the left channel, silence on the right.",
        kProgram};
    twincw::cli::GenOptions options;
    twincw::cli::addGenOptions(app, options);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help
        return failure(2, e.what());
    }
    const std::string& output = options.output;
    if (output == "-") return failure(2, "-o: a WAV file needs a file name, not standard output");
    twincw::signal::SynthConfig config;
    try {
        config = twincw::cli::synthConfig(options);
    } catch (const CLI::ParseError& e) {
        return failure(2, e.what());
    }
    const int rate = config.sampleRate;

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
