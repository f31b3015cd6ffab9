#include "audio/sound_sources.h"

namespace twincw::audio {

SoundSources::SoundSources(PulseLayer::Options pulse, PortAudioLayer::Options portAudio)
    : m_pulse(std::move(pulse)), m_portAudio(std::move(portAudio)) {}

void SoundSources::addTo(InputSet& set) {
    m_serverAnswered = m_pulse.serverAnswers();
    set.addSource(m_pulse);
    set.addSource(m_card);
    if (m_serverAnswered)
        set.setOutput(m_pulse);
    else
        set.setOutput(m_portAudio);
}

bool SoundSources::CardInputs::openCapture() {
    m_shown.clear();
    m_own = false;
    if (!m_card.openCapture()) return false;
    const std::size_t count = m_card.inputs().size();
    // The set has just listed the server's sources (it lists them first): its connection
    // tells, without asking a server that may hang once more.
    const bool serverAway = !m_server.serverConnected();
    for (std::size_t i = 0; i < count; ++i)
        if (!serverAway || !m_card.inputViaServer(static_cast<int>(i))) m_shown.push_back(static_cast<int>(i));
    if (m_shown.empty()) {
        m_own = true;
        return m_errors.fail(Error::NoServer,
                             "The sound card's inputs all go through the sound server, and no sound server answers.");
    }
    return true;
}

void SoundSources::CardInputs::closeCapture() {
    m_card.closeCapture();
    m_shown.clear();
}

std::vector<std::string> SoundSources::CardInputs::inputs() const {
    const std::vector<std::string> all = m_card.inputs();
    std::vector<std::string> names;
    for (const int i : m_shown)
        if (static_cast<std::size_t>(i) < all.size()) names.push_back(all[static_cast<std::size_t>(i)]);
    return names;
}

Handle SoundSources::CardInputs::startCapture(int input, BlockCallback onBlock, SoundNotices* notices) {
    m_own = false;
    if (input < 0 || static_cast<std::size_t>(input) >= m_shown.size()) {
        m_own = true;
        m_errors.fail(Error::NoDevice, "There is no sound-card input " + std::to_string(input) + ".");
        return 0;
    }
    return m_card.startCapture(m_shown[static_cast<std::size_t>(input)], std::move(onBlock), notices);
}

}  // namespace twincw::audio
