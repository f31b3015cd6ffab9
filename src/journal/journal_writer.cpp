/*
 * Keeps one journal file open under an exclusive flock and puts new entries on top of its old
 * content without leaving a moment at which that content exists nowhere on disk. Entries collect
 * in m_pending; a background thread, or a caller that asks for it, swaps them out, joins them
 * newest first and hands them to save(). That chooses between writing a new file and renaming it
 * over the journal, and rewriting the journal in place behind a synced copy, which the next open
 * puts back if the rewrite was cut off. m_saveMutex covers the descriptor and a whole save,
 * m_mutex the queue and timing; where both are held, m_saveMutex is taken first.
 */
#include "journal/journal_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <utility>

#include "journal/journal_text.h"
#include "journal/temporary_files.h"

namespace twincw::journal {

namespace {

// putBackFrom() refuses a copy that does not start with exactly these bytes, so after a change
// here a copy left by an earlier cut-off save is no longer recognised.
constexpr std::string_view kCopyMagic = "twincw journal copy\n";

// An inode number is unique only within its device, so both have to match.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A bare name such as "log.txt" has an empty parent, which system calls would reject; "." stands
// for it.
std::filesystem::path folderOf(const std::filesystem::path& file) {
    const auto parent = file.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// For "/j/log.txt" in process 4711 the first name is "/j/.log.txt.tmp-4711-0", the next ends in
// "-1". It lies in the target's own folder because rename() cannot cross file systems; process id
// and counter keep writers from meeting on one name.
std::filesystem::path temporaryName(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    return folderOf(target) /
           ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
}

// Free bytes for an unprivileged writer in the file system that holds `folder`; -1 if unknown.
long long freeBytes(const std::filesystem::path& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return -1;
    return static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_frsize);
}

// Entries "a", "b" above "old\r\n" give "b\r\na\r\nold\r\n": the newest was added last, so the
// list is walked backwards. The size is summed first (here 5 + 3 + 3 = 11) so that the string is
// allocated once.
std::string joinNewestFirst(const std::vector<std::string>& entries, std::string_view below = {}) {
    std::size_t size = below.size();
    for (const auto& e : entries) size += e.size() + kLineEnd.size();
    std::string head;
    head.reserve(size);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        head += *it;
        head += kLineEnd;
    }
    head += below;
    return head;
}

// Writes head + the old content (`oldLength` bytes of `from` at `fromOffset`, if any) + tail
// into `to` from its start.
int writeContent(int to, std::string_view head, int from, off_t fromOffset, off_t oldLength, std::string_view tail) {
    if (const int e = pwriteAll(to, head, 0)) return e;
    const auto headSize = static_cast<off_t>(head.size());
    if (oldLength > 0)
        if (const int e = copyRange(from, fromOffset, to, headSize, oldLength)) return e;
    // With a head of 7 bytes and 100 old bytes, the old content lands at offset 7 and the tail at
    // 107. The result is 0 or an errno value, as for the two helpers.
    return pwriteAll(to, tail, headSize + oldLength);
}

}  // namespace

// The first timed save is due one minSaveInterval after construction: with 2000 ms, an entry added
// after 0.5 s is written at about 2 s. m_due reads m_options, not the moved-from parameter, and so
// relies on m_options being declared before it.
JournalWriter::JournalWriter(std::filesystem::path path, std::filesystem::path target, WriterOptions options)
    : m_path(std::move(path)),
      m_target(std::move(target)),
      m_options(std::move(options)),
      m_due(std::chrono::steady_clock::now() + m_options.minSaveInterval) {}

// A thread still joinable at destruction would end the program; close() joins it. After an
// explicit close() this second call returns at once.
JournalWriter::~JournalWriter() { close(); }

JournalWriter::Opened JournalWriter::open(const std::filesystem::path& file, WriterOptions options) {
    std::error_code ec;
    // Saves rename over m_target, so it must be the real file: renaming over a symbolic link would
    // replace the link and leave the file it points to unchanged. If resolving fails, the path is
    // used as given.
    std::filesystem::path target = std::filesystem::weakly_canonical(file, ec);
    if (ec || target.empty()) target = file;
    std::unique_ptr<JournalWriter> writer(new JournalWriter(file, std::move(target), std::move(options)));
    std::string error = writer->openFile();
    if (!error.empty()) {
        // Makes the destructor's close() return at once, so a refused file is neither saved to nor
        // removed.
        writer->m_closed = true;
        return {nullptr, std::move(error)};
    }
    return {std::move(writer), {}};
}

// Returns "" once the journal is open, locked and checked, otherwise the reason for the operator.
// Another program may create, remove or replace the file between any two calls here; such a race
// starts a new attempt, and after 20 of them open gives up.
std::string JournalWriter::openFile() {
    const std::string name = "journal " + m_path.string() + ": ";
    for (int attempt = 0; attempt < 20; ++attempt) {
        struct stat st {};
        if (::stat(m_target.c_str(), &st) == 0) {
            // Compared before the file is opened or locked, so an input is left alone entirely.
            for (const auto& identity : m_options.notThese)
                if (identity == FileIdentity{st.st_dev, st.st_ino})
                    return name + "it is the input itself; refusing to write over it";
            if (S_ISDIR(st.st_mode)) return name + "it is a directory";
            if (!S_ISREG(st.st_mode)) return name + "not a regular file";
            m_fd = FileDescriptor(::open(m_target.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
            if (!m_fd.valid()) {
                if (errno == ENOENT) continue;  // removed meanwhile
                return failure("cannot open journal", m_path, errno);
            }
            // An earlier attempt may have made a file that was then replaced, so the flag is set
            // afresh here.
            m_created = false;
        } else if (errno == ENOENT) {
            // O_EXCL makes creation fail if another program was quicker, so m_created is true only
            // for a file this call really made; close() relies on that when it removes an unused
            // journal.
            m_fd = FileDescriptor(::open(m_target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (!m_fd.valid()) {
                if (errno == EEXIST) continue;  // made meanwhile
                return failure("cannot create journal", m_path, errno);
            }
            m_created = true;
        } else {
            return failure("cannot open journal", m_path, errno);
        }
        if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;  // a file just made stays: the writer that has it locked uses it
            if (e == EWOULDBLOCK) return name + "it is open in another program (a second writer would lose entries)";
            return failure("cannot lock journal", m_path, e);
        }
        // The name may have moved on to a new file (another writer's save) before the lock was had.
        struct stat locked {};
        struct stat now {};
        if (::fstat(m_fd.get(), &locked) != 0) return failure("cannot open journal", m_path, errno);
        if (::stat(m_target.c_str(), &now) != 0 || !sameFile(locked, now)) {
            // Here the lock is on a file that no longer bears the name. Example: this writer
            // opened the old file, another renamed its new one over it and let go of the old lock.
            // Closing drops the useless lock before the next attempt.
            m_fd.close();
            continue;
        }
        // Comes before the content check, because a half-written journal might fail that check
        // although its good content lies in the copy. It needs the lock, or it could undo another
        // writer's save in progress.
        if (std::string put = putBackInterruptedSave(); !put.empty()) return put;
        std::string reason = checkJournalContent(m_fd.get(), m_options.entryRule);
        if (!reason.empty()) return name + "not a journal, left untouched: " + reason;
        // Read again because putting a copy back may have changed the length.
        if (::fstat(m_fd.get(), &locked) != 0) return failure("cannot open journal", m_path, errno);
        if (locked.st_size > 0) {
            char last = 0;
            if (::pread(m_fd.get(), &last, 1, locked.st_size - 1) != 1)
                return failure("cannot read journal", m_path, errno);
            // Only noted here, since open() does not change the file; the next save that keeps the
            // old content adds the line end.
            m_needsLineEnd = last != '\n';
        }
        return {};
    }
    return name + "it keeps changing under us";
}

// Beside the journal the name comes from the file name, in the temporary folder from device and
// inode, since journals from many folders may share it. An in-place save keeps the inode, so the
// next open arrives at the same name.
std::filesystem::path JournalWriter::copyPath(bool inJournalFolder) const {
    if (inJournalFolder) return folderOf(m_target) / ("." + m_target.filename().string() + ".twincw-copy");
    struct stat st {};
    ::fstat(m_fd.get(), &st);
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    return temp / ("twincw-journal-copy-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino));
}

std::string JournalWriter::putBackInterruptedSave() {
    // Both places are searched, since whether the folder was writable at the time of the cut-off
    // save decided where its copy went.
    for (const bool inFolder : {true, false}) {
        const auto copy = copyPath(inFolder);
        // An unfinished copy is never needed (the journal was not touched before it was whole):
        // one a kill left behind goes now, while the lock keeps other writers away.
        ::unlink((copy.string() + ".part").c_str());
        struct stat st {};
        if (::stat(copy.c_str(), &st) != 0) continue;
        if (!putBackFrom(copy) || !m_notice.empty()) continue;  // not this journal's copy
        m_notice =
            "journal " + m_path.string() + ": a save was cut off; its old content was put back from " + copy.string();
    }
    // The file now holds restored content even if this open made it, so load() must read it and
    // close() must not treat it as unused.
    if (!m_notice.empty()) m_created = false;
    return {};
}

// The copy starts with kCopyMagic, the journal's path and the length of the content, each on a
// line of its own.
bool JournalWriter::putBackFrom(const std::filesystem::path& copy) {
    FileDescriptor in(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return false;
    // 32 bytes beyond magic and path hold both remaining line ends and the digits of any 64-bit
    // length. A short read is fine: the header is cut to what was read.
    std::string header(kCopyMagic.size() + m_target.native().size() + 32, '\0');
    const ssize_t n = ::pread(in.get(), header.data(), header.size(), 0);
    if (n <= 0) return false;
    header.resize(static_cast<std::size_t>(n));
    const std::string expected = std::string(kCopyMagic) + m_target.string() + "\n";
    // The stored path must match too: inode numbers are reused, so a copy in the temporary folder
    // may bear this journal's name and belong to another.
    if (!header.starts_with(expected)) return false;
    const std::size_t end = header.find('\n', expected.size());
    if (end == std::string::npos) return false;
    off_t length = 0;
    try {
        length = std::stoll(header.substr(expected.size(), end - expected.size()));
    } catch (const std::exception&) {
        return false;
    }
    // For target "/j/log.txt" and length 1234 the header takes 20 + 11 + 5 = 36 bytes, so the
    // content starts at 36 and the copy must be exactly 1270 bytes long. Any other size is refused
    // before the journal is touched.
    const auto offset = static_cast<off_t>(end + 1);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || st.st_size != offset + length) return false;
    // Content, then length, then sync, and only after that is the copy removed. A kill or failure
    // in between leaves the copy in place, and the next open can repeat the whole step.
    if (copyRange(in.get(), offset, m_fd.get(), 0, length) != 0 || ::ftruncate(m_fd.get(), length) != 0 ||
        ::fsync(m_fd.get()) != 0)
        return false;
    in.close();
    ::unlink(copy.c_str());
    syncDirectory(folderOf(copy));
    return true;
}

LoadResult JournalWriter::load() const {
    // A save may exchange m_fd or be rewriting the file in place, so reading waits until it is
    // over.
    std::lock_guard saving(m_saveMutex);
    LoadResult result;
    if (m_created && !m_saved) return result;  // there was no file
    result.found = true;
    struct stat st {};
    if (::fstat(m_fd.get(), &st) != 0) {
        result.error = failure("cannot read", m_path, errno);
        return result;
    }
    try {
        std::string content(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t n =
                ::pread(m_fd.get(), content.data() + done, content.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // End of file before the size fstat() gave means the file shrank meanwhile; it is
                // reported as EIO, not returned as a shorter text.
                result.error = failure("cannot read", m_path, n < 0 ? errno : EIO);
                return result;
            }
            done += static_cast<std::size_t>(n);
        }
        result.text = normaliseLineEnds(content);
    } catch (const std::bad_alloc&) {
        result.text.clear();
        result.error = failure("cannot read", m_path, ENOMEM);
    }
    return result;
}

// Does no file work, so the caller does not wait for the disk. The thread is started with the
// first entry, so a writer that gets none has no thread. After close() the entry is dropped.
void JournalWriter::add(std::string entry) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    m_pending.push_back(std::move(entry));
    if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    m_wake.notify_one();
}

// Reading also clears the message. saveNow() sets it for flush() and close() as well, so a failure
// they returned shows up here too.
std::string JournalWriter::takeError() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_error, {});
}

void JournalWriter::run() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(m_mutex);
    // Every wake-up goes round the loop and tests the state again, so spurious ones do no harm.
    // Leaving the loop does not save what is pending; close() does that after the join.
    while (!m_stop) {
        if (m_pending.empty()) {
            m_wake.wait(lock);
        } else if (std::chrono::steady_clock::now() < m_due) {
            m_wake.wait_until(lock, m_due);
        } else {
            // saveNow() takes m_saveMutex and then m_mutex itself; calling it with m_mutex held
            // would lock up.
            lock.unlock();
            saveNow();
            lock.lock();
        }
    }
}

SaveResult JournalWriter::saveNow() {
    std::lock_guard saving(m_saveMutex);
    std::vector<std::string> entries;
    {
        // The queue is only swapped under m_mutex, so add() can go on while the disk is written.
        std::lock_guard lock(m_mutex);
        entries.swap(m_pending);
    }
    if (entries.empty() || !m_fd.valid()) return {};
    const auto start = std::chrono::steady_clock::now();
    SaveResult result = save(joinNewestFirst(entries), true);
    const auto end = std::chrono::steady_clock::now();
    // With factor 4, a save of 0.3 s gives 1.2 s, so the minimum of 2 s holds; one of 1 s gives a
    // pause of 4 s. The pause counts from the end of the save.
    const auto interval = std::max<std::chrono::steady_clock::duration>(m_options.minSaveInterval,
                                                                        (end - start) * m_options.saveTimeFactor);
    std::lock_guard lock(m_mutex);
    m_due = end + interval;
    if (!result.ok()) {
        // Failed entries go back in front of those added meanwhile: A and B failed, C arrived, the
        // queue is A, B, C and the next save writes C on top. m_due was moved on as well, so the
        // thread does not retry without a pause.
        entries.insert(entries.end(), std::make_move_iterator(m_pending.begin()),
                       std::make_move_iterator(m_pending.end()));
        m_pending = std::move(entries);
        m_error = result.error;
    }
    return result;
}

SaveResult JournalWriter::flush() { return saveNow(); }

SaveResult JournalWriter::replaceAll(std::string_view text) {
    std::lock_guard saving(m_saveMutex);
    if (!m_fd.valid()) return {"journal " + m_path.string() + ": closed"};
    std::vector<std::string> entries;
    {
        std::lock_guard lock(m_mutex);
        entries.swap(m_pending);
    }
    // Pending entries are not part of the operator's text, so they go above it. keepOld is false:
    // the old content is dropped, and no line end is added because the text has just been given
    // its own.
    SaveResult result = save(joinNewestFirst(entries, normaliseLineEnds(text)), false);
    if (!result.ok()) {
        std::lock_guard lock(m_mutex);
        entries.insert(entries.end(), std::make_move_iterator(m_pending.begin()),
                       std::make_move_iterator(m_pending.end()));
        m_pending = std::move(entries);
    }
    return result;
}

// The order matters. m_closed first stops add() and a second close(); the thread is then joined
// without m_mutex, which it needs to leave its loop; only then are the last entries saved and the
// file closed, which gives up the lock.
SaveResult JournalWriter::close() {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return {};
        m_closed = true;
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
    SaveResult result = saveNow();
    std::lock_guard saving(m_saveMutex);
    if (m_created && !m_saved) {
        // Made empty by open() and never used: leave no file where there was none.
        struct stat mine {};
        struct stat now {};
        // Removed only while the file is still empty and the name still leads to it, so neither
        // content nor another program's file is deleted. The lock is still held here.
        if (::fstat(m_fd.get(), &mine) == 0 && mine.st_size == 0 && ::stat(m_target.c_str(), &now) == 0 &&
            sameFile(mine, now))
            ::unlink(m_target.c_str());
    }
    m_fd.close();
    return result;
}

// `head` goes on top; the old content follows if keepOld is set. The flags change only on success,
// so a failed save can be repeated with the same result.
SaveResult JournalWriter::save(std::string_view head, bool keepOld) {
    struct stat st {};
    struct stat named {};
    if (::fstat(m_fd.get(), &st) != 0) return {failure("cannot write", m_path, errno)};
    // If the name now leads elsewhere, an in-place save would write into a file nobody finds, and
    // a rename would destroy the other program's file.
    if (::stat(m_target.c_str(), &named) != 0 || !sameFile(st, named))
        return {"journal " + m_path.string() + ": it was replaced or removed by another program; not saved there"};
    // Old content "a" without a line end and a new entry "b" become "b\r\na\r\n".
    const std::string_view tail = keepOld && m_needsLineEnd ? kLineEnd : std::string_view{};
    // A rename puts a new inode under the name: further hard links would keep the old content, and
    // the owner would become the current user. Both cases, and a folder without write access, go
    // to the in-place save.
    const bool renameAllowed =
        st.st_uid == ::geteuid() && st.st_nlink == 1 && ::access(folderOf(m_target).c_str(), W_OK | X_OK) == 0;
    SaveResult result;
    std::string error;
    const Outcome outcome = renameAllowed ? saveByRename(head, keepOld, tail, error) : Outcome::NoTemporary;
    // Only NoTemporary leads on to the in-place save. After Failed the journal is still whole, and
    // the error is reported without trying the riskier way.
    if (outcome == Outcome::Failed) return {std::move(error)};
    if (outcome == Outcome::NoTemporary) result = saveInPlace(head, keepOld, tail);
    if (result.ok()) {
        m_saved = true;
        m_needsLineEnd = false;
    }
    return result;
}

// Done means the new file has the name and m_fd; NoTemporary that a replacement could not be set
// up with the same group, mode and lock; Failed that writing or renaming it went wrong. In the
// last two the journal has not been changed.
JournalWriter::Outcome JournalWriter::saveByRename(std::string_view head, bool keepOld, std::string_view tail,
                                                   std::string& error) {
    struct stat st {};
    if (::fstat(m_fd.get(), &st) != 0) return Outcome::NoTemporary;
    const std::filesystem::path folder = folderOf(m_target);
    const off_t oldLength = keepOld ? st.st_size : 0;
    // Unnamed while it is written where the file system allows, so no kill can leave it behind.
    for (const bool unnamed : {true, false}) {
        std::filesystem::path name = temporaryName(m_target);
        // Registered before the file can exist under this name, so a signal at any later point
        // finds it on the list.
        TemporaryFileName registered(name);
        FileDescriptor tmp(unnamed ? ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666)
                                   : ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!tmp.valid()) {
            // The file system does not offer unnamed files; the second round creates one by name.
            if (unnamed) continue;
            return Outcome::NoTemporary;
        }
        auto removeTemporary = [&] {
            tmp.close();
            if (!unnamed) ::unlink(name.c_str());
        };
        if (st.st_gid != ::getegid() && ::fchown(tmp.get(), static_cast<uid_t>(-1), st.st_gid) != 0) {
            removeTemporary();
            return Outcome::NoTemporary;  // the group would change: write in place instead
        }
        // The umask may have cut the mode given at creation, and changing the group can clear
        // set-id bits, so the mode is set after both. The lock is taken before the rename, so the
        // journal's name never leads to an unlocked file.
        if (::fchmod(tmp.get(), st.st_mode & 07777) != 0 || ::flock(tmp.get(), LOCK_EX | LOCK_NB) != 0) {
            removeTemporary();
            return Outcome::NoTemporary;
        }
        int e = writeContent(tmp.get(), head, m_fd.get(), 0, oldLength, tail);
        if (e == 0) e = fail(SaveStep::TemporaryWritten);
        // On disk before the rename: a crash must leave the old file or the whole new one.
        if (e == 0 && ::fsync(tmp.get()) != 0) e = errno;
        if (e != 0) {
            removeTemporary();
            error = failure("cannot write journal", m_path, e);
            return Outcome::Failed;
        }
        if (unnamed) {
            const std::string self = "/proc/self/fd/" + std::to_string(tmp.get());
            // linkat() cannot replace an existing file, so the unnamed file first gets the
            // temporary name, and the rename below then swaps it in as one step.
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                tmp.close();
                continue;  // no /proc: write it again under a name
            }
        }
        if (::rename(name.c_str(), m_target.c_str()) != 0) {
            e = errno;
            tmp.close();
            ::unlink(name.c_str());
            error = failure("cannot replace journal", m_path, e);
            return Outcome::Failed;
        }
        registered.release();
        syncDirectory(folder);
        // Later saves read and lock through m_fd, so it has to follow the name to the new file.
        m_fd = std::move(tmp);  // the new file, locked; the old one's lock goes with it
        return Outcome::Done;
    }
    return Outcome::NoTemporary;
}

// Three stages: copy the old content, reserve room, overwrite. Until the copy is synced under its
// final name, the journal is not touched; from then on a failure or kill can be undone from it.
SaveResult JournalWriter::saveInPlace(std::string_view head, bool keepOld, std::string_view tail) {
    struct stat st {};
    if (::fstat(m_fd.get(), &st) != 0) return {failure("cannot write", m_path, errno)};
    const off_t oldLength = st.st_size;
    // 100 bytes of head, 1000 old and a tail of 2 give 1102 with keepOld; a replacement counts
    // only the new text.
    const off_t newLength = static_cast<off_t>(head.size() + tail.size()) + (keepOld ? oldLength : 0);
    const std::filesystem::path folder = folderOf(m_target);
    const bool copyBeside = ::access(folder.c_str(), W_OK | X_OK) == 0;
    const std::filesystem::path copy = copyPath(copyBeside);
    const std::filesystem::path copyFolder = folderOf(copy);
    const std::string header = std::string(kCopyMagic) + m_target.string() + "\n" + std::to_string(oldLength) + "\n";
    auto refused = [&](std::string why) { return SaveResult{"journal " + m_path.string() + ": not saved, " + why}; };

    // 1. A complete copy of the old content, synced, under its final name only once it is whole.
    const long long room = freeBytes(copyFolder);
    const long long copyNeeds = static_cast<long long>(header.size()) + oldLength + 65536;
    // The need includes 65536 spare bytes. If the free space is unknown (-1), the copy is simply
    // tried.
    if (room >= 0 && room < copyNeeds)
        return refused("no room for a copy of the old content in " + copyFolder.string() + " (" +
                       std::to_string(copyNeeds) + " bytes needed, " + std::to_string(room) + " free)");
    const std::filesystem::path part = copy.string() + ".part";
    TemporaryFileName registered(part);
    // Mode 0600, because the temporary folder is shared and the journal's content should not
    // become readable to others there.
    FileDescriptor saved(::open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!saved.valid()) return {failure("journal: cannot make a copy of the old content in", part, errno)};
    int e = pwriteAll(saved.get(), header, 0);
    if (e == 0 && oldLength > 0)
        e = copyRange(m_fd.get(), 0, saved.get(), static_cast<off_t>(header.size()), oldLength);
    if (e == 0) e = fail(SaveStep::CopyWritten);
    if (e == 0 && ::fsync(saved.get()) != 0) e = errno;
    if (e == 0 && ::rename(part.c_str(), copy.c_str()) != 0) e = errno;
    if (e != 0) {
        saved.close();
        ::unlink(part.c_str());
        return refused(failure("cannot make a copy of the old content in", part, e));
    }
    registered.release();
    // The copy's name must be on disk before the journal changes, or a crash could leave a
    // half-written journal and no copy to be found.
    syncDirectory(copyFolder);
    auto dropCopy = [&] {
        saved.close();
        ::unlink(copy.c_str());
        // Without this sync a crash could bring the removed copy back, and the next open would put
        // the old content over the newer.
        syncDirectory(copyFolder);
    };

    // 2. Room for the new content, reserved before a byte of the journal changes.
    if (newLength > oldLength) {
        // FALLOC_FL_KEEP_SIZE reserves blocks without changing the length, so the journal still
        // reads as before. A failure for reasons other than space, such as a file system without
        // fallocate, does not stop the save if enough room is free.
        if (::fallocate(m_fd.get(), FALLOC_FL_KEEP_SIZE, 0, newLength) != 0) {
            e = errno;
            const long long free = freeBytes(folder);
            if (e == ENOSPC || (free >= 0 && free < newLength - oldLength + 65536)) {
                dropCopy();
                return refused("no room for its new content in " + folder.string() + " (" +
                               std::to_string(newLength - oldLength) + " more bytes needed)");
            }
        }
    }

    // 3. The new content over the old, from the copy.
    const auto copyOffset = static_cast<off_t>(header.size());
    e = pwriteAll(m_fd.get(), head, 0);
    if (e == 0) e = fail(SaveStep::InPlaceHalfWritten);
    // Read from the copy, not the journal, whose start the new entries have just overwritten.
    if (e == 0 && keepOld)
        e = copyRange(saved.get(), copyOffset, m_fd.get(), static_cast<off_t>(head.size()), oldLength);
    if (e == 0) e = pwriteAll(m_fd.get(), tail, newLength - static_cast<off_t>(tail.size()));
    // Needed when the content gets shorter: replacing 1000 bytes by 300 would otherwise leave 700
    // old ones at the end.
    if (e == 0 && ::ftruncate(m_fd.get(), newLength) != 0) e = errno;
    if (e == 0 && ::fsync(m_fd.get()) != 0) e = errno;
    if (e == 0) {
        dropCopy();
        return {};
    }
    // Put the old content back; the copy goes only once that has worked.
    const std::string why = std::generic_category().message(e);
    // Writing the old bytes from offset 0 and cutting to oldLength also removes whatever the
    // failed save had added past the old end.
    if (copyRange(saved.get(), copyOffset, m_fd.get(), 0, oldLength) == 0 && ::ftruncate(m_fd.get(), oldLength) == 0 &&
        ::fsync(m_fd.get()) == 0) {
        dropCopy();
        return refused(why + "; the old content is whole");
    }
    return refused(why + "; the old content is kept in " + copy.string() + " and is put back at the next start");
}

}  // namespace twincw::journal
