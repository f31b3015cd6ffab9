#pragma once
// The speed selector's entries and the speed display: a fixed speed in characters per minute
// becomes the decoders' dot length in sample ticks, and a measured dot length becomes the speed
// shown. 122880 = 6 · 20480: with ten dot lengths to a character, a dot of d ticks is 122880 / d
// characters per minute.
// Thread: SpeedSelector is written in the window thread and read in the capture thread (one
// lock-free atomic); the free functions are pure. Allocation: only the functions returning text.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace twincw::tuning {

inline constexpr double kSpeedTicks = 122880.0;
// "Авто" (Windows-1251): the decoders estimate the speed themselves.
inline constexpr std::string_view kAutoSpeedEntry = "\xC0\xE2\xF2\xEE";
inline constexpr std::size_t kSpeedEntryCount = 38;

// The selector's entries in list order (not sorted).
inline constexpr std::array<std::string_view, kSpeedEntryCount> kSpeedEntries = {
    kAutoSpeedEntry, "20",  "23",  "26",  "30",  "34",   "39",   "45",   "51",   "58",   "67",   "76",   "87",
    "100",           "114", "131", "150", "171", "196",  "224",  "256",  "292",  "334",  "382",  "437",  "500",
    "572",           "654", "748", "855", "978", "1118", "1278", "1462", "1672", "1912", "2186", "2500",
};

// 122880 / (the entry read as a number); 0.001 for "Авто". For the selector's own entries.
double selectedSpeedResult(std::string_view entry);
// The dot length an entry selects, in sample ticks: the result above rounded, ties to even
// (0 for "Авто").
std::int32_t selectedDot(std::string_view entry);

// The speed shown for a dot length of d ticks: 122880 / d rounded, ties to even; nothing for
// d = 0 (the display keeps its text).
std::optional<std::int32_t> speedDisplayValue(double dotTicks);
std::optional<std::string> speedDisplayText(double dotTicks);

// The selector's state: the result of the last chosen entry, 0.0 before any choice.
class SpeedSelector {
public:
    // The operator chose `entry` (typing into the edit field is no choice).
    void doSelect(std::string_view entry) { m_result.store(selectedSpeedResult(entry), std::memory_order_relaxed); }
    // The fixed dot length in sample ticks, 0 to let the decoders estimate it.
    std::int32_t selectedDot() const;

private:
    std::atomic<double> m_result{0.0};
    static_assert(std::atomic<double>::is_always_lock_free);
};

}  // namespace twincw::tuning
