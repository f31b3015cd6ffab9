#pragma once
// Hands finished values (pictures, sets of display values) from one writer thread to one reader
// thread without locks, waiting or allocation: the writer fills its back slot and publishes it
// whole; the reader takes the newest published slot when it wants one. A value the reader never
// took is replaced by a newer one (latest wins), and the reader never sees a slot the writer is
// still filling.
//
// Writer: back(), publish(). Reader: takeNewest(), front(). T is default-constructed three
// times at construction; afterwards nothing is allocated.
#include <array>
#include <atomic>
#include <cstdint>

namespace twincw::ui {

template <class T>
class TripleBuffer {
public:
    TripleBuffer() = default;
    // All three slots start as copies of `initial`, so the reader has a value before the
    // first publish.
    explicit TripleBuffer(const T& initial) { m_slots.fill(initial); }

    // Writer: the slot to fill. It keeps whatever it held when it was last handed back,
    // so fill it whole.
    T& back() { return m_slots[m_back]; }

    // Writer: makes the back slot the newest value and gets a free slot as the new back.
    void publish() {
        const std::uint8_t previous =
            m_middle.exchange(static_cast<std::uint8_t>(m_back | kFresh), std::memory_order_acq_rel);
        m_back = previous & kIndex;
    }

    // Reader: true when a newer value was published since the last call; front() then is it.
    bool takeNewest() {
        if ((m_middle.load(std::memory_order_acquire) & kFresh) == 0) return false;
        const std::uint8_t previous = m_middle.exchange(m_front, std::memory_order_acq_rel);
        m_front = previous & kIndex;
        return true;
    }

    // Reader: the value taken last (the initial value before any).
    const T& front() const { return m_slots[m_front]; }

private:
    static constexpr std::uint8_t kIndex = 0x3;
    static constexpr std::uint8_t kFresh = 0x4;

    std::array<T, 3> m_slots{};
    std::uint8_t m_back = 0;  // writer's own
    std::uint8_t m_front = 1;  // reader's own
    std::atomic<std::uint8_t> m_middle{2};  // index of the slot in between, plus the fresh bit
    static_assert(std::atomic<std::uint8_t>::is_always_lock_free);
};

}  // namespace twincw::ui
