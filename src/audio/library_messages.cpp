#include "audio/library_messages.h"

#include <atomic>

namespace twincw::audio {

namespace {
std::atomic<std::uint64_t> g_messages{0};
}

void countLibraryMessage() { g_messages.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t libraryMessages() { return g_messages.load(std::memory_order_relaxed); }

}  // namespace twincw::audio
