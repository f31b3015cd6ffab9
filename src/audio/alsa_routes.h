#pragma once
// Which of ALSA's devices only hand the sound on to a sound server: a PCM whose type is the
// server's plugin (pulse, pipewire), directly or through the PCM it converts for (plug, asym and
// the like with a slave that is a PCM name). With the server away such a device records
// nothing of its own; opening it may even start a server of the user's own, whose default
// source can be the speakers' monitor.
//
// Thread: any; reads ALSA's configuration as it is now (first use loads it).
#include <string>
#include <string_view>

namespace twincw::audio {

// Against the machine's ALSA configuration. False for a name that is no PCM of it (a card's
// hardware device as PortAudio names it, "HDA Intel PCH: ALC892 Analog (hw:0,0)").
bool pcmRoutesToSoundServer(const std::string& pcm);
// Against the configuration in `configText` alone (ALSA's own syntax), for tests.
bool pcmRoutesToSoundServer(std::string_view configText, const std::string& pcm);

}  // namespace twincw::audio
