#pragma once
// The headless decoder's event trace: one line per event, in firing order,
//   <tick> TAB <source> TAB <event> TAB <value>
// source R (red chain), B (blue chain) or - (no channel). Text values are converted from
// Windows-1251 to UTF-8. Thread: the capture thread (the headless decoder's only thread).
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace twincw::headless {

class TraceWriter {
public:
    explicit TraceWriter(std::ostream& out) : m_out(out) {}
    void number(std::int32_t tick, char source, std::string_view event, std::int64_t value);
    void text(std::int32_t tick, char source, std::string_view event, std::string_view cp1251);

private:
    std::ostream& m_out;
    std::string m_line;  // reused
};

}  // namespace twincw::headless
