#pragma once
// What a sound source or output reports on its own while it runs. A layer that can lose its
// device or come to an end calls these; whoever starts a capture or a stream may pass an
// implementation to hear them. Each notice comes at most once per capture or stream, in the
// layer's own thread (capture thread, output thread), and must not block.
#include <string>

namespace twincw::audio {

class SoundNotices {
public:
    virtual ~SoundNotices() = default;
    // The running capture stopped: its input went away or could not be read any more.
    virtual void captureLost(const std::string& text) = 0;
    // The running capture came to its end (an audio file played through).
    virtual void captureEnded(const std::string& text) = 0;
    // The monitor stream stopped: its output went away. Capture is not affected.
    virtual void outputLost(const std::string& text) = 0;
};

}  // namespace twincw::audio
