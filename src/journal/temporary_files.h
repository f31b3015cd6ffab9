#pragma once
// The names of the files a journal save makes beside the journal while it runs (a temporary file
// that is renamed over the journal, or a copy being made of the old content), so that a signal
// handler can remove them before the program dies: removeTemporaryFiles() uses only unlink() and
// atomics and may be called from a signal handler.
//
// A complete copy of the old content kept while the journal is written in place is NOT removed:
// until that write has finished it is the only whole copy, and the next JournalWriter::open()
// puts it back. Only a signal that lands during such a write leaves it behind.
//
// Thread: any; register and unregister from the saving thread. Allocation: none.
#include <filesystem>

namespace twincw::journal {

// Async-signal-safe: removes every file registered now.
void removeTemporaryFiles() noexcept;

// Keeps `path` registered for its lifetime. When all slots are taken (more saves at once than
// any program here runs) the name is not registered.
class TemporaryFileName {
public:
    explicit TemporaryFileName(const std::filesystem::path& path) noexcept;
    TemporaryFileName(const TemporaryFileName&) = delete;
    TemporaryFileName& operator=(const TemporaryFileName&) = delete;
    ~TemporaryFileName() { release(); }
    // Forgets the name (the file was renamed or removed).
    void release() noexcept;

private:
    int m_slot = -1;
};

}  // namespace twincw::journal
