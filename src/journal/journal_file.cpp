#include "journal/journal_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>

#include "journal/journal_text.h"

namespace twincw::journal {

namespace {

std::string reason(int error) { return std::generic_category().message(error); }

std::string failure(std::string_view what, const std::filesystem::path& path, int error) {
    std::string text(what);
    text += ' ';
    text += path.string();
    text += ": ";
    text += reason(error);
    return text;
}

// Closes the descriptor on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now; returns 0 or the errno of a failed close.
    int close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

// 0, or the errno of the failed write.
int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int syncDirectory(const std::filesystem::path& directory) {
    FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return errno;
    return ::fsync(dir.get()) == 0 ? 0 : errno;
}

SaveResult writeInPlace(const std::filesystem::path& file, std::string_view bytes) {
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid()) return {failure("cannot open", file, errno)};
    if (const int e = writeAll(fd.get(), bytes)) return {failure("cannot write", file, e)};
    // Cut off whatever a longer old content left behind the new bytes.
    if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0)
        return {failure("cannot truncate", file, errno)};
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS)
        return {failure("cannot write", file, errno)};
    if (const int e = fd.close()) return {failure("cannot write", file, e)};
    return {};
}

enum class ReplaceOutcome { Done, NoTemporary, Failed };

// Writes `bytes` to a new file beside `target` and renames it over `target`. NoTemporary when
// the temporary file could not be made ready (nothing has changed then).
ReplaceOutcome replaceFile(const std::filesystem::path& target, std::string_view bytes,
                           const struct stat* old, std::string& error) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path directory = target.parent_path();
    std::filesystem::path temporary;
    int fdValue = -1;
    for (int attempt = 0; attempt < 100 && fdValue < 0; ++attempt) {
        temporary = directory / ("." + target.filename().string() + ".tmp-" +
                                 std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fdValue = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fdValue < 0 && errno != EEXIST) return ReplaceOutcome::NoTemporary;
    }
    if (fdValue < 0) return ReplaceOutcome::NoTemporary;
    FileDescriptor fd(fdValue);
    if (old != nullptr && ::fchmod(fd.get(), old->st_mode & 07777) != 0) {
        fd.close();
        ::unlink(temporary.c_str());
        return ReplaceOutcome::NoTemporary;
    }
    auto fail = [&](std::string_view what, int e) {
        if (fd.valid()) fd.close();
        ::unlink(temporary.c_str());
        error = failure(what, target, e);
        return ReplaceOutcome::Failed;
    };
    if (const int e = writeAll(fd.get(), bytes)) return fail("cannot write", e);
    // On disk before the rename: a crash must leave the old file or the whole new one.
    if (::fsync(fd.get()) != 0) return fail("cannot write", errno);
    if (const int e = fd.close()) return fail("cannot write", e);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail("cannot replace", errno);
    syncDirectory(directory.empty() ? std::filesystem::path(".") : directory);
    return ReplaceOutcome::Done;
}

}  // namespace

std::filesystem::path journalFilePath(const std::filesystem::path& programDirectory) {
    return programDirectory / kJournalFileName;
}

std::optional<std::filesystem::path> programDirectory() {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || program.empty()) return std::nullopt;
    return program.parent_path();
}

LoadResult loadJournal(const std::filesystem::path& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) {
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
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        result.error = failure("cannot read", file, errno);
        return result;
    }
    try {
        std::string content;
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
    const std::string bytes = normaliseLineEnds(text);

    struct stat st{};
    const bool exists = ::stat(file.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return {failure("cannot write", file, EISDIR)};

    // The file that will really change: a symbolic link stays a link to it.
    std::filesystem::path target = file;
    bool replace = !exists || (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1);
    struct stat link{};
    if (::lstat(file.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        std::error_code ec;
        target = exists ? std::filesystem::canonical(file, ec) : std::filesystem::path{};
        if (ec || target.empty()) replace = false;  // a dangling link: create its target in place
    }
    if (replace) {
        std::string error;
        switch (replaceFile(target, bytes, exists ? &st : nullptr, error)) {
            case ReplaceOutcome::Done: return {};
            case ReplaceOutcome::Failed: return {error};
            case ReplaceOutcome::NoTemporary: break;
        }
    }
    return writeInPlace(file, bytes);
}

}  // namespace twincw::journal
