#include "signal/demo_transmission.h"

namespace twincw::signal {

namespace {
// With the noise of that ratio the input peaks land in the input level bar's yellow ("normal")
// band, without clipping.
constexpr double kAmplitude = 0.14;
}  // namespace

SynthConfig demoTransmission(std::uint64_t seed, double leadSeconds) {
    SynthConfig config;
    Station red;
    red.text = "ВСЕМ ВСЕМ ПРИЕМ КОДА МОРЗЕ НИЖЕ УРОВНЯ ШУМА";
    red.frequencyHz = kDemoRed.frequencyHz;
    red.dotSeconds = dotSecondsFromCpm(kDemoRed.charactersPerMinute);
    red.amplitude = kAmplitude;
    Station blue;
    blue.text = "ДВА КАНАЛА ПРИНИМАЮТ ОДНОВРЕМЕННО КРАСНЫЙ И СИНИЙ 73";
    blue.frequencyHz = kDemoBlue.frequencyHz;
    blue.dotSeconds = dotSecondsFromCpm(kDemoBlue.charactersPerMinute);
    blue.amplitude = kAmplitude;
    config.stations = {red, blue};
    // Both stations stop together, so neither channel is left with noise alone (on which it
    // keys) while the other finishes.
    endTogether(config);
    config.snrDb = kDemoSnrFullBandDb;
    config.noiseBand = NoiseBand::Full;
    config.leadSeconds = leadSeconds;
    // A short pause after it: long enough to end the lines, too short for a channel to fill its
    // line with noise before the window's demo input repeats the transmission.
    config.tailSeconds = 0.8;
    config.seed = seed;
    return config;
}

}  // namespace twincw::signal
