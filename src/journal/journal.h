#pragma once
// The journal: its text (newest entry on top) and the file it is loaded from and saved to.
// The window shows text() in its memo, hands the operator's edits back through setText() and
// reports what load() and save() return; entries finished in the capture thread must reach
// addEntry() in the owning thread, whole and in finishing order.
// Thread: one owner (the window thread). Allocation: yes, never per frame.
#include <filesystem>
#include <string>
#include <string_view>

#include "journal/journal_file.h"
#include "journal/journal_text.h"
#include "journal/time_stamp.h"

namespace twincw::journal {

class Journal {
public:
    // `file` is normally journalFilePath(*programDirectory()), formed once at start-up.
    explicit Journal(std::filesystem::path file) : m_file(std::move(file)) {}

    const std::filesystem::path& file() const { return m_file; }
    const std::string& text() const { return m_text.text(); }
    void setText(std::string text) { m_text.setText(std::move(text)); }

    // Puts the channel's time-stamped entry for the finished line `line` on top.
    void addEntry(Channel channel, std::string_view line, const LocalTime& finishedAt) {
        m_text.addEntry(channel, formatTimeStamp(finishedAt), line);
    }
    void addEntry(Channel channel, std::string_view line) {
        addEntry(channel, line, currentLocalTime());
    }

    // Reads the file into the text. Without a file (or with a directory of that name) the text
    // stays as it is; a file that cannot be read leaves the text empty and returns the reason.
    LoadResult load() {
        LoadResult result = loadJournal(m_file);
        if (result.found) m_text.setText(result.text);
        return result;
    }
    // Writes the whole text to the file; a failure comes back with its reason and must be shown.
    SaveResult save() const { return saveJournal(m_file, m_text.text()); }
    // Empties the text; the file is not touched.
    void clear() { m_text.clear(); }

private:
    std::filesystem::path m_file;
    JournalText m_text;
};

}  // namespace twincw::journal
