#pragma once
// Audio from files and streams, as the receiver takes it: interleaved 16-bit stereo frames at
// 20480 frames per second, left first.
//
// AudioFileReader opens anything libsndfile reads, at any sample rate and channel count, and
// converts it while it streams: a mono file feeds the left channel (the right stays 0), of more
// than two channels the first two are used, and any other rate is resampled with libsoxr.
// Only one block of the file is in memory at a time. RawStereoReader takes the receiver's own
// format (16-bit little-endian stereo at 20480 Hz, no header) from a stream such as standard
// input.
//
// Errors are AudioFileError exceptions with a one-line message that names the file.
// Thread: one thread per object. Allocation: on opening; read() allocates nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "audio/audio_layer.h"   // kRate, kChannels

namespace twincw::audio {

class AudioFileError : public std::runtime_error {
public:
    enum class Kind {
        NotFound,      // no such file
        Unreadable,    // exists but cannot be opened or read (permissions, a directory)
        Empty,         // no audio frames at all
        Truncated,     // ends inside its header or inside a frame
        Malformed,     // an audio format, but damaged
        NotAudio,      // no audio format recognised
        Unsupported,   // an audio format whose encoding cannot be decoded
        BadRate,       // sample rate of 0 or absurd
        BadChannels,   // channel count of 0 or absurd
        ReadFailed,    // an error while reading the audio data
        Unwritable,    // output file cannot be created
        WriteFailed,   // an error while writing
    };
    AudioFileError(Kind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

inline constexpr int kMinFileRate = 1000;        // below this no audio band fits
inline constexpr int kMaxFileRate = 1000000;
inline constexpr int kMaxFileChannels = 1024;

// Where frames come from: a file, a stream, a synthesiser.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Writes up to interleaved.size() / 2 frames (an odd last value is left alone) and returns
    // how many; fewer only at the end, then 0. Throws AudioFileError if reading fails.
    virtual std::size_t read(std::span<std::int16_t> interleaved) = 0;
};

class AudioFileReader final : public FrameSource {
public:
    // Opens and checks the file; throws AudioFileError.
    explicit AudioFileReader(const std::string& path);
    ~AudioFileReader() override;
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    std::size_t read(std::span<std::int16_t> interleaved) override;

    int sourceRate() const;
    int sourceChannels() const;
    std::int64_t sourceFrames() const;
    // Frames the whole file gives at 20480 Hz: sourceFrames() scaled and rounded; the
    // resampler may give one more or one fewer.
    std::int64_t expectedFrames() const;
    // Samples clamped to the 16-bit range so far (a float file beyond full scale, or the
    // resampler's overshoot on a full-scale signal).
    std::uint64_t clippedSamples() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class RawStereoReader final : public FrameSource {
public:
    // Does not take ownership of `stream`. `name` goes into error messages.
    explicit RawStereoReader(std::FILE* stream, std::string name = "standard input");

    // Throws AudioFileError (Empty) if the stream ends before the first frame, (Truncated) at
    // the end if the stream stops inside a frame, (ReadFailed) on a read error.
    std::size_t read(std::span<std::int16_t> interleaved) override;

private:
    static constexpr std::size_t kFrameBytes = 4;

    std::FILE* m_stream;
    std::string m_name;
    std::uint64_t m_frames = 0;
    std::array<unsigned char, kFrameBytes> m_stray{};   // a part frame read at the end
    std::size_t m_strayBytes = 0;
    bool m_ended = false;
};

// "-" reads raw frames from standard input, anything else is a file for AudioFileReader.
std::unique_ptr<FrameSource> openFrameSource(const std::string& path);

}  // namespace twincw::audio
