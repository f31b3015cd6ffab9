#pragma once
// I/Q from a recording or a pipe (iq_source.h).
//
// - A two-channel recording in any format libsndfile reads: I left, Q right (or swapped, for a
//   receiver whose spectrum comes out mirrored); its rate is the file's.
// - Raw interleaved I/Q without a header, at a rate given: u8 as rtl_sdr writes it (unsigned,
//   zero at 127.5), s16 (signed little-endian) or f32 (IEEE float, little-endian).
//
// Thread: one. Allocation: a read buffer in the constructor.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "iq/iq_source.h"

namespace twincw::iq {

enum class RawIqFormat { U8, S16, F32 };

// "u8", "s16" or "f32"; nullopt for anything else.
std::optional<RawIqFormat> parseRawIqFormat(const std::string& name);

class IqFileReader final : public IqSource {
public:
    // Throws audio::InputError (one line naming the file) when it cannot be read as I/Q: no
    // such file, not audio, or not two channels.
    IqFileReader(const std::string& path, bool swapIq);
    ~IqFileReader() override;
    double rate() const override;
    std::size_t read(std::span<Sample> out) override;
    // Samples in the file, as its header says.
    std::int64_t expectedSamples() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

class RawIqReader final : public IqSource {
public:
    // Reads `fd` (not owned); `name` names it in errors.
    RawIqReader(int fd, std::string name, double rate, RawIqFormat format, bool swapIq);
    ~RawIqReader() override;
    double rate() const override { return m_rate; }
    std::size_t read(std::span<Sample> out) override;
    // Called before each read() of the descriptor; returns false to end the input there (a stop).
    using WaitReadable = std::function<bool(int fd)>;
    void setWait(WaitReadable wait) { m_wait = std::move(wait); }

private:
    int m_fd;
    std::string m_name;
    double m_rate;
    RawIqFormat m_format;
    bool m_swap;
    std::size_t m_sampleBytes;
    std::vector<unsigned char> m_buffer;
    std::size_t m_held = 0;  // bytes of a partial sample kept from the last read
    bool m_ended = false;
    WaitReadable m_wait;
};

}  // namespace twincw::iq
