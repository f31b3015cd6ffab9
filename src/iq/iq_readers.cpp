#include "iq/iq_readers.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/frame_source.h"

namespace twincw::iq {

std::optional<RawIqFormat> parseRawIqFormat(const std::string& name) {
    if (name == "u8") return RawIqFormat::U8;
    if (name == "s16") return RawIqFormat::S16;
    if (name == "f32") return RawIqFormat::F32;
    return std::nullopt;
}

// Owns the libsndfile handle. When the reader's constructor throws after opening, for a mono file
// say, this member is already built and its destructor closes the file.
struct IqFileReader::Impl {
    SNDFILE* file = nullptr;
    SF_INFO info{};
    bool swap = false;
    std::vector<float> buffer;
    ~Impl() {
        if (file) sf_close(file);
    }
};

IqFileReader::IqFileReader(const std::string& path, bool swapIq) : m(std::make_unique<Impl>()) {
    m->swap = swapIq;
    m->file = sf_open(path.c_str(), SFM_READ, &m->info);
    // Without a handle, sf_strerror(nullptr) gives the reason the last open failed.
    if (!m->file) throw audio::InputError(path + ": " + sf_strerror(nullptr));
    if (m->info.channels != 2)
        throw audio::InputError(path + ": " + std::to_string(m->info.channels) + " channel" +
                                (m->info.channels == 1 ? "" : "s") + "; I/Q needs two (I left, Q right)");
    m->buffer.resize(2 * 4096);
}

// Defined here because unique_ptr can delete Impl only where the type is complete.
IqFileReader::~IqFileReader() = default;

double IqFileReader::rate() const { return m->info.samplerate; }

std::int64_t IqFileReader::expectedSamples() const { return m->info.frames; }

std::size_t IqFileReader::read(std::span<Sample> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // Counted in frames of two floats: a span of 5000 samples is read as 4096 and then 904.
        const auto want = static_cast<sf_count_t>(std::min<std::size_t>(out.size() - done, m->buffer.size() / 2));
        const sf_count_t got = sf_readf_float(m->file, m->buffer.data(), want);
        if (got < 0 || sf_error(m->file) != SF_ERR_NO_ERROR)
            throw audio::InputError(std::string("I/Q recording: ") + sf_strerror(m->file));
        for (sf_count_t i = 0; i < got; ++i) {
            const float a = m->buffer[static_cast<std::size_t>(2 * i)],
                        b = m->buffer[static_cast<std::size_t>(2 * i + 1)];
            out[done + static_cast<std::size_t>(i)] = m->swap ? Sample(b, a) : Sample(a, b);
        }
        done += static_cast<std::size_t>(got);
        if (got < want) break;
    }
    return done;
}

RawIqReader::RawIqReader(int fd, std::string name, double rate, RawIqFormat format, bool swapIq)
    : m_fd(fd), m_name(std::move(name)), m_rate(rate), m_format(format), m_swap(swapIq) {
    // Bytes of one I/Q pair. The buffer holds a whole number of pairs in each format.
    m_sampleBytes = format == RawIqFormat::U8 ? 2 : format == RawIqFormat::S16 ? 4 : 8;
    m_buffer.resize(m_sampleBytes * 8192);
}

RawIqReader::~RawIqReader() = default;

std::size_t RawIqReader::read(std::span<Sample> out) {
    std::size_t done = 0;
    while (done < out.size() && !m_ended) {
        // Room counts the bytes already held, and is a whole number of samples. As less than one
        // sample is held, the read below asks for at least one byte, so a result of 0 does mean
        // the end.
        const std::size_t room = std::min(m_buffer.size(), (out.size() - done) * m_sampleBytes);
        // A wait that returns false ends the input for good: later calls return 0 without reading.
        if (m_wait && !m_wait(m_fd)) {
            m_ended = true;
            break;
        }
        const ssize_t got = ::read(m_fd, m_buffer.data() + m_held, room - m_held);
        if (got < 0) {
            // An interrupted read goes back through m_wait, which can then end the input.
            if (errno == EINTR) continue;
            throw audio::InputError(m_name + ": " + std::strerror(errno));
        }
        if (got == 0) {
            m_ended = true;  // a partial last sample is no sample
            break;
        }
        const std::size_t bytes = m_held + static_cast<std::size_t>(got);
        const std::size_t count = bytes / m_sampleBytes;
        const unsigned char* p = m_buffer.data();
        for (std::size_t i = 0; i < count; ++i, p += m_sampleBytes) {
            float a = 0, b = 0;
            switch (m_format) {
                case RawIqFormat::U8:
                    // Maps 0 to -1 and 255 to +1. The midpoint lies between 127 and 128, so no
                    // byte gives exactly 0.
                    a = (static_cast<float>(p[0]) - 127.5F) / 127.5F;
                    b = (static_cast<float>(p[1]) - 127.5F) / 127.5F;
                    break;
                case RawIqFormat::S16: {
                    const auto i16 = [](const unsigned char* q) {
                        // Low byte first whatever the host's byte order: 00 80 becomes 0x8000,
                        // which is -32768 and scales to -1.0.
                        return static_cast<std::int16_t>(static_cast<std::uint16_t>(q[0] | (q[1] << 8)));
                    };
                    a = static_cast<float>(i16(p)) / 32768.0F;
                    b = static_cast<float>(i16(p + 2)) / 32768.0F;
                    break;
                }
                case RawIqFormat::F32: {
                    const auto f32 = [](const unsigned char* q) {
                        const std::uint32_t u =
                            static_cast<std::uint32_t>(q[0]) | (static_cast<std::uint32_t>(q[1]) << 8) |
                            (static_cast<std::uint32_t>(q[2]) << 16) | (static_cast<std::uint32_t>(q[3]) << 24);
                        float f;
                        std::memcpy(&f, &u, sizeof f);
                        // A NaN or an infinity would spoil every filter sum it enters, so it
                        // becomes silence.
                        return std::isfinite(f) ? f : 0.0F;
                    };
                    a = f32(p);
                    b = f32(p + 4);
                    break;
                }
            }
            out[done++] = m_swap ? Sample(b, a) : Sample(a, b);
        }
        // Ten bytes of s16 give two samples, and the two bytes left move to the front for the next
        // read to complete, even in a later call.
        m_held = bytes - count * m_sampleBytes;
        std::memmove(m_buffer.data(), m_buffer.data() + count * m_sampleBytes, m_held);
    }
    return done;
}

}  // namespace twincw::iq
