#include "journal/journal_writer.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "core/cp1251.h"
#include "journal/journal.h"
#include "journal/temporary_files.h"
#include "journal_directory.h"

namespace twincw::journal {
namespace {

namespace fs = std::filesystem;

const std::string kOld = utf8ToCp1251("(05 :03:2024  14:07:09-Кр)  CQ\r\n(05 :03:2024  14:07:01-Син)  QRL?\r\n");

std::string entry(int n) { return utf8ToCp1251("(06 :03:2024  10:00:00-Кр)  ЛИНИЯ ") + std::to_string(n); }

// Saves made by the writer's own thread only where a test asks for them.
WriterOptions onlyWhenAsked() {
    WriterOptions options;
    options.minSaveInterval = std::chrono::hours(1);
    return options;
}

class Writer : public JournalDirectory {
protected:
    std::unique_ptr<JournalWriter> open(WriterOptions options = onlyWhenAsked()) {
        auto opened = JournalWriter::open(m_file, std::move(options));
        EXPECT_NE(opened.writer, nullptr) << opened.error;
        return std::move(opened.writer);
    }
    // A second name for the journal: saves must then write it in place.
    void hardLink() { fs::create_hard_link(m_file, m_dir / "link.txt"); }
};

TEST_F(Writer, EntriesGoOnTopNewestFirstAndTheLastLineGetsItsEnd) {
    write(m_file, kOld + "no end");
    auto writer = open();
    writer->add(entry(1));
    writer->add(entry(2));
    ASSERT_TRUE(writer->flush().ok());
    writer->add(entry(3));
    ASSERT_TRUE(writer->close().ok());
    EXPECT_EQ(read(m_file), entry(3) + "\r\n" + entry(2) + "\r\n" + entry(1) + "\r\n" + kOld + "no end\r\n");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Writer, MissingFileIsMadeOnlyWhenAnEntryIsSaved) {
    open()->close();
    EXPECT_FALSE(fs::exists(m_file));
    auto writer = open();
    writer->add(entry(1));
    writer->close();
    EXPECT_EQ(read(m_file), entry(1) + "\r\n");
}

TEST_F(Writer, EntriesReachTheDiskWithoutFlushWithinTheInterval) {
    WriterOptions options;
    options.minSaveInterval = std::chrono::milliseconds(20);
    auto writer = open(options);
    for (int n = 1; n <= 3; ++n) {
        writer->add(entry(n));
        // Nothing else happens, as when the input stalls: the writer's thread saves on its own.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (read(m_file).find(entry(n)) == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(read(m_file).rfind(entry(n), 0), 0u) << n;
    }
}

TEST_F(Writer, WindowSaveReplacesTheWholeContent) {
    write(m_file, kOld);
    WriterOptions options;
    options.entryRule = EntryRule::NotNeeded;
    auto writer = open(options);
    EXPECT_EQ(writer->load().text, kOld);
    ASSERT_TRUE(writer->replaceAll("edited\nby hand").ok());
    EXPECT_EQ(read(m_file), "edited\r\nby hand\r\n");
    ASSERT_TRUE(writer->replaceAll("").ok());
    EXPECT_EQ(read(m_file), "");
}

// The window's journal: taken at start-up, refused whole when foreign, locked while open.
TEST_F(Writer, WindowJournalIsTakenAtStartAndRefusedWhenForeign) {
    write(m_file, kOld);
    Journal window(m_file);
    ASSERT_EQ(window.open(), "");
    ASSERT_TRUE(window.load().ok());
    Journal other(m_file);
    EXPECT_NE(other.open().find("open in another program"), std::string::npos);
    EXPECT_FALSE(other.save().ok());
    window.addEntry(Channel::Red, " CQ", {2024, 3, 6, 10, 0, 0});
    ASSERT_TRUE(window.save().ok());
    EXPECT_EQ(read(m_file), utf8ToCp1251("(06 :03:2024  10:00:00-Кр)  CQ\r\n") + kOld);
    window.close();

    const std::string binary("\x01\x02\0\xFFnot text\r\n", 13);
    write(m_file, binary);
    Journal foreign(m_file);
    EXPECT_NE(foreign.open().find("binary data"), std::string::npos);
    EXPECT_FALSE(foreign.load().ok());
    EXPECT_FALSE(foreign.save().ok());
    EXPECT_EQ(read(m_file), binary);
}

// A second writer is refused while the first has the journal open, also after the first has
// replaced the file by a save, and also from another process.
TEST_F(Writer, SecondWriterIsRefused) {
    write(m_file, kOld);
    auto first = open();
    auto refused = [&] {
        const auto second = JournalWriter::open(m_file);
        EXPECT_EQ(second.writer, nullptr);
        EXPECT_NE(second.error.find("open in another program"), std::string::npos) << second.error;
    };
    refused();
    first->add(entry(1));
    ASSERT_TRUE(first->flush().ok());
    refused();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(JournalWriter::open(m_file).writer == nullptr ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child process could open the journal";
    first->close();
    EXPECT_NE(JournalWriter::open(m_file).writer, nullptr);
}

TEST_F(Writer, InPlaceSaveKeepsHardLinksAndLeavesNoCopy) {
    write(m_file, kOld);
    hardLink();
    auto writer = open();
    writer->add(entry(1));
    ASSERT_TRUE(writer->close().ok());
    EXPECT_EQ(read(m_dir / "link.txt"), entry(1) + "\r\n" + kOld);
    EXPECT_EQ(entries(), 2u);
}

struct FailureCase {
    const char* name;
    bool inPlace;
    SaveStep step;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailedSave : public Writer, public ::testing::WithParamInterface<FailureCase> {};

// A save that fails at any step leaves the old content whole, says why, leaves no file behind
// and keeps the entries for the next save.
TEST_P(FailedSave, LeavesTheOldContentAndKeepsTheEntries) {
    const auto& c = GetParam();
    write(m_file, kOld);
    if (c.inPlace) hardLink();
    const std::size_t before = entries();
    auto failing = std::make_shared<std::atomic<bool>>(true);
    WriterOptions options = onlyWhenAsked();
    options.failAt = [failing, step = c.step](SaveStep at) { return failing->load() && at == step ? ENOSPC : 0; };
    auto writer = open(options);
    writer->add(entry(1));
    const SaveResult result = writer->flush();
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find("No space left on device"), std::string::npos) << result.error;
    EXPECT_EQ(read(m_file), kOld);
    EXPECT_EQ(entries(), before);
    failing->store(false);
    ASSERT_TRUE(writer->flush().ok());
    EXPECT_EQ(read(m_file), entry(1) + "\r\n" + kOld);
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedSave,
                         ::testing::Values(FailureCase{"TemporaryWritten", false, SaveStep::TemporaryWritten},
                                           FailureCase{"CopyWritten", true, SaveStep::CopyWritten},
                                           FailureCase{"InPlaceHalfWritten", true, SaveStep::InPlaceHalfWritten}),
                         [](const auto& test) { return std::string(test.param.name); });

// A process that gets `signal` at `step` of a save of one entry. SIGTERM is caught as the
// programs catch it: the handler removes the temporary files and exits.
void signalDuringSave(const fs::path& file, SaveStep step, int signal) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGTERM, [](int) {
            removeTemporaryFiles();
            _exit(0);
        });
        WriterOptions options = onlyWhenAsked();
        options.failAt = [step, signal](SaveStep at) {
            if (at == step) ::raise(signal);
            return 0;
        };
        auto opened = JournalWriter::open(file, options);
        if (!opened.writer) _exit(1);
        opened.writer->add(std::string(200, 'x'));
        opened.writer->flush();
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (signal == SIGKILL)
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    else
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Killed after the new entries went over the start of the old content, an in-place save leaves
// its copy; the next open puts the old content back and says so.
TEST_F(Writer, InPlaceSaveKilledHalfWayIsPutBackAtTheNextOpen) {
    write(m_file, kOld);
    hardLink();
    signalDuringSave(m_file, SaveStep::InPlaceHalfWritten, SIGKILL);
    ASSERT_NE(read(m_file), kOld);  // damaged as the kill left it
    write(m_dir / ".Magazine.txt.twincw-copy.part", "an unfinished copy of an earlier kill");
    auto writer = open();
    EXPECT_NE(writer->notice().find("put back"), std::string::npos) << writer->notice();
    EXPECT_EQ(read(m_file), kOld);
    EXPECT_EQ(entries(), 2u);
}

// A signal during either kind of save: the journal stays whole and no file is left behind.
TEST_F(Writer, SignalHookRemovesUnfinishedFiles) {
    write(m_file, kOld);
    signalDuringSave(m_file, SaveStep::TemporaryWritten, SIGTERM);
    EXPECT_EQ(read(m_file), kOld);
    EXPECT_EQ(entries(), 1u);
    hardLink();
    signalDuringSave(m_file, SaveStep::CopyWritten, SIGTERM);
    EXPECT_EQ(read(m_file), kOld);
    EXPECT_EQ(entries(), 2u);
}

TEST_F(Writer, RegisteredNamesAreRemovedUntilReleased) {
    const fs::path kept = m_dir / "kept";
    const fs::path gone = m_dir / "gone";
    write(kept, "k");
    write(gone, "g");
    TemporaryFileName released(kept);
    released.release();
    {
        TemporaryFileName registered(gone);
        removeTemporaryFiles();
    }
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(gone));
}

// A small file system of its own, so that it can be filled.
class FullDisk : public Writer {
protected:
    void SetUp() override {
        Writer::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
        m_mount = m_dir / "small";
        fs::create_directory(m_mount);
        if (::mount("tmpfs", m_mount.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        m_mounted = true;
        m_file = m_mount / "Magazine.txt";
    }
    void TearDown() override {
        if (m_mounted) ::umount2(m_mount.c_str(), MNT_DETACH);
        Writer::TearDown();
    }
    // Leaves about `free` bytes free.
    void fillLeaving(long long free) {
        struct statvfs vfs {};
        ASSERT_EQ(::statvfs(m_mount.c_str(), &vfs), 0);
        const long long avail = static_cast<long long>(vfs.f_bavail * vfs.f_frsize);
        ASSERT_GT(avail, free);
        write(m_mount / "filler", std::string(static_cast<std::size_t>(avail - free), 'f'));
    }
    fs::path m_mount;
    bool m_mounted = false;
};

struct DiskCase {
    const char* name;
    long long free;  // bytes left free before the save
    int entries;  // entries added
    const char* reason;
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

class FullDiskSave : public FullDisk, public ::testing::WithParamInterface<DiskCase> {};

// The in-place save on a full disk: no room for the copy, or no room for the new content.
TEST_P(FullDiskSave, IsRefusedWithTheOldContentWhole) {
    const auto& c = GetParam();
    std::string old;
    while (old.size() < 300000) old += kOld;
    write(m_file, old);
    fs::create_hard_link(m_file, m_mount / "link.txt");
    fillLeaving(c.free);
    auto opened = JournalWriter::open(m_file, onlyWhenAsked());
    ASSERT_NE(opened.writer, nullptr) << opened.error;
    for (int n = 0; n < c.entries; ++n) opened.writer->add(entry(n));
    const SaveResult result = opened.writer->flush();
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    EXPECT_TRUE(read(m_file) == old) << "the old content was changed";
    EXPECT_EQ(std::distance(fs::directory_iterator(m_mount), {}), 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDiskSave,
                         ::testing::Values(DiskCase{"NoRoomForTheCopy", 200000, 1, "no room for a copy"},
                                           DiskCase{"NoRoomForTheNewContent", 400000, 4000,
                                                    "no room for its new content"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace twincw::journal
