#pragma once
// Writes 16-bit stereo WAV files (interleaved frames, left first) through libsndfile.
// Errors are AudioFileError exceptions (Unwritable, WriteFailed) with a one-line message that
// names the file.
// Thread: one thread per object.
#include <cstdint>
#include <span>
#include <string>

#include "audio/file_reader.h"

typedef struct sf_private_tag SNDFILE;

namespace twincw::audio {

class WavWriter {
public:
    // Creates (or empties) the file; `sampleRate` in frames per second, 1 .. 1000000.
    WavWriter(const std::string& path, int sampleRate);
    // Closes the file if close() was not called; errors are lost then.
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends whole frames (an odd last value is ignored).
    void write(std::span<const std::int16_t> interleaved);
    // Completes the header and closes the file; throws if anything failed on the way.
    void close();

    std::int64_t framesWritten() const { return m_frames; }

private:
    void release() noexcept;

    std::string m_path;
    int m_fd = -1;
    SNDFILE* m_file = nullptr;
    std::int64_t m_frames = 0;
};

// The whole signal in one go.
void writeWav(const std::string& path, int sampleRate, std::span<const std::int16_t> interleaved);

}  // namespace twincw::audio
