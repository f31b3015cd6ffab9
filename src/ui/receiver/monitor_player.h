#pragma once
// Starts the monitor stream that the tone detector created at initialisation: plays it from
// its start. A failure is not shown; the monitor then stays silent. Window thread.
#include <cstdint>

#include "audio/audio_layer.h"
#include "core/event.h"

namespace twincw::ui {

class MonitorPlayer {
public:
    explicit MonitorPlayer(audio::AudioLayer& audio) : m_audio(audio) {}

    // The stream handle to play (the tone detector's monitor stream).
    Pull<std::int32_t> monitorStream;

    // True when playback started.
    bool doPlay() {
        const auto stream = static_cast<audio::Handle>(monitorStream());
        return stream != 0 && m_audio.play(stream, true);
    }

private:
    audio::AudioLayer& m_audio;
};

}  // namespace twincw::ui
