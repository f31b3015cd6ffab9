// The journal's text rules on any bytes, and the loader on any file: line splitting and the
// journal's own line ends agree with each other and are stable.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "journal/journal_file.h"
#include "journal/journal_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace twincw::journal;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string normal = normaliseLineEnds(text);
    if (splitLines(normal) != splitLines(text)) std::abort();
    if (normaliseLineEnds(normal) != normal) std::abort();
    if (!normal.empty() && !normal.ends_with(kLineEnd)) std::abort();

    // The first line as a template, the rest split in two as stamp and line.
    const auto lines = splitLines(text);
    if (!lines.empty()) {
        const std::string_view rest = text.substr(std::min(text.size(), lines.front().size() + 1));
        const std::string_view stamp = rest.substr(0, rest.size() / 2), line = rest.substr(rest.size() / 2);
        const std::string filled = fillEntryTemplate(lines.front(), stamp, line);
        if (lines.front().find('%') == std::string_view::npos && filled != lines.front()) std::abort();
        JournalText journal;
        journal.setText(normal);
        journal.addEntry(Channel::Blue, stamp, line);
        journal.addEntry(makeEntry(Channel::Red, stamp, line));
        if (!journal.text().ends_with(normal)) std::abort();
    }

    const twincw::fuzz::MemoryFile file(data, size);
    const LoadResult loaded = loadJournal(file.path());
    if (loaded.ok() && loaded.text != normal) std::abort();
    return 0;
}
