#include "audio/wav_writer.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "audio/file_error_text.h"

namespace twincw::audio {

namespace {

using Kind = AudioFileError::Kind;

}  // namespace

WavWriter::WavWriter(const std::string& path, int sampleRate) : m_path(path) {
    if (sampleRate < 1 || sampleRate > kMaxFileRate)
        throw AudioFileError(Kind::Unwritable, path + ": sample rate " + std::to_string(sampleRate) +
                                                   " Hz is outside 1.." + std::to_string(kMaxFileRate) + " Hz");
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) throw AudioFileError(Kind::Unwritable, path + ": cannot create: " + systemReason(errno));
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // From here libsndfile owns the descriptor: it closes it on failure too.
    m_file = sf_open_fd(std::exchange(m_fd, -1), SFM_WRITE, &info, SF_TRUE);
    if (!m_file)
        throw AudioFileError(Kind::Unwritable, path + ": cannot create: " + lowerFirst(sndfileReason(nullptr)));
}

WavWriter::~WavWriter() { release(); }

void WavWriter::release() noexcept {
    if (m_file) sf_close(std::exchange(m_file, nullptr));
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
}

void WavWriter::write(std::span<const std::int16_t> interleaved) {
    if (!m_file) throw AudioFileError(Kind::WriteFailed, m_path + ": the file is closed");
    const auto frames = static_cast<sf_count_t>(interleaved.size() / 2);
    if (frames == 0) return;
    const sf_count_t written = sf_writef_short(m_file, interleaved.data(), frames);
    if (written != frames) {
        const std::string reason = lowerFirst(sndfileReason(m_file));
        release();
        throw AudioFileError(Kind::WriteFailed, m_path + ": write error: " + reason);
    }
    m_frames += written;
}

void WavWriter::close() {
    if (!m_file) throw AudioFileError(Kind::WriteFailed, m_path + ": the file is closed");
    // sf_close() writes the final header and closes the descriptor; its failure is the last
    // chance to hear of a full disk.
    const int error = sf_close(std::exchange(m_file, nullptr));
    if (error) throw AudioFileError(Kind::WriteFailed, m_path + ": write error: " + sf_error_number(error));
}

void writeWav(const std::string& path, int sampleRate, std::span<const std::int16_t> interleaved) {
    WavWriter writer(path, sampleRate);
    writer.write(interleaved);
    writer.close();
}

}  // namespace twincw::audio
