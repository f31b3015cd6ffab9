#pragma once
// Small helpers over POSIX file descriptors for the journal's reading and saving.
// Thread: any. Allocation: the error texts and copyRange's fallback buffer only.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace twincw::journal {

// Closes the descriptor on every way out.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now; returns 0 or the errno of a failed close.
    int close();

private:
    int m_fd = -1;
};

// "<what> <path>: <the system's reason>".
std::string failure(std::string_view what, const std::filesystem::path& path, int error);

// Each returns 0 or the errno of the failed call.
int writeAll(int fd, std::string_view bytes);
int pwriteAll(int fd, std::string_view bytes, off_t offset);
// Copies `length` bytes from `from` at `fromOffset` to `to` at `toOffset`, in the kernel where
// it can (the copy costs no memory of ours); a source that ends early gives EIO.
int copyRange(int from, off_t fromOffset, int to, off_t toOffset, off_t length);
int syncDirectory(const std::filesystem::path& directory);

}  // namespace twincw::journal
