/*
 * Forms journal entries from templates and keeps the text as one string with the newest entry in
 * front. splitLines is the one place that decides what ends a line, and normaliseLineEnds rebuilds
 * the text from its result.
 */
#include "journal/journal_text.h"

namespace twincw::journal {

// One pass over the template, so inserted text is not scanned again: "(%1) %2" with stamp "S" and
// line "50%1" gives "(S) 50%1". A "%" before anything but 1 or 2, or at the very end, is copied as
// it is.
std::string fillEntryTemplate(std::string_view entryTemplate, std::string_view stamp, std::string_view line) {
    std::string out;
    out.reserve(entryTemplate.size() + stamp.size() + line.size());
    for (std::size_t i = 0; i < entryTemplate.size(); ++i) {
        if (entryTemplate[i] == '%' && i + 1 < entryTemplate.size()) {
            const char next = entryTemplate[i + 1];
            if (next == '1' || next == '2') {
                out += next == '1' ? stamp : line;
                ++i;
                continue;
            }
        }
        out.push_back(entryTemplate[i]);
    }
    return out;
}

std::string makeEntry(Channel channel, std::string_view stamp, std::string_view line) {
    return fillEntryTemplate(channel == Channel::Red ? kRedEntryTemplate : kBlueEntryTemplate, stamp, line);
}

// The views point into the caller's buffer, which must outlive them.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        lines.push_back(text.substr(start, i - start));
        ++i;
        // CR LF is one end, but LF CR is two: "A\n\rB" gives "A", "" and "B".
        if (c == '\r' && i < text.size() && text[i] == '\n') ++i;
        start = i;
    }
    // Text that ends in a line end adds no empty last line: "A\r\n" is one line, and "" is none.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string normaliseLineEnds(std::string_view text) {
    const auto lines = splitLines(text);
    std::size_t size = 0;
    for (const auto line : lines) size += line.size() + kLineEnd.size();
    std::string out;
    out.reserve(size);
    for (const auto line : lines) {
        out += line;
        out += kLineEnd;
    }
    return out;
}

void JournalText::addEntry(std::string_view entry) {
    std::string next;
    next.reserve(entry.size() + kLineEnd.size() + m_text.size());
    next += entry;
    next += kLineEnd;
    next += m_text;
    // m_text is replaced only once the new text is complete, so a failed allocation leaves it as
    // it was, and entry may even be a view into it.
    m_text = std::move(next);
}

void JournalText::addEntry(Channel channel, std::string_view stamp, std::string_view line) {
    addEntry(makeEntry(channel, stamp, line));
}

}  // namespace twincw::journal
