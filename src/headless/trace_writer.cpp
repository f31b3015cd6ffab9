#include "headless/trace_writer.h"

#include "core/cp1251.h"

namespace twincw::headless {

void TraceWriter::number(std::int32_t tick, char source, std::string_view event, std::int64_t value) {
    m_line.clear();
    m_line += std::to_string(tick);
    m_line += '\t';
    m_line += source;
    m_line += '\t';
    m_line += event;
    m_line += '\t';
    m_line += std::to_string(value);
    m_line += '\n';
    m_out << m_line;
}

void TraceWriter::text(std::int32_t tick, char source, std::string_view event, std::string_view cp1251) {
    m_line.clear();
    m_line += std::to_string(tick);
    m_line += '\t';
    m_line += source;
    m_line += '\t';
    m_line += event;
    m_line += '\t';
    m_line += cp1251ToUtf8(cp1251);
    m_line += '\n';
    m_out << m_line;
}

}  // namespace twincw::headless
