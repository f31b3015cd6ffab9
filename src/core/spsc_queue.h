#pragma once
// Single-producer single-consumer ring queue: one thread pushes, one other thread pops.
// Lock-free and allocation-free after construction (a T that owns memory, such as a string,
// moves it in and out of a slot). Capacity N must be a power of two.
#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

namespace twincw {

template <class T, std::size_t N>
class SpscQueue {
    static_assert(N >= 2 && (N & (N - 1)) == 0, "capacity must be a power of two");

public:
    // Producer only. False when the queue is full (nothing is stored).
    bool tryPush(T value) {
        const auto head = m_head.load(std::memory_order_relaxed);
        if (head - m_tail.load(std::memory_order_acquire) == N) return false;
        m_slots[head & (N - 1)] = std::move(value);
        m_head.store(head + 1, std::memory_order_release);
        return true;
    }

    // Consumer only. False when the queue is empty.
    bool tryPop(T& out) {
        const auto tail = m_tail.load(std::memory_order_relaxed);
        if (tail == m_head.load(std::memory_order_acquire)) return false;
        out = std::move(m_slots[tail & (N - 1)]);
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Either side: an estimate, exact when the other side is idle.
    std::size_t size() const { return m_head.load(std::memory_order_acquire) - m_tail.load(std::memory_order_acquire); }
    static constexpr std::size_t capacity() { return N; }

private:
    std::array<T, N> m_slots{};
    alignas(64) std::atomic<std::size_t> m_head{0};
    alignas(64) std::atomic<std::size_t> m_tail{0};
};

}  // namespace twincw
