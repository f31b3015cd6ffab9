/*
 * Tests the journal file as a whole: finding its path, loading it, and replacing it by a save.
 * Most tests put some state on the disk, call loadJournal or saveJournal directly or through a
 * Journal that holds the text in between, and then compare the bytes of the file. Both directions
 * give every line a CR LF. The rest covers what a save must preserve, such as permissions, links
 * and the old content after a failure, with entries() showing that no extra file stays behind.
 */
#include "journal/journal_file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/cp1251.h"
#include "journal/journal.h"
#include "journal_directory.h"

namespace twincw::journal {
namespace {

namespace fs = std::filesystem;

using JournalFile = JournalDirectory;

// SetUp takes m_file from journalFilePath, so this pins that function's result.
TEST_F(JournalFile, PathIsTheFileNameInTheGivenDirectory) { EXPECT_EQ(m_file, m_dir / "Magazine.txt"); }

TEST(ProgramDirectory, HoldsTheRunningProgram) {
    const auto dir = programDirectory();
    ASSERT_TRUE(dir.has_value());
    // Depends on the test binary being called journal_test; renaming the build target breaks it.
    EXPECT_TRUE(fs::is_regular_file(*dir / "journal_test"));
}

struct LoadCase {
    const char* name;
    std::string content;
    std::string text;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class JournalLoad : public JournalFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(JournalLoad, GivesEveryLineACrLf) {
    write(m_file, GetParam().content);
    const LoadResult result = loadJournal(m_file);
    EXPECT_TRUE(result.found);
    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.text, GetParam().text);
}

// The NUL case passes its length, 7, because the string constructor would otherwise stop at the
// NUL after the a. Loading keeps that byte, although the content check refuses a file that holds
// one.
INSTANTIATE_TEST_SUITE_P(Contents, JournalLoad,
                         ::testing::Values(LoadCase{"Empty", "", ""},
                                           LoadCase{"CrLfLines", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
                                           LoadCase{"CrLines", "one\rtwo\r", "one\r\ntwo\r\n"},
                                           LoadCase{"LfLines", "one\ntwo\n", "one\r\ntwo\r\n"},
                                           LoadCase{"LastLineWithoutEnd", "one\r\ntwo", "one\r\ntwo\r\n"},
                                           LoadCase{"EmptyLinesKept", "\r\n\r\none\r\n", "\r\n\r\none\r\n"},
                                           LoadCase{"NulAndHighBytesKept", std::string("a\0b\xFF\xC0\r\n", 7),
                                                    std::string("a\0b\xFF\xC0\r\n", 7)}),
                         [](const auto& test) { return std::string(test.param.name); });

// When nothing is found, load() leaves the text in memory alone instead of emptying it.
TEST_F(JournalFile, MissingFileIsNoErrorAndKeepsTheText) {
    EXPECT_EQ(loadJournal(m_file).found, false);
    Journal journal(m_file);
    journal.setText("kept\r\n");
    const LoadResult result = journal.load();
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(journal.text(), "kept\r\n");
}

// A missing parent directory counts the same as a missing file: not found, and no error.
TEST_F(JournalFile, MissingDirectoryIsNoError) {
    const LoadResult result = loadJournal(m_dir / "nowhere" / "Magazine.txt");
    EXPECT_FALSE(result.found);
    EXPECT_TRUE(result.ok());
}

TEST_F(JournalFile, DirectoryOfThatNameIsNoErrorAndKeepsTheText) {
    fs::create_directory(m_file);
    Journal journal(m_file);
    journal.setText("kept\r\n");
    const LoadResult result = journal.load();
    EXPECT_FALSE(result.found);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(journal.text(), "kept\r\n");
}

TEST_F(JournalFile, UnreadableFileEmptiesTheTextAndReportsWhy) {
    // A pipe of that name: it must neither block the start-up nor pass for a journal.
    ASSERT_EQ(::mkfifo(m_file.c_str(), 0644), 0);
    Journal journal(m_file);
    journal.setText("before\r\n");
    const LoadResult result = journal.load();
    EXPECT_TRUE(result.found);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find(m_file.string()), std::string::npos) << result.error;
    // Unlike a missing file, one that is found but cannot be read does empty the text held before.
    EXPECT_EQ(journal.text(), "");
}

TEST_F(JournalFile, FileWithoutReadPermissionReportsWhy) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    write(m_file, "secret\r\n");
    // TearDown can still delete the file, since removal needs write permission on the directory
    // and not on the file.
    fs::permissions(m_file, fs::perms::none);
    const LoadResult result = loadJournal(m_file);
    EXPECT_TRUE(result.found);
    EXPECT_NE(result.error.find("Permission denied"), std::string::npos) << result.error;
    EXPECT_EQ(result.text, "");
}

TEST_F(JournalFile, LoadThenSaveGivesTheSameBytes) {
    std::string content;
    // Every byte journal text may hold.
    content.push_back('\t');
    // The two values skipped are ones the content check refuses, so a file holding them could not
    // make the round trip.
    for (int b = 0x20; b < 256; ++b)
        if (b != 0x7F && b != 0x98) content.push_back(static_cast<char>(b));
    // Every line here already ends in CR LF, so normalising has nothing to change and the bytes
    // can be compared exactly.
    content += "\r\n\r\n" + utf8ToCp1251("(05 :03:2024  14:07:09-Кр)  CQ") + "\r\n";
    write(m_file, content);
    Journal journal(m_file);
    ASSERT_TRUE(journal.load().ok());
    ASSERT_TRUE(journal.save().ok());
    EXPECT_EQ(read(m_file), content);
}

TEST_F(JournalFile, EntryOnTopOfLoadedLinesIsSavedAsThreeLines) {
    write(m_file, "one\r\ntwo\r\n");
    Journal journal(m_file);
    ASSERT_TRUE(journal.load().ok());
    // The fields are year, month, day, hour, minute and second. They are padded to two digits in
    // the stamp, and the line's own leading space adds to the template's, which gives two spaces
    // before CQ.
    journal.addEntry(Channel::Red, " CQ", {2024, 3, 5, 14, 7, 9});
    ASSERT_TRUE(journal.save().ok());
    EXPECT_EQ(read(m_file), utf8ToCp1251("(05 :03:2024  14:07:09-Кр)  CQ\r\none\r\ntwo\r\n"));
    EXPECT_EQ(entries(), 1u);
}

TEST_F(JournalFile, LastLineWithoutEndIsSavedWithCrLf) {
    write(m_file, "one\r\ntwo");
    Journal journal(m_file);
    ASSERT_TRUE(journal.load().ok());
    ASSERT_TRUE(journal.save().ok());
    EXPECT_EQ(read(m_file), "one\r\ntwo\r\n");
}

TEST_F(JournalFile, HandEditedTextIsSavedWithCrLfAfterEveryLine) {
    // No Journal and no load are involved, so saveJournal must normalise by itself: LF, CR and an
    // open last line each become CR LF.
    ASSERT_TRUE(saveJournal(m_file, "a\nb\rc").ok());
    EXPECT_EQ(read(m_file), "a\r\nb\r\nc\r\n");
}

TEST_F(JournalFile, ClearThenSaveLeavesAnEmptyFile) {
    write(m_file, "a much longer old content\r\nthan the new one\r\n");
    Journal journal(m_file);
    ASSERT_TRUE(journal.load().ok());
    journal.clear();
    ASSERT_TRUE(journal.save().ok());
    // An empty text is saved as a file of length zero; the file is not removed.
    EXPECT_EQ(fs::file_size(m_file), 0u);
}

TEST_F(JournalFile, ClearWithoutSaveLeavesTheFile) {
    write(m_file, "one\r\n");
    Journal journal(m_file);
    ASSERT_TRUE(journal.load().ok());
    // clear() touches only the text in memory; the file changes at the next save.
    journal.clear();
    EXPECT_EQ(read(m_file), "one\r\n");
}

TEST_F(JournalFile, SaveReplacesNeverAppends) {
    write(m_file, "a longer line than the new content\r\nand a second one\r\n");
    ASSERT_TRUE(saveJournal(m_file, "x\r\n").ok());
    // The second save would show an append as a doubled line, and the long old content would show
    // a missing truncation as a leftover tail.
    ASSERT_TRUE(saveJournal(m_file, "x\r\n").ok());
    EXPECT_EQ(read(m_file), "x\r\n");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(JournalFile, SaveKeepsTheFilesPermissions) {
    write(m_file, "one\r\n");
    // Mode 0640 differs from the 0644 a new file gets under the common mask 0022, so a save that
    // did not carry the mode over would be noticed.
    fs::permissions(m_file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(saveJournal(m_file, "two\r\n").ok());
    EXPECT_EQ(fs::status(m_file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(JournalFile, NewFileGetsTheUsualPermissions) {
    // The mask belongs to the whole process. The result is kept in a bool so that the mask is
    // restored before ASSERT_TRUE can leave the test. The mode expected is 0666 without 0022,
    // which is 0644.
    const mode_t mask = ::umask(0022);
    const bool saved = saveJournal(m_file, "one\r\n").ok();
    ::umask(mask);
    ASSERT_TRUE(saved);
    EXPECT_EQ(fs::status(m_file).permissions(), static_cast<fs::perms>(0644));
}

TEST_F(JournalFile, SaveThroughASymbolicLinkWritesItsTarget) {
    const fs::path real = m_dir / "real.txt";
    write(real, "old\r\n");
    fs::create_symlink(real, m_file);
    ASSERT_TRUE(saveJournal(m_file, "new\r\n").ok());
    EXPECT_TRUE(fs::is_symlink(m_file));
    EXPECT_EQ(read(real), "new\r\n");
    // The link and its target. Renaming a new file over m_file would have put a plain file in the
    // link's place and left real.txt old.
    EXPECT_EQ(entries(), 2u);
}

TEST_F(JournalFile, SaveKeepsHardLinksTogether) {
    const fs::path other = m_dir / "other.txt";
    write(m_file, "old\r\n");
    fs::create_hard_link(m_file, other);
    ASSERT_TRUE(saveJournal(m_file, "new\r\n").ok());
    // Both names must still lead to one file; a new file renamed over m_file would leave this name
    // with the old content.
    EXPECT_EQ(read(other), "new\r\n");
}

TEST_F(JournalFile, FailedSaveLeavesTheOldFileWhole) {
    const std::string old = "old line one\r\nold line two\r\n";
    write(m_file, old);
    // Files may grow to 4 bytes only, so writing the new content fails half-way.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG, the "File too large" looked for below.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const SaveResult result = saveJournal(m_file, std::string(100, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are put back before the checks, because both apply to the whole process,
    // including whatever the test framework writes.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find("File too large"), std::string::npos) << result.error;
    EXPECT_EQ(read(m_file), old);
    EXPECT_EQ(entries(), 1u);
}

struct UnwritableCase {
    const char* name;
    const char* relative;  // under the test directory
    bool makeDirectory;  // a directory of the journal's name
    bool makeFile;  // a plain file where a directory should be
};

void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

class JournalSaveFailure : public JournalFile, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(JournalSaveFailure, ReportsTheReasonAndLeavesNothingBehind) {
    const auto& c = GetParam();
    const fs::path path = m_dir / c.relative;
    if (c.makeDirectory) fs::create_directories(path);
    if (c.makeFile) write(m_dir / "plain", "x");
    // Counted after the preparation, so the directory or plain file made for the case is not taken
    // for a leftover: 0, 1 and 1 for the three cases.
    const std::size_t before = entries();
    const SaveResult result = saveJournal(path, "one\r\n");
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find(path.string()), std::string::npos) << result.error;
    EXPECT_EQ(entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Paths, JournalSaveFailure,
                         ::testing::Values(UnwritableCase{"MissingDirectory", "nowhere/Magazine.txt", false, false},
                                           UnwritableCase{"NameIsADirectory", "Magazine.txt", true, false},
                                           UnwritableCase{"ParentIsAFile", "plain/Magazine.txt", false, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(JournalFile, ReadOnlyDirectoryReportsPermissionDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    fs::permissions(m_dir, fs::perms::owner_read | fs::perms::owner_exec);
    const SaveResult result = saveJournal(m_file, "one\r\n");
    // Restored before the check, so that TearDown can remove whatever the directory holds.
    fs::permissions(m_dir, fs::perms::owner_all);
    EXPECT_NE(result.error.find("Permission denied"), std::string::npos) << result.error;
}

}  // namespace
}  // namespace twincw::journal
