#pragma once
// The journal file while a program has it open: checked, locked, and saved so that nothing that
// was in it can be lost.
//
// open() refuses, with one line naming the path and the reason, and without touching the file:
// - a path that is one of the program's inputs (same device and inode, also through symbolic or
//   hard links; pass their identities in WriterOptions::notThese);
// - an existing file that is not a journal (binary data, a recording, text in another encoding
//   or with other line ends, see journal_check.h);
// - a journal another program already has open: the writer holds an advisory lock (flock) on the
//   file from open() to close(), and a second writer is refused at once, never kept waiting
//   ("is open in another program"). The lock follows the file across saves: the new file is
//   locked before it takes the journal's name.
// The file is not rewritten at open: it stays byte for byte as it was until the first save. A
// missing file is created empty at open (that is how the lock and the right to write are had
// without writing); if nothing is saved into it, close() removes it again.
//
// Saving. A save writes the pending entries, newest first, on top of the old content.
// - Normally the new content goes to a temporary file in the journal's folder (unnamed where the
//   file system allows, O_TMPFILE), which is synced, renamed over the journal, and the folder
//   synced: a failure or a kill at any moment leaves the old file or the whole new one. The old
//   content is copied by the kernel (copy_file_range), so a save costs no memory of its size.
// - A file with further hard links, a file owned by someone else, or a folder one may not write
//   into is written in place instead, keeping its owner and links. Then a complete copy of the old
//   content is first written and synced (beside the journal, or in the temporary folder when the
//   journal's folder is not writable), room for the new content is reserved (fallocate, or the
//   free space checked with statvfs), and the copy is removed only when the new content is written
//   and synced. A failure puts the old content back from the copy and says why; a kill leaves the
//   copy, and the next open() puts it back (losing only the entries of the save that was cut off)
//   and says so in notice().
// - Temporary files and unfinished copies are registered with removeTemporaryFiles()
//   (temporary_files.h), which a signal handler may call.
//
// The bound on lost entries. add() only keeps the entry in memory; a thread of the writer saves
// the pending entries once per interval after open() or the previous save, the interval being
// max(WriterOptions::minSaveInterval (2 s), saveTimeFactor (4) × the time the previous save
// took). So an entry is on disk at most one interval plus two saves' time after it was added
// (it may wait out a save that had already begun): about 3 s for a 50 MB journal on the
// development machine (a save of 50 MB takes 0.2-0.4 s there), whatever the caller does in
// between (a stalled input included); a kill loses at most the entries of that span.
// flush() and close() save at once. Saving costs at most 1/factor of the wall-clock time on the
// writer's thread, however large the journal grows.
//
// Thread: open(), load(), flush(), replaceAll(), takeError() and close() from one owning thread;
// add() from that thread too (the window hands capture-thread entries to its own thread first).
// The writer's saving thread blocks all signals, so handlers run on the program's threads.
// Allocation: per entry, its text; per save, the pending entries' text.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "journal/journal_check.h"
#include "journal/journal_file.h"
#include "journal/posix_file.h"

namespace twincw::journal {

// Points inside a save where a test may make it fail.
enum class SaveStep {
    TemporaryWritten,  // the renaming save: the temporary file holds the new content, unsynced
    CopyWritten,  // the in-place save: the copy of the old content is written
    InPlaceHalfWritten,  // the in-place save: the new entries are written over the old start
};

struct WriterOptions {
    // The command line asks for at least one entry in an existing file; the window, whose journal
    // the operator edits by hand, asks for the text form only.
    EntryRule entryRule = EntryRule::AtLeastOne;
    // Files the journal must not be: the inputs, standard input and output.
    std::vector<FileIdentity> notThese;
    std::chrono::milliseconds minSaveInterval{2000};
    int saveTimeFactor = 4;
    // For tests: called at each step; a non-zero errno makes the save fail there.
    std::function<int(SaveStep)> failAt;
};

class JournalWriter {
public:
    struct Opened {
        std::unique_ptr<JournalWriter> writer;  // null when refused
        std::string error;  // one line, for the operator
    };
    static Opened open(const std::filesystem::path& file, WriterOptions options = {});

    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;
    ~JournalWriter();  // close(), its result dropped: call close() to learn it

    const std::filesystem::path& file() const { return m_path; }
    // Set when open() put back the copy left by a save that was cut off; tell the operator.
    const std::string& notice() const { return m_notice; }

    // The file's content, every line followed by CR LF (the window's memo at start-up); not
    // found when open() made the file.
    LoadResult load() const;

    // Keeps `entry` (one line, without its end) to be saved on top; see the bound above.
    void add(std::string entry);
    // The failure of a save made by the writer's thread since the last call, or "". The entries
    // stay pending and are tried again one interval later.
    std::string takeError();

    // Saves the pending entries now.
    SaveResult flush();
    // Replaces the whole content by `text` (its lines each followed by CR LF), with any pending
    // entries on top: the window's Save.
    SaveResult replaceAll(std::string_view text);
    // Saves what is pending, releases the lock and closes; afterwards the writer does nothing.
    SaveResult close();

private:
    JournalWriter(std::filesystem::path path, std::filesystem::path target, WriterOptions options);

    std::string openFile();
    std::string putBackInterruptedSave();
    bool putBackFrom(const std::filesystem::path& copy);
    std::filesystem::path copyPath(bool inJournalFolder) const;
    SaveResult saveNow();
    SaveResult save(std::string_view head, bool keepOld);
    enum class Outcome { Done, NoTemporary, Failed };
    Outcome saveByRename(std::string_view head, bool keepOld, std::string_view tail, std::string& error);
    SaveResult saveInPlace(std::string_view head, bool keepOld, std::string_view tail);
    int fail(SaveStep step) const { return m_options.failAt ? m_options.failAt(step) : 0; }
    void run();

    const std::filesystem::path m_path;  // as given, for messages
    const std::filesystem::path m_target;  // the real file, symbolic links resolved
    const WriterOptions m_options;
    FileDescriptor m_fd;  // the journal, locked
    bool m_created = false;  // open() made the file
    bool m_saved = false;  // something was written into it
    bool m_needsLineEnd = false;  // the old content's last line has no CR LF
    bool m_closed = false;
    std::string m_notice;

    mutable std::mutex m_saveMutex;  // one save at a time, m_fd; taken before m_mutex
    std::mutex m_mutex;  // guards the fields below
    std::condition_variable m_wake;
    std::vector<std::string> m_pending;  // in the order they were added
    std::string m_error;
    bool m_stop = false;
    std::chrono::steady_clock::time_point m_due{};
    std::thread m_thread;
};

}  // namespace twincw::journal
