#include "audio/demo_input.h"

#include <algorithm>
#include <memory>
#include <string>

namespace twincw::audio {

namespace {

// The detector listens at 1710 Hz (red) and 1910 Hz (blue) until the operator tunes it.
constexpr double kRedHz = 1710.0;
constexpr double kBlueHz = 1910.0;
// Each station lies 1 dB below the noise of the whole audio band (0..10240 Hz): the receiver's
// start settings copy it with a few wrong letters, the periods sliders at their top end
// (100 periods) copy it clean, and with them the stations still copy a good way further down.
constexpr double kSnrDb = -1.0;
constexpr double kRedCharactersPerMinute = 50.0;
constexpr double kBlueCharactersPerMinute = 60.0;
// With the noise of that ratio the input peaks land in the input level bar's yellow ("normal")
// band, without clipping.
constexpr double kAmplitude = 0.14;

}  // namespace

DemoInput::DemoInput(DemoSettings settings)
    : m_settings(settings), m_paced({settings.period, settings.blockLimit, {}}, m_errors) {}

DemoInput::~DemoInput() { stopCapture(); }

const char* DemoInput::inputName() { return "Демонстрация: две станции под шумом"; }

signal::SynthConfig DemoInput::transmission(std::uint64_t seed) {
    signal::SynthConfig config;
    signal::Station red;
    red.text = "ВСЕМ ВСЕМ ПРИЕМ КОДА МОРЗЕ НИЖЕ УРОВНЯ ШУМА";
    red.frequencyHz = kRedHz;
    red.dotSeconds = signal::dotSecondsFromCpm(kRedCharactersPerMinute);
    red.amplitude = kAmplitude;
    signal::Station blue;
    blue.text = "ДВА КАНАЛА ПРИНИМАЮТ ОДНОВРЕМЕННО КРАСНЫЙ И СИНИЙ 73";
    blue.frequencyHz = kBlueHz;
    blue.dotSeconds = signal::dotSecondsFromCpm(kBlueCharactersPerMinute);
    blue.amplitude = kAmplitude;
    config.stations = {red, blue};
    // Both stations stop together, so neither channel is left with noise alone (on which it
    // keys) while the other finishes.
    signal::endTogether(config);
    config.snrDb = kSnrDb;
    config.noiseBand = signal::NoiseBand::Full;
    // A short pause between repeats: long enough to end the lines, too short for a channel to
    // fill its line with noise.
    config.leadSeconds = 0.5;
    config.tailSeconds = 0.8;
    config.seed = seed;
    return config;
}

void DemoInput::closeCapture() {
    stopCapture();
    m_open = false;
}

std::vector<std::string> DemoInput::inputs() const {
    return m_open ? std::vector<std::string>{inputName()} : std::vector<std::string>{};
}

Handle DemoInput::startCapture(int input, BlockCallback onBlock, SoundNotices* notices) {
    stopCapture();
    if (!m_open || input != 0) {
        m_errors.fail(Error::NoDevice, "There is no demo input " + std::to_string(input) + ".");
        return 0;
    }
    // Capture thread from here on: the synthesiser and the count of transmissions belong to it.
    auto produce = [seed = m_settings.seed, transmissions = std::uint64_t{0},
                    synth = std::make_shared<signal::CwSynth>(transmission(m_settings.seed))](
                       std::span<std::int16_t> block) mutable {
        const std::size_t frames = block.size() / 2;
        std::size_t done = 0;
        while (done < frames) {
            done += synth->render(block.subspan(2 * done));
            if (done < frames) {
                ++transmissions;
                synth = std::make_shared<signal::CwSynth>(transmission(seed + transmissions));
            }
        }
        return PacedInput::Fill{};
    };
    return m_paced.start(std::move(produce), std::move(onBlock), notices);
}

}  // namespace twincw::audio
