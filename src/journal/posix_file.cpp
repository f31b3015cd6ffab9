#include "journal/posix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace twincw::journal {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
}

int FileDescriptor::close() {
    const int fd = release();
    if (fd < 0) return 0;
    return ::close(fd) == 0 ? 0 : errno;
}

std::string failure(std::string_view what, const std::filesystem::path& path, int error) {
    std::string text(what);
    text += ' ';
    text += path.string();
    text += ": ";
    text += std::generic_category().message(error);
    return text;
}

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

int pwriteAll(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return 0;
}

namespace {

int copyThroughBuffer(int from, off_t fromOffset, int to, off_t toOffset, off_t length) {
    std::vector<char> buffer(static_cast<std::size_t>(std::min<off_t>(length, 1 << 20)));
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(length, static_cast<off_t>(buffer.size())));
        const ssize_t n = ::pread(from, buffer.data(), want, fromOffset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        if (const int e = pwriteAll(to, {buffer.data(), static_cast<std::size_t>(n)}, toOffset)) return e;
        fromOffset += n;
        toOffset += n;
        length -= n;
    }
    return 0;
}

}  // namespace

int copyRange(int from, off_t fromOffset, int to, off_t toOffset, off_t length) {
    while (length > 0) {
        const ssize_t n = ::copy_file_range(from, &fromOffset, to, &toOffset, static_cast<std::size_t>(length), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)
                return copyThroughBuffer(from, fromOffset, to, toOffset, length);
            return errno;
        }
        if (n == 0) return EIO;
        length -= n;
    }
    return 0;
}

int syncDirectory(const std::filesystem::path& directory) {
    FileDescriptor dir(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return errno;
    return ::fsync(dir.get()) == 0 ? 0 : errno;
}

}  // namespace twincw::journal
