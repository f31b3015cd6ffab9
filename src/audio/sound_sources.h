#pragma once
// The sound sources of this machine, ready to go behind one input list: the sound server's
// sources (listed by their descriptions) first, then the sound card's devices through
// PortAudio (plain ALSA and whatever else PortAudio reaches). The monitor plays through the
// sound server when one answers, else through PortAudio. When no server answers, the server's
// layer adds no inputs and its reason shows among the set's problems.
//
// The sound card's list leaves out, while the server does not answer, the ALSA devices that
// only hand the sound on to it (ALSA's "pulse", a "default" that is the server's plugin): they
// would record nothing, or start a server of their own whose default source may be the
// speakers' monitor, so the program would hear itself. Each listing asks again, so once the
// server is back they are offered again, beside its own sources.
#include <string>
#include <vector>

#include "audio/error_state.h"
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
    // PortAudio's inputs, those that reach only the server left out while it is away.
    class CardInputs final : public CaptureSource {
    public:
        CardInputs(PortAudioLayer& card, PulseLayer& server) : m_card(card), m_server(server) {}
        bool openCapture() override;
        void closeCapture() override;
        std::vector<std::string> inputs() const override;
        Handle startCapture(int input, BlockCallback onBlock, SoundNotices* notices) override;
        void stopCapture() override { m_card.stopCapture(); }
        Error lastError() const override { return m_own ? m_errors.code() : m_card.lastError(); }
        std::string lastErrorText() const override { return m_own ? m_errors.text() : m_card.lastErrorText(); }

    private:
        PortAudioLayer& m_card;
        PulseLayer& m_server;
        std::vector<int> m_shown;  // the card's entries offered, in its order
        ErrorState m_errors;
        bool m_own = false;  // the last failure is this list's, not the card's
    };

    PulseLayer m_pulse;
    PortAudioLayer m_portAudio;
    CardInputs m_card{m_portAudio, m_pulse};
    bool m_serverAnswered = false;
};

}  // namespace twincw::audio
