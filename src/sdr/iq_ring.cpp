#include "sdr/iq_ring.h"

#include <algorithm>
#include <bit>

namespace twincw::sdr {

IqRing::IqRing(std::size_t capacityPow2) : m_buffer(std::bit_ceil(std::max<std::size_t>(capacityPow2, 2))) {
    m_mask = m_buffer.size() - 1;
}

std::size_t IqRing::write(std::span<const iq::Sample> samples) {
    const std::size_t head = m_head.load(std::memory_order_relaxed);
    const std::size_t tail = m_tail.load(std::memory_order_acquire);
    const std::size_t n = std::min(samples.size(), m_buffer.size() - (head - tail));
    const std::size_t at = head & m_mask;
    const std::size_t first = std::min(n, m_buffer.size() - at);
    std::copy_n(samples.begin(), first, m_buffer.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(first), n - first, m_buffer.begin());
    m_head.store(head + n, std::memory_order_release);
    return n;
}

std::size_t IqRing::read(std::span<iq::Sample> out) {
    const std::size_t tail = m_tail.load(std::memory_order_relaxed);
    const std::size_t head = m_head.load(std::memory_order_acquire);
    const std::size_t n = std::min(out.size(), head - tail);
    const std::size_t at = tail & m_mask;
    const std::size_t first = std::min(n, m_buffer.size() - at);
    std::copy_n(m_buffer.begin() + static_cast<std::ptrdiff_t>(at), first, out.begin());
    std::copy_n(m_buffer.begin(), n - first, out.begin() + static_cast<std::ptrdiff_t>(first));
    m_tail.store(tail + n, std::memory_order_release);
    return n;
}

std::size_t IqRing::available() const {
    return m_head.load(std::memory_order_acquire) - m_tail.load(std::memory_order_acquire);
}

}  // namespace twincw::sdr
