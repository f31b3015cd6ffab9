/*
 * Builds each trace line whole in one reused string and passes it to the stream in a single
 * insertion, with startLine laying down the fields that number() and text() share.
 */
#include "headless/trace_writer.h"

#include "core/cp1251.h"

namespace twincw::headless {

namespace {
void startLine(std::string& line, std::int32_t tick, char source, std::string_view event) {
    line.clear();
    line += std::to_string(tick);
    line += '\t';
    line += source;
    line += '\t';
    line += event;
    line += '\t';
}
}  // namespace

void TraceWriter::number(std::int32_t tick, char source, std::string_view event, std::int64_t value) {
    startLine(m_line, tick, source, event);
    m_line += std::to_string(value);
    // A plain newline does not flush, so when the line leaves the stream's buffer is up to the
    // stream's owner.
    m_line += '\n';
    m_out << m_line;
}

void TraceWriter::text(std::int32_t tick, char source, std::string_view event, std::string_view cp1251) {
    startLine(m_line, tick, source, event);
    m_line += cp1251ToUtf8(cp1251);
    m_line += '\n';
    m_out << m_line;
}

}  // namespace twincw::headless
