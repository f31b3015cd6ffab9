#pragma once
// Ring of complex samples for one producer thread (an SDR's capture thread) and one consumer
// (whoever reads the SDR): lock-free, no allocation after construction. Capacity is a power of
// two.
#include <atomic>
#include <cstddef>
#include <span>
#include <vector>

#include "iq/iq_source.h"

namespace twincw::sdr {

class IqRing {
public:
    explicit IqRing(std::size_t capacityPow2);
    // Producer: stores as many of `samples` as fit; returns how many were stored.
    std::size_t write(std::span<const iq::Sample> samples);
    // Consumer: takes up to out.size() samples; returns how many.
    std::size_t read(std::span<iq::Sample> out);
    std::size_t available() const;
    std::size_t capacity() const { return m_buffer.size(); }

private:
    std::vector<iq::Sample> m_buffer;
    std::size_t m_mask;
    alignas(64) std::atomic<std::size_t> m_head{0};  // samples written
    alignas(64) std::atomic<std::size_t> m_tail{0};  // samples read
};

}  // namespace twincw::sdr
