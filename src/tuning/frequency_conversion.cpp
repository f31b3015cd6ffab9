#include "tuning/frequency_conversion.h"

#include <algorithm>

#include "core/rounding.h"

namespace twincw::tuning {

void FrequencyConversion::doTyped(std::int32_t hz) {
    const std::int32_t limited = std::clamp(hz, kLowestFrequencyHz, kHighestFrequencyHz);
    convert(roundHalfEven(indexFormula(limited)));
}

void FrequencyConversion::doPick() { convert(pickX()); }

void FrequencyConversion::convert(std::int32_t index) {
    m_lastFrequency = frequencyFormula(index);
    const std::int32_t hz = roundHalfEven(m_lastFrequency);
    onDisplay(hz);
    onFrequency(hz);
    onIndex(index);
}

std::int32_t FrequencyConversion::frequency() const { return roundHalfEven(m_lastFrequency); }

}  // namespace twincw::tuning
