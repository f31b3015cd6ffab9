#pragma once
// Ring of 16-bit samples for one producer thread and one consumer thread: lock-free, no
// allocation after construction. The sound card's capture callback writes the device's frames
// into it; the capture thread reads them out. Capacity is a power of two.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace twincw::audio {

class SampleRing {
public:
    explicit SampleRing(std::size_t capacityPow2);
    // Producer. Stores as many of the `count` samples as fit, rounded down to a multiple of
    // `granule` (whole frames); returns how many were stored.
    std::size_t write(const std::int16_t* samples, std::size_t count, std::size_t granule);
    // Consumer. Takes up to `count` samples, rounded down to a multiple of `granule`.
    std::size_t read(std::int16_t* samples, std::size_t count, std::size_t granule);
    // Consumer, while the producer is idle.
    void clear();
    std::size_t available() const;
    std::size_t capacity() const { return m_buffer.size(); }

private:
    std::vector<std::int16_t> m_buffer;
    std::size_t m_mask;
    alignas(64) std::atomic<std::size_t> m_head{0};  // samples written
    alignas(64) std::atomic<std::size_t> m_tail{0};  // samples read
};

}  // namespace twincw::audio
