#include "audio/file_reader.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/audio_layer.h"
#include "audio/file_error_text.h"

namespace twincw::audio {

namespace {

using Kind = AudioFileError::Kind;

// Frames read from the file at a time: 4096, fewer for files with many channels, so that the
// read buffer stays at 64 Ki values.
constexpr std::size_t kReadValues = 65536;
constexpr std::size_t kMaxReadFrames = 4096;
constexpr std::size_t kStageFrames = 4096;

[[noreturn]] void fail(Kind kind, const std::string& path, const std::string& reason) {
    throw AudioFileError(kind, path + ": " + reason);
}

// A float sample of nominal range -1..1 as a 16-bit value, rounded to nearest with ties to
// even; counts the clamped ones. Adding and taking away 1.5 * 2^52 rounds a double of this
// size to an integer in the default rounding mode, without a call into the maths library
// (this runs for every sample).
std::int16_t toInt16(float value, std::uint64_t& clipped) {
    constexpr double kRounder = 6755399441055744.0;
    const double scaled = static_cast<double>(value) * 32768.0;
    if (scaled >= 32767.5) {
        ++clipped;
        return 32767;
    }
    if (scaled < -32768.5 || scaled != scaled) {   // below the range, or NaN
        ++clipped;
        return scaled != scaled ? std::int16_t{0} : std::int16_t{-32768};
    }
    return static_cast<std::int16_t>((scaled + kRounder) - kRounder);
}

// What the header of a RIFF WAVE file says, read when libsndfile refuses the file, so that the
// message can name the fault.
struct WavHeader {
    bool isWav = false;
    bool truncated = false;   // the file ends inside the RIFF header or before the format is complete
    bool hasFormat = false;
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
};

WavHeader peekWav(int fd, std::int64_t fileSize) {
    std::array<unsigned char, 65536> buffer{};
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), 0);
    WavHeader h;
    if (got < 4 || std::memcmp(buffer.data(), "RIFF", 4) != 0) return h;
    const auto size = static_cast<std::size_t>(got);
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(buffer[at] | (buffer[at + 1] << 8)); };
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
    };
    if (size < 12) {
        h.isWav = h.truncated = true;
        return h;
    }
    if (std::memcmp(buffer.data() + 8, "WAVE", 4) != 0) return h;
    h.isWav = true;
    std::size_t at = 12;
    const auto fileBytes = static_cast<std::size_t>(fileSize);
    while (true) {
        if (at + 8 > fileBytes) {
            h.truncated = true;
            return h;
        }
        if (at + 8 > size) return h;   // beyond what was read: nothing more to say
        const std::uint32_t chunkBytes = u32(at + 4);
        if (std::memcmp(buffer.data() + at, "fmt ", 4) == 0) {
            if (at + 8 + 16 > fileBytes) h.truncated = true;
            else if (at + 8 + 16 <= size) {
                h.hasFormat = true;
                h.formatTag = u16(at + 8);
                h.channels = u16(at + 10);
                h.rate = u32(at + 12);
            }
            return h;
        }
        at += 8 + std::size_t{chunkBytes} + (chunkBytes & 1u);
    }
}

// Format tags of the WAV encodings libsndfile decodes.
bool knownWavEncoding(std::uint16_t tag) {
    switch (tag) {
    case 0x0001: case 0x0002: case 0x0003: case 0x0006: case 0x0007: case 0x0011: case 0x0031:
    case 0x0040: case 0x0050: case 0x0055: case 0xFFFE:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void failRate(const std::string& path, long long rate) {
    fail(Kind::BadRate, path, "sample rate " + std::to_string(rate) + " Hz is outside " +
                                  std::to_string(kMinFileRate) + ".." + std::to_string(kMaxFileRate) + " Hz");
}

[[noreturn]] void failChannels(const std::string& path, long long channels) {
    fail(Kind::BadChannels, path, "channel count " + std::to_string(channels) + " is outside 1.." +
                                      std::to_string(kMaxFileChannels));
}

// libsndfile refused the file: say why as precisely as can be told.
[[noreturn]] void failOpen(const std::string& path, int fd, std::int64_t fileSize) {
    const int code = sf_error(nullptr);
    const std::string reason = sndfileReason(nullptr);
    const WavHeader wav = peekWav(fd, fileSize);
    if (wav.truncated) fail(Kind::Truncated, path, "the file ends inside its header");
    if (wav.hasFormat) {
        if (wav.channels < 1 || wav.channels > kMaxFileChannels) failChannels(path, wav.channels);
        if (wav.rate < kMinFileRate || wav.rate > kMaxFileRate) failRate(path, wav.rate);
        if (!knownWavEncoding(wav.formatTag)) {
            char tag[8];
            std::snprintf(tag, sizeof tag, "0x%04X", static_cast<unsigned>(wav.formatTag));
            fail(Kind::Unsupported, path, std::string("unsupported WAV encoding ") + tag);
        }
    }
    switch (code) {
    case SF_ERR_UNRECOGNISED_FORMAT: fail(Kind::NotAudio, path, "not an audio file (" + reason + ")");
    case SF_ERR_UNSUPPORTED_ENCODING: fail(Kind::Unsupported, path, "unsupported audio encoding (" + reason + ")");
    case SF_ERR_SYSTEM: fail(Kind::Unreadable, path, reason);
    default: fail(Kind::Malformed, path, "damaged audio file (" + reason + ")");
    }
}

struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

struct AudioFileReader::Impl {
    std::string path;
    FdCloser fd;
    SNDFILE* file = nullptr;
    SF_INFO info{};
    soxr_t resampler = nullptr;
    std::size_t channels = 0;          // channels taken from the file: 1 or 2
    std::size_t readFrames = 0;        // frames per file read
    std::vector<float> fileBuffer;     // readFrames * file channels
    std::vector<float> input;          // readFrames * channels: taken channels of the last read
    std::size_t inputFrames = 0;
    std::size_t inputUsed = 0;
    std::vector<float> stage;          // kStageFrames * channels: resampler output
    std::int64_t framesRead = 0;
    bool fileEnded = false;
    bool finished = false;
    std::uint64_t clipped = 0;

    ~Impl() {
        if (resampler) soxr_delete(resampler);
        if (file) sf_close(file);
    }

    // Reads the next block from the file into `input`; false at the end of the file.
    bool refill() {
        const auto got = sf_readf_float(file, fileBuffer.data(), static_cast<sf_count_t>(readFrames));
        if (got <= 0) {
            if (sf_error(file) != SF_ERR_NO_ERROR)
                fail(Kind::ReadFailed, path, "read error: " + sndfileReason(file));
            return false;
        }
        const auto frames = static_cast<std::size_t>(got);
        const auto fileChannels = static_cast<std::size_t>(info.channels);
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t c = 0; c < channels; ++c)
                input[f * channels + c] = fileBuffer[f * fileChannels + c];
        inputFrames = frames;
        inputUsed = 0;
        framesRead += got;
        return true;
    }

    // Writes `frames` frames of `from` (channels wide) into `out` as stereo.
    void emit(const float* from, std::size_t frames, std::int16_t* out) {
        for (std::size_t f = 0; f < frames; ++f) {
            out[2 * f] = toInt16(from[f * channels], clipped);
            out[2 * f + 1] = channels == 2 ? toInt16(from[f * channels + 1], clipped) : std::int16_t{0};
        }
    }

    // Up to `wanted` frames into `out`; 0 only at the end.
    std::size_t produce(std::int16_t* out, std::size_t wanted) {
        while (!finished) {
            if (inputUsed == inputFrames && !fileEnded) fileEnded = !refill();
            if (!resampler) {
                if (inputUsed == inputFrames) {
                    finished = true;
                    break;
                }
                const std::size_t n = std::min(wanted, inputFrames - inputUsed);
                emit(input.data() + inputUsed * channels, n, out);
                inputUsed += n;
                return n;
            }
            const std::size_t ask = std::min(wanted, kStageFrames);
            std::size_t used = 0;
            std::size_t done = 0;
            // An empty input tells the resampler that the file is over: it then gives out
            // what it still holds.
            const bool flushing = inputUsed == inputFrames;
            const soxr_error_t error =
                flushing ? soxr_process(resampler, nullptr, 0, nullptr, stage.data(), ask, &done)
                         : soxr_process(resampler, input.data() + inputUsed * channels,
                                        inputFrames - inputUsed, &used, stage.data(), ask, &done);
            if (error) fail(Kind::ReadFailed, path, std::string("resampling failed: ") + error);
            inputUsed += used;
            if (done > 0) {
                emit(stage.data(), done, out);
                return done;
            }
            if (flushing) finished = true;
        }
        return 0;
    }
};

AudioFileReader::AudioFileReader(const std::string& path) : m_impl(std::make_unique<Impl>()) {
    Impl& d = *m_impl;
    d.path = path;
    d.fd.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (d.fd.fd < 0) {
        const int error = errno;
        fail(error == ENOENT ? Kind::NotFound : Kind::Unreadable, path, systemReason(error));
    }
    struct stat status {};
    if (::fstat(d.fd.fd, &status) != 0) fail(Kind::Unreadable, path, systemReason(errno));
    if (S_ISDIR(status.st_mode)) fail(Kind::Unreadable, path, "is a directory");
    if (S_ISREG(status.st_mode) && status.st_size == 0) fail(Kind::Empty, path, "the file is empty");

    // libsndfile closes the descriptor it was given when it refuses a file, whatever it was
    // told, so it gets a copy of its own; the original stays for a look at a refused header.
    const int own = ::fcntl(d.fd.fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) fail(Kind::Unreadable, path, systemReason(errno));
    d.file = sf_open_fd(own, SFM_READ, &d.info, SF_TRUE);
    if (!d.file) failOpen(path, d.fd.fd, static_cast<std::int64_t>(status.st_size));
    ::close(d.fd.fd);
    d.fd.fd = -1;
    if (d.info.samplerate < kMinFileRate || d.info.samplerate > kMaxFileRate) failRate(path, d.info.samplerate);
    if (d.info.channels < 1 || d.info.channels > kMaxFileChannels) failChannels(path, d.info.channels);
    if (d.info.frames <= 0) fail(Kind::Empty, path, "the file holds no audio frames");

    const auto fileChannels = static_cast<std::size_t>(d.info.channels);
    d.channels = std::min<std::size_t>(fileChannels, 2);
    d.readFrames = std::clamp<std::size_t>(kReadValues / fileChannels, 1, kMaxReadFrames);
    d.fileBuffer.resize(d.readFrames * fileChannels);
    d.input.resize(d.readFrames * d.channels);
    if (d.info.samplerate != kRate) {
        d.stage.resize(kStageFrames * d.channels);
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_16_BITQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        d.resampler = soxr_create(static_cast<double>(d.info.samplerate), static_cast<double>(kRate),
                                  static_cast<unsigned>(d.channels), &error, &io, &quality, &runtime);
        if (error || !d.resampler)
            fail(Kind::Unsupported, path, std::string("cannot resample: ") + (error ? error : "unknown error"));
    }
}

AudioFileReader::~AudioFileReader() = default;

std::size_t AudioFileReader::read(std::span<std::int16_t> interleaved) {
    const std::size_t wanted = interleaved.size() / 2;
    std::size_t written = 0;
    while (written < wanted) {
        const std::size_t n = m_impl->produce(interleaved.data() + 2 * written, wanted - written);
        if (n == 0) break;
        written += n;
    }
    return written;
}

int AudioFileReader::sourceRate() const { return m_impl->info.samplerate; }
int AudioFileReader::sourceChannels() const { return m_impl->info.channels; }
std::int64_t AudioFileReader::sourceFrames() const { return m_impl->info.frames; }
std::uint64_t AudioFileReader::clippedSamples() const { return m_impl->clipped; }

std::int64_t AudioFileReader::expectedFrames() const {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(m_impl->info.frames) * kRate /
                                                  static_cast<double>(m_impl->info.samplerate)));
}

RawStereoReader::RawStereoReader(std::FILE* stream, std::string name)
    : m_stream(stream), m_name(std::move(name)) {}

std::size_t RawStereoReader::read(std::span<std::int16_t> interleaved) {
    const std::size_t wanted = interleaved.size() / 2;
    if (m_ended || wanted == 0) return 0;
    auto* bytes = reinterpret_cast<unsigned char*>(interleaved.data());
    std::copy_n(m_stray.begin(), m_strayBytes, bytes);
    std::size_t have = m_strayBytes;
    while (have < wanted * kFrameBytes) {
        const std::size_t got = std::fread(bytes + have, 1, wanted * kFrameBytes - have, m_stream);
        if (got == 0) break;
        have += got;
    }
    if (std::ferror(m_stream))
        throw AudioFileError(Kind::ReadFailed, m_name + ": read error: " + systemReason(errno));
    const std::size_t frames = have / kFrameBytes;
    m_strayBytes = have % kFrameBytes;
    std::copy_n(bytes + frames * kFrameBytes, m_strayBytes, m_stray.begin());
    // The bytes are little-endian on every host.
    for (std::size_t i = 0; i < frames * 2; ++i) {
        const auto value = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        interleaved[i] = static_cast<std::int16_t>(value);
    }
    m_frames += frames;
    if (frames == 0) {   // the stream is over
        m_ended = true;
        if (m_strayBytes != 0)
            throw AudioFileError(Kind::Truncated, m_name + ": the input ends inside a frame (" +
                                                      std::to_string(m_strayBytes) + " stray bytes)");
        if (m_frames == 0) throw AudioFileError(Kind::Empty, m_name + ": no audio frames");
    }
    return frames;
}

std::unique_ptr<FrameSource> openFrameSource(const std::string& path) {
    if (path == "-") return std::make_unique<RawStereoReader>(stdin);
    return std::make_unique<AudioFileReader>(path);
}

}  // namespace twincw::audio
