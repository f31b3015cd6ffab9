#pragma once
// Messages the sound libraries give on their own while the program runs (ALSA's "underrun
// occurred" and the like). The sound-card layer keeps them off standard error and counts them
// here, so that the window can say how many there were where it matters. Any thread.
#include <cstdint>

namespace twincw::audio {

void countLibraryMessage();
std::uint64_t libraryMessages();

}  // namespace twincw::audio
