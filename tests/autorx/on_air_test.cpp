// The automatic receiver on what a radio delivers: static, the radio's AGC pumped by a tune-up
// carrier, a fluttering signal.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "autorx/engine.h"
#include "recorder.h"

namespace twincw::autorx {
namespace {

using test::Recorder;
using test::station;

constexpr const char* kText = "TEST DE DL1ABC DL1ABC K";
constexpr double kWpm = 20.0;
constexpr double kHz = 900.0;

Config latin() {
    Config c;
    c.latin = true;
    return c;
}

// The station's copy: the text of the signal found nearest its tone.
std::string copyOf(const Recorder& r) {
    for (const SignalInfo& s : r.found)
        if (std::abs(s.frequencyHz - kHz) < 30.0) return r.text.count(s.id) != 0 ? r.text.at(s.id) : std::string();
    return {};
}

struct RadioCase {
    const char* name;
    std::function<void(signal::SynthConfig&)> make;
};

class ThroughTheRadio : public ::testing::TestWithParam<RadioCase> {};

// What the radio does to the band changes no word of the station's copy.

TEST_P(ThroughTheRadio, CopiesEveryWord) {
    signal::SynthConfig c;
    c.stations = {station(kText, kHz, kWpm, 0.002)};
    c.snrDb = 3.0;
    c.leadSeconds = 2.0;
    c.tailSeconds = 2.0;
    c.seed = 5;
    GetParam().make(c);
    signal::CwSynth synth(c);
    Engine engine(latin());
    Recorder r(engine);
    engine.process(synth.renderAll());
    engine.flush();
    EXPECT_EQ(copyOf(r), kText);
}

INSTANTIATE_TEST_SUITE_P(Conditions, ThroughTheRadio,
                         ::testing::Values(
                             // Someone tunes up 600 Hz away, 25 dB over the station, inside "DE" and again inside the
                             // second call: the AGC's gain falls by as much and comes back over a second.
                             RadioCase{
                                 "tune_up_carriers",
                                 [](signal::SynthConfig& c) {
                                     c.radio.carriers = {{3.9, 1.5, kHz + 600.0, 25.0}, {8.2, 1.5, kHz + 600.0, 25.0}};
                                     c.radio.filter = {2500.0, 1550.0, 4};
                                     c.radio.agc.on = true;
                                 }},
                             // Static as it comes: clicks (3/s, 0.1-2 ms, 15-40 dB over the noise) and crashes
                             // (0.35/s, 20-400 ms, 6-25 dB over).
                             RadioCase{"static",
                                       [](signal::SynthConfig& c) {
                                           c.radio.staticBursts.clicksPerSecond = 3.0;
                                           c.radio.staticBursts.crashesPerSecond = 0.35;
                                           c.seed = 2;  // bursts of this recording fall inside "TEST" and the calls
                                       }},
                             // Flutter over polar paths, slow enough that the dot's integrator does not smooth it.
                             RadioCase{"flutter_5_hz",
                                       [](signal::SynthConfig& c) {
                                           c.stations[0].flutterDepth = 0.5;
                                           c.stations[0].flutterHz = 5.0;
                                       }}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace twincw::autorx
