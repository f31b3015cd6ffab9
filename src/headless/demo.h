#pragma once
// The built-in demonstration: two stations below the noise, on the red and blue channels'
// start frequencies, with known texts, and receiver settings that suit them.
#include <cstdint>
#include <string>
#include <string_view>

#include "headless/headless_receiver.h"
#include "signal/cw_synth.h"

namespace twincw::headless {

struct Demo {
    signal::SynthConfig synth;  // the transmission, noise included
    ReceiverSettings settings;  // how to set the receiver for it
    std::string settingsOptions;  // the same settings as twincw-decode options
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

}  // namespace twincw::headless
