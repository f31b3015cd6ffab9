#pragma once
// The sound sources of this machine, ready to go behind one input list: the sound server's
// sources (listed by their descriptions) first, then the sound card's devices through
// PortAudio (plain ALSA and whatever else PortAudio reaches). The monitor plays through the
// sound server when one answers, else through PortAudio. When no server answers, the server's
// layer adds no inputs and its reason shows among the set's problems.
#include "audio/input_set.h"
#include "audio/portaudio_layer.h"
#include "audio/pulse_layer.h"

namespace twincw::audio {

class SoundSources {
public:
    SoundSources() = default;
    SoundSources(PulseLayer::Options pulse, PortAudioLayer::Options portAudio);
    SoundSources(const SoundSources&) = delete;
    SoundSources& operator=(const SoundSources&) = delete;

    // Adds both sources to `set`, the server's first, and gives it the monitor's output.
    // Asks the server once; the set must not outlive this object.
    void addTo(InputSet& set);

    PulseLayer& pulse() { return m_pulse; }
    PortAudioLayer& portAudio() { return m_portAudio; }
    // Whether a sound server answered at addTo().
    bool serverAnswered() const { return m_serverAnswered; }

private:
    PulseLayer m_pulse;
    PortAudioLayer m_portAudio;
    bool m_serverAnswered = false;
};

}  // namespace twincw::audio
