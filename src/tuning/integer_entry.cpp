#include "tuning/integer_entry.h"

#include <algorithm>
#include <limits>

namespace twincw::tuning {

namespace {

constexpr std::int64_t kMagnitudeCap = std::int64_t{1} << 32;  // past both ends of int32

int digitValue(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    return d < base ? d : -1;
}

// The digits in `base`, at least one and nothing else; the magnitude saturates.
std::optional<std::int64_t> readDigits(std::string_view digits, int base) {
    if (digits.empty()) return std::nullopt;
    std::int64_t magnitude = 0;
    for (char c : digits) {
        const int d = digitValue(c, base);
        if (d < 0) return std::nullopt;
        magnitude = std::min(magnitude * base + d, kMagnitudeCap);
    }
    return magnitude;
}

std::optional<std::int32_t> readInteger(std::string_view text) {
    std::optional<std::int64_t> value;
    if (text.starts_with('$')) {
        value = readDigits(text.substr(1), 16);
    } else if (text.starts_with("0x")) {
        value = readDigits(text.substr(2), 16);
    } else {
        const bool negative = text.starts_with('-');
        if (negative || text.starts_with('+')) text.remove_prefix(1);
        value = readDigits(text, 10);
        if (value && negative) *value = -*value;
    }
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(*value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

EntryCheck classifyIntegerEntry(std::string_view text) {
    std::string lower = lowerCase(text);
    if (const auto value = readInteger(lower)) return {EntryKind::Valid, *value};
    lower.push_back('0');
    if (readInteger(lower)) return {EntryKind::Partial, 0};
    return {EntryKind::Invalid, 0};
}

IntegerEntry::Shown IntegerEntry::edited(std::string text, std::size_t caret) {
    switch (classifyIntegerEntry(text).kind) {
        case EntryKind::Valid:
            m_validCaret = std::min(caret, text.size());
            m_validText = text;
            return {std::move(text), caret, false};
        case EntryKind::Partial:
            return {std::move(text), caret, false};
        case EntryKind::Invalid:
            break;
    }
    return {m_validText, m_validCaret, true};
}

void IntegerEntry::shown(std::string text, std::size_t caret) {
    if (classifyIntegerEntry(text).kind != EntryKind::Valid) return;
    m_validCaret = std::min(caret, text.size());
    m_validText = std::move(text);
}

std::optional<std::int32_t> IntegerEntry::enter(std::string_view text) {
    const EntryCheck check = classifyIntegerEntry(text);
    if (check.kind != EntryKind::Valid) return std::nullopt;
    return check.value;
}

}  // namespace twincw::tuning
