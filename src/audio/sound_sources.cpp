#include "audio/sound_sources.h"

namespace twincw::audio {

SoundSources::SoundSources(PulseLayer::Options pulse, PortAudioLayer::Options portAudio)
    : m_pulse(std::move(pulse)), m_portAudio(std::move(portAudio)) {}

void SoundSources::addTo(InputSet& set) {
    m_serverAnswered = m_pulse.serverAnswers();
    set.addSource(m_pulse);
    set.addSource(m_portAudio);
    if (m_serverAnswered)
        set.setOutput(m_pulse);
    else
        set.setOutput(m_portAudio);
}

}  // namespace twincw::audio
