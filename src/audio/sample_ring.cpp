#include "audio/sample_ring.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace twincw::audio {

SampleRing::SampleRing(std::size_t capacityPow2) : m_buffer(std::bit_ceil(capacityPow2 < 2 ? 2 : capacityPow2)) {
    m_mask = m_buffer.size() - 1;
}

std::size_t SampleRing::write(const std::int16_t* samples, std::size_t count, std::size_t granule) {
    const std::size_t head = m_head.load(std::memory_order_relaxed);
    const std::size_t tail = m_tail.load(std::memory_order_acquire);
    std::size_t n = std::min(count, m_buffer.size() - (head - tail));
    n -= n % granule;
    const std::size_t at = head & m_mask;
    const std::size_t first = std::min(n, m_buffer.size() - at);
    std::memcpy(m_buffer.data() + at, samples, first * sizeof(std::int16_t));
    std::memcpy(m_buffer.data(), samples + first, (n - first) * sizeof(std::int16_t));
    m_head.store(head + n, std::memory_order_release);
    return n;
}

std::size_t SampleRing::read(std::int16_t* samples, std::size_t count, std::size_t granule) {
    const std::size_t tail = m_tail.load(std::memory_order_relaxed);
    const std::size_t head = m_head.load(std::memory_order_acquire);
    std::size_t n = std::min(count, head - tail);
    n -= n % granule;
    const std::size_t at = tail & m_mask;
    const std::size_t first = std::min(n, m_buffer.size() - at);
    std::memcpy(samples, m_buffer.data() + at, first * sizeof(std::int16_t));
    std::memcpy(samples + first, m_buffer.data(), (n - first) * sizeof(std::int16_t));
    m_tail.store(tail + n, std::memory_order_release);
    return n;
}

void SampleRing::clear() { m_tail.store(m_head.load(std::memory_order_acquire), std::memory_order_release); }

std::size_t SampleRing::available() const {
    return m_head.load(std::memory_order_acquire) - m_tail.load(std::memory_order_acquire);
}

}  // namespace twincw::audio
