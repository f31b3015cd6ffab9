#pragma once
// The journal: its text (newest entry on top) and the file it is loaded from and saved to.
// The window calls open() first (and shows a refusal: the file is then neither loaded nor
// written), shows text() in its memo, hands the operator's edits back through setText() and
// reports what load() and save() return; entries finished in the capture thread must reach
// addEntry() in the owning thread, whole and in finishing order. While open, the file is locked
// against other programs (journal_writer.h) until close() or destruction.
// Thread: one owner (the window thread). Allocation: yes, never per frame.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "journal/journal_file.h"
#include "journal/journal_text.h"
#include "journal/journal_writer.h"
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
    void addEntry(Channel channel, std::string_view line) { addEntry(channel, line, currentLocalTime()); }

    // Takes the file for this program: "" when it may be used, else the one-line reason it is
    // refused (not journal text, the input itself, open in another program). A hand-edited
    // journal needs no entry in it (EntryRule::NotNeeded). See JournalWriter::notice() for a
    // save that was cut off and put back.
    std::string open() {
        WriterOptions options;
        options.entryRule = EntryRule::NotNeeded;
        return open(std::move(options));
    }
    std::string open(WriterOptions options) {
        auto opened = JournalWriter::open(m_file, std::move(options));
        m_writer = std::move(opened.writer);
        m_refusal = opened.error;
        return m_refusal;
    }
    // Empty unless open() put back the content of a save that was cut off.
    std::string notice() const { return m_writer ? m_writer->notice() : std::string(); }
    void close() {
        if (m_writer) m_writer->close();
    }

    // Reads the file into the text. Without a file (or with a directory of that name) the text
    // stays as it is; a file that cannot be read leaves the text empty and returns the reason.
    LoadResult load() {
        if (!m_refusal.empty()) return {true, {}, m_refusal};
        LoadResult result = m_writer ? m_writer->load() : loadJournal(m_file);
        if (result.found) m_text.setText(result.text);
        return result;
    }
    // Writes the whole text to the file; a failure comes back with its reason and must be shown.
    // Without open() each save takes the file for its own length (saveJournal).
    SaveResult save() const {
        if (!m_refusal.empty()) return {m_refusal};
        return m_writer ? m_writer->replaceAll(m_text.text()) : saveJournal(m_file, m_text.text());
    }
    // Empties the text; the file is not touched.
    void clear() { m_text.clear(); }

private:
    std::filesystem::path m_file;
    JournalText m_text;
    std::unique_ptr<JournalWriter> m_writer;
    std::string m_refusal;
};

}  // namespace twincw::journal
