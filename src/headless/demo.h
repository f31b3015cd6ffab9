#pragma once
// The built-in demonstration: the window's demo transmission (two stations below the noise, on
// the red and blue channels' start frequencies, with known texts), and the manual receiver's
// settings that suit it.
#include <cstdint>
#include <string>
#include <string_view>

#include "headless/headless_receiver.h"
#include "signal/cw_synth.h"

namespace twincw::headless {

struct Demo {
    signal::SynthConfig synth;  // the transmission, noise included
    ReceiverSettings settings;  // how to set the manual receiver for it
    std::string settingsOptions;  // the same settings as twincw-decode options
    std::string speed;  // the speed selector's entry in them
    std::string redText;  // UTF-8, as sent
    std::string blueText;
    std::string description;  // one line: frequencies, speed, SNR
};

// `seed` draws the noise; the default one decodes without a wrong letter.
inline constexpr std::uint64_t kDemoSeed = 7;
Demo makeDemo(std::uint64_t seed = kDemoSeed);

// Letters of a decoded line compared with what was sent: spaces are not compared (the decoder
// sets its own word gaps).
bool sameLetters(std::string_view sentUtf8, std::string_view receivedUtf8);

// What one receiver copied of the demo: red's and blue's lines joined (UTF-8).
struct DemoCopy {
    std::string red, blue;
};
enum class DemoVerdict {
    Right,  // each channel holds its own station's letters
    RightSwapped,  // red holds blue's station and blue red's: right when `eitherWay`
    Wrong,
};
// The demo's two stations are equally strong, so the automatic mode may give either of them to
// red: `eitherWay` lets the channels hold the texts swapped. The manual chain is tuned to each
// station's frequency and must hold its own.
DemoVerdict judge(const Demo& demo, const DemoCopy& copy, bool eitherWay);

}  // namespace twincw::headless
