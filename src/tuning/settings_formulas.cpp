#include "tuning/settings_formulas.h"

#include <algorithm>

#include "core/rounding.h"

namespace twincw::tuning {

std::int32_t sliderValue(std::int32_t sliderConstant, std::int32_t position) {
    return roundHalfEven(static_cast<double>(sliderConstant) - static_cast<double>(position));
}

std::int32_t SliderValueElement::update(std::int32_t position) {
    m_result = static_cast<double>(m_constant) - static_cast<double>(position);
    return value();
}

std::int32_t SliderValueElement::value() const { return roundHalfEven(m_result); }

std::int32_t speedLimit(std::int32_t frequencyHz, std::int32_t periods) {
    const double q = (kSpeedFactor * static_cast<double>(frequencyHz)) / static_cast<double>(periods);
    return roundHalfEven(q);
}

std::int32_t levelPosition(double level) { return roundHalfEven(level); }

WindowSizes windowSizeRule(std::int32_t outerWidth, std::int32_t outerHeight) {
    const std::int32_t width = std::max(0, roundHalfEven(static_cast<double>(outerWidth) - kMemoWidthMargin));
    const std::int32_t height = std::max(0, roundHalfEven(static_cast<double>(outerHeight) - kMemoHeightMargin));
    const std::int32_t lineCap = std::max(1, roundHalfEven(static_cast<double>(width) / kPixelsPerCharacter));
    return {width, height, lineCap};
}

}  // namespace twincw::tuning
