#include "decoder/timing_decoder.h"

#include <algorithm>
#include <cstddef>

#include "decoder/morse_table.h"

namespace twincw::decoder {
namespace {

// Room kept at reset so that ordinary lines never reallocate inside the capture path.
constexpr std::size_t kCodeReserve = 64;
constexpr std::size_t kLineReserve = 4096;
constexpr std::size_t kShownReserve = 512;

constexpr double kDashRatio = 1.73;
constexpr std::int64_t kRejectFactor = 40;
constexpr std::int64_t kWordGapDots = 3;
constexpr std::int64_t kLineEndDots = 7;

std::uint8_t lowByte(std::int32_t v) { return static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) & 0xFFu); }

}  // namespace

TimingDecoder::TimingDecoder() {
    m_code.reserve(kCodeReserve);
    m_line.reserve(kLineReserve);
    m_shown.reserve(kShownReserve);
    m_scratch.reserve(kShownReserve + kCodeReserve);
}

void TimingDecoder::doReset() {
    m_previousKey = 0;
    m_currentKey = 0;
    m_lineEnded = false;
    m_alphabet = 0;
    m_lastChange = 0;
    m_code.clear();
    m_line.clear();
    m_code.reserve(kCodeReserve);
    m_line.reserve(kLineReserve);
    m_history.fill(kResetDotTicks);
    m_dotLength.store(kResetDotTicks, std::memory_order_relaxed);
    m_lineCap.store(kResetLineCap, std::memory_order_relaxed);
}

void TimingDecoder::doLineCap(const TData& cap) { m_lineCap.store(cap.toInt(), std::memory_order_relaxed); }

void TimingDecoder::doTime(std::int32_t tick) {
    // Ticks wrap at 32 bits; a tick before the last change (a restarted counter) comes out
    // negative and is ignored like any short duration.
    const auto d =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(tick) - static_cast<std::uint32_t>(m_lastChange));
    if (d < kIgnoreTicks) return;

    m_previousKey = m_currentKey;
    m_currentKey = keyState() != 0 ? 1 : 0;

    // Products in 64 bits: a long silence or a large fixed dot must not overflow.
    const std::int32_t dot = m_dotLength.load(std::memory_order_relaxed);
    const std::int64_t d64 = d;
    const std::int64_t dot64 = dot;
    const double dashLimit = kDashRatio * static_cast<double>(dot);

    if (m_previousKey == 0 && m_currentKey == 0) {
        if (!m_lineEnded && d64 > kLineEndDots * dot64) finishLine();
        return;
    }
    if (m_previousKey == 1 && m_currentKey == 0) {  // a mark has ended
        m_lineEnded = false;
        if (kRejectFactor * d64 < dot64) {
            m_currentKey = 1;  // too short to be a mark: still key down
        } else {
            m_lastChange = tick;
            m_code += static_cast<double>(d) >= dashLimit ? '-' : '.';
        }
        fireCodeInProgress();
        updateDotLength(d);
        return;
    }
    if (m_previousKey == 0 && m_currentKey == 1) {  // a space has ended
        m_lineEnded = false;
        if (kRejectFactor * d64 < dot64) {
            m_currentKey = 0;
            return;
        }
        m_lastChange = tick;
        if (d64 >= kWordGapDots * dot64) {
            finishCharacter(true);
        } else if (static_cast<double>(d) > dashLimit) {
            finishCharacter(false);
        }
        updateDotLength(d);
    }
    // Key held down: nothing to do.
}

void TimingDecoder::takeCode() {
    m_alphabet = lowByte(alphabet());
    // The text may view m_code itself (an unknown code): append before clearing.
    const std::string_view text = morseLookupView(m_code, m_alphabet);
    m_line += text;
    if (isCyrillicOnly(text)) m_alphabet = kCyrillic;
    m_code.clear();
}

void TimingDecoder::finishCharacter(bool wordGap) {
    takeCode();
    if (wordGap) m_line += ' ';
    const std::int32_t cap = m_lineCap.load(std::memory_order_relaxed);
    if (cap <= 0) {
        m_shown.clear();
    } else {
        const std::size_t keep = std::min(m_line.size(), static_cast<std::size_t>(cap));
        m_shown.assign(m_line, m_line.size() - keep, keep);
    }
    onCurrentLine(m_shown);
    onAlphabet(m_alphabet);
}

void TimingDecoder::finishLine() {
    m_lineEnded = true;
    takeCode();
    onFinishedLine(m_line);
    m_line.clear();
    m_shown.clear();
    onCurrentLine(std::string_view{});
    onAlphabet(m_alphabet);
}

void TimingDecoder::fireCodeInProgress() {
    m_scratch.assign(m_shown);
    m_scratch += m_code;
    onCurrentLine(m_scratch);
}

void TimingDecoder::updateDotLength(std::int32_t duration) {
    const std::int32_t fixed = fixedDot();
    if (fixed != 0) {
        m_dotLength.store(fixed, std::memory_order_relaxed);
        return;
    }
    std::copy(m_history.begin() + 1, m_history.end(), m_history.begin());
    m_history.back() = duration;

    // The smallest and largest entries, first occurrences; then the runners-up from the other
    // positions, so a lone outlier at either end does not pull the estimate.
    int iMin = 0;
    int iMax = 0;
    for (int k = 1; k < kHistorySize; ++k) {
        const auto v = m_history[static_cast<std::size_t>(k)];
        if (v < m_history[static_cast<std::size_t>(iMin)]) iMin = k;
        if (v > m_history[static_cast<std::size_t>(iMax)]) iMax = k;
    }
    bool haveMin = false;
    bool haveMax = false;
    std::int32_t secondMin = 0;
    std::int32_t secondMax = 0;
    for (int k = 0; k < kHistorySize; ++k) {
        const auto v = m_history[static_cast<std::size_t>(k)];
        if (k != iMin && (!haveMin || v < secondMin)) {
            secondMin = v;
            haveMin = true;
        }
        if (k != iMax && (!haveMax || v > secondMax)) {
            secondMax = v;
            haveMax = true;
        }
    }
    // The floor of 48 on the runner-up never changes the outcome: when the runner-up is below 48,
    // so is the smaller one, and the estimate is below 49 with or without the floor and becomes
    // the shortest dot length, 49. It is kept as the rule states it.
    secondMax = std::max(secondMax, kMinSecondLargest);
    const std::int64_t estimate = (static_cast<std::int64_t>(secondMin) + secondMax) / 4;
    m_dotLength.store(estimate < kMinDotTicks ? kMinDotTicks : static_cast<std::int32_t>(estimate),
                      std::memory_order_relaxed);
}

}  // namespace twincw::decoder
