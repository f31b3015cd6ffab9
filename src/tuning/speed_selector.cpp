#include "tuning/speed_selector.h"

#include "core/rounding.h"
#include "core/tdata.h"

namespace twincw::tuning {

double selectedSpeedResult(std::string_view entry) {
    if (entry == kAutoSpeedEntry) return kSpeedTicks / 122880000.0;
    return kSpeedTicks / TData(std::string(entry)).toReal();
}

std::int32_t selectedDot(std::string_view entry) { return roundHalfEven(selectedSpeedResult(entry)); }

std::optional<std::int32_t> speedDisplayValue(double dotTicks) {
    if (dotTicks == 0.0) return std::nullopt;
    return roundHalfEven(kSpeedTicks / dotTicks);
}

std::optional<std::string> speedDisplayText(double dotTicks) {
    const auto value = speedDisplayValue(dotTicks);
    if (!value) return std::nullopt;
    return std::to_string(*value);
}

std::int32_t SpeedSelector::selectedDot() const { return roundHalfEven(m_result.load(std::memory_order_relaxed)); }

}  // namespace twincw::tuning
