#include "journal/temporary_files.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>

namespace twincw::journal {

namespace {

enum SlotState : int { kFree, kFilling, kInUse };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};

std::array<Slot, 8> g_slots;

static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

}  // namespace

void removeTemporaryFiles() noexcept {
    for (auto& slot : g_slots)
        if (slot.state.load(std::memory_order_acquire) == kInUse) ::unlink(slot.path);
}

TemporaryFileName::TemporaryFileName(const std::filesystem::path& path) noexcept {
    const auto& text = path.native();
    if (text.size() >= PATH_MAX) return;
    for (std::size_t i = 0; i < g_slots.size(); ++i) {
        int expected = kFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
        std::memcpy(g_slots[i].path, text.c_str(), text.size() + 1);
        g_slots[i].state.store(kInUse, std::memory_order_release);
        m_slot = static_cast<int>(i);
        return;
    }
}

void TemporaryFileName::release() noexcept {
    if (m_slot < 0) return;
    g_slots[static_cast<std::size_t>(m_slot)].state.store(kFree, std::memory_order_release);
    m_slot = -1;
}

}  // namespace twincw::journal
