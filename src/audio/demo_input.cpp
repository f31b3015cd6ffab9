#include "audio/demo_input.h"

#include "signal/demo_transmission.h"

#include <algorithm>
#include <memory>
#include <string>

namespace twincw::audio {

DemoInput::DemoInput(DemoSettings settings)
    : m_settings(settings), m_paced({settings.period, settings.blockLimit, {}}, m_errors) {}

DemoInput::~DemoInput() { stopCapture(); }

const char* DemoInput::inputName() { return "Демонстрация: две станции под шумом"; }

signal::SynthConfig DemoInput::transmission(std::uint64_t seed) { return signal::demoTransmission(seed); }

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
