/*
 * Finds the journal beside the running program, reads it whole and saves it whole. Loading works
 * on a plain descriptor and brings the line ends to one form, while saving goes through a
 * JournalWriter opened for that one call. Failures of the system calls come back as text in the
 * result, with found telling a missing file from an unreadable one.
 */
#include "journal/journal_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>

#include "journal/journal_text.h"
#include "journal/journal_writer.h"
#include "journal/posix_file.h"

namespace twincw::journal {

std::filesystem::path journalFilePath(const std::filesystem::path& programDirectory) {
    return programDirectory / kJournalFileName;
}

std::optional<std::filesystem::path> programDirectory() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, for instance where /proc is not
    // mounted.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || program.empty()) return std::nullopt;
    return program.parent_path();
}

LoadResult loadJournal(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        // ENOTDIR means that a parent in the path is a plain file, so the journal cannot exist
        // there either.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return {false, {}, failure("cannot read", file, errno)};
    }
    if (S_ISDIR(st.st_mode)) return {};
    LoadResult result;
    result.found = true;
    // Only a regular file: a pipe or a device of that name could block or never end.
    if (!S_ISREG(st.st_mode)) {
        result.error = "cannot read " + file.string() + ": not a regular file";
        return result;
    }
    // The name may have changed hands since stat; with O_NONBLOCK, opening a pipe for reading
    // returns instead of waiting for a writer.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        result.error = failure("cannot read", file, errno);
        return result;
    }
    try {
        std::string content;
        // The size is only a hint to spare reallocations: the loop reads until read gives 0, so a
        // file that has grown or shrunk since stat is still taken to its end.
        content.reserve(static_cast<std::size_t>(st.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                result.error = failure("cannot read", file, errno);
                return result;
            }
            content.append(buffer, static_cast<std::size_t>(n));
        }
        result.text = normaliseLineEnds(content);
    } catch (const std::bad_alloc&) {
        result.text.clear();
        result.error = failure("cannot read", file, ENOMEM);
    }
    return result;
}

SaveResult saveJournal(const std::filesystem::path& file, std::string_view text) {
    WriterOptions options;
    options.entryRule = EntryRule::NotNeeded;
    JournalWriter::Opened opened = JournalWriter::open(file, std::move(options));
    if (!opened.writer) return {std::move(opened.error)};
    SaveResult result = opened.writer->replaceAll(text);
    const SaveResult closed = opened.writer->close();
    // An error from close() counts only after a good save; otherwise the earlier reason is the one
    // returned.
    return result.ok() ? closed : result;
}

}  // namespace twincw::journal
