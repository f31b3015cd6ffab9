#include "core/tdata.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/rounding.h"

namespace twincw {

namespace {

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

double parseDecimalReal(std::string_view text) {
    const std::string s(trimLeft(text));
    if (s.empty()) return 0.0;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    return end == s.c_str() ? 0.0 : v;
}

}  // namespace

std::int32_t parseDecimalInt(std::string_view text) {
    text = trimLeft(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > 2147483648LL) value = 2147483648LL;  // saturate, keep reading digits
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::int32_t TData::toInt() const {
    if (const auto* i = std::get_if<std::int32_t>(&m_value)) return *i;
    if (const auto* r = std::get_if<double>(&m_value)) return roundHalfEven(*r);
    if (const auto* s = std::get_if<std::string>(&m_value)) return parseDecimalInt(*s);
    return 0;
}

double TData::toReal() const {
    if (const auto* i = std::get_if<std::int32_t>(&m_value)) return *i;
    if (const auto* r = std::get_if<double>(&m_value)) return *r;
    if (const auto* s = std::get_if<std::string>(&m_value)) return parseDecimalReal(*s);
    return 0.0;
}

std::string TData::toString() const {
    if (const auto* i = std::get_if<std::int32_t>(&m_value)) return std::to_string(*i);
    if (const auto* r = std::get_if<double>(&m_value)) {
        if (std::isfinite(*r) && *r == std::trunc(*r) && std::fabs(*r) < 1e15)
            return std::to_string(static_cast<long long>(*r));
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf, *r);
        return std::string(buf, res.ptr);
    }
    if (const auto* s = std::get_if<std::string>(&m_value)) return *s;
    if (const auto* b = std::get_if<ByteStream>(&m_value))
        return std::string(reinterpret_cast<const char*>(b->data), b->size);
    return {};
}

}  // namespace twincw
