/*
 * Feeds whole files and single lines to the check that decides whether existing bytes may be used
 * as a journal. The parameterised suites write a content to m_file, open it through JournalWriter
 * and read it back, so both the verdict and the untouched bytes are tested. The later tests call
 * checkJournalContent on a descriptor of their own, change the entry rule, or offer a file by
 * identity. The directory is fresh for each test, so entries() counts whatever an open or a save
 * leaves behind.
 */
#include "journal/journal_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "core/cp1251.h"
#include "journal/journal_writer.h"
#include "journal_directory.h"

namespace twincw::journal {
namespace {

namespace fs = std::filesystem;

using namespace std::string_literals;

// Converted because the source is UTF-8, while the form is judged in Windows-1251, where each
// Cyrillic letter is one byte. That makes this entry 30 bytes long, which the offsets further down
// build on.
const std::string kEntry = utf8ToCp1251("(05 :03:2024  14:07:09-Кр)  CQ");
// An entry with an empty line: the space after the bracket is the last thing the form requires.
const std::string kBlueEntry = utf8ToCp1251("(05 :03:2024  14:07:10-Син) ");

TEST(JournalEntryForm, EntriesOfBothChannelsAndNothingElse) {
    EXPECT_TRUE(isJournalEntry(kEntry));
    EXPECT_TRUE(isJournalEntry(kBlueEntry));
    EXPECT_TRUE(isJournalEntry(utf8ToCp1251("(31 :12:12345  23:59:59-Кр) long year")));
    EXPECT_FALSE(isJournalEntry(""));
    EXPECT_FALSE(isJournalEntry("(05 :03:2024  14:07:09-Kp)  CQ"));  // Latin letters
    EXPECT_FALSE(isJournalEntry(utf8ToCp1251("(05:03:2024  14:07:09-Кр)  CQ")));
    EXPECT_FALSE(isJournalEntry(utf8ToCp1251("(05 :03:2024 14:07:09-Кр)  CQ")));
    EXPECT_FALSE(isJournalEntry(utf8ToCp1251("(05 :03:2024  14:07:09-Кр)")));  // no space after
    EXPECT_FALSE(isJournalEntry("(05 :03:2024  14:07:09-\xD0\x9A\xD1\x80) CQ"));  // UTF-8
}

struct ForeignCase {
    const char* name;
    std::string content;
    // "journal entry" also works as a switch: the test skips its saveJournal part for that reason.
    const char* reason;  // a part of the refusal
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

// Repeatable filler rather than random bytes, so a failure can be reproduced. Each byte is the low
// eight bits of i * 7919 / 8: 0x00 for i = 0, 0xDD for i = 1 (989 = 0x3DD), 0xBB for i = 2.
std::string binary(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919u) >> 3);
    return bytes;
}

// JournalDirectory already brings ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class ForeignFile : public JournalDirectory, public ::testing::WithParamInterface<ForeignCase> {};

// Written at the journal's path, each is refused at open with its reason and left byte for byte.
TEST_P(ForeignFile, IsRefusedAndLeftByteForByte) {
    const auto& c = GetParam();
    write(m_file, c.content);
    const auto opened = JournalWriter::open(m_file);
    EXPECT_EQ(opened.writer, nullptr);
    EXPECT_NE(opened.error.find(m_file.string()), std::string::npos) << opened.error;
    EXPECT_NE(opened.error.find(c.reason), std::string::npos) << opened.error;
    EXPECT_EQ(opened.error.find('\n'), std::string::npos);
    EXPECT_EQ(read(m_file), c.content);
    EXPECT_EQ(entries(), 1u);
    // The window's save refuses it as well, unless it is text that only lacks an entry.
    if (std::string(c.reason) != "journal entry") {
        // The new text is plain, so the refusal can come only from what is already on the disk.
        EXPECT_FALSE(saveJournal(m_file, "x\r\n").ok());
        EXPECT_EQ(read(m_file), c.content);
    }
}

// The s suffix keeps the NUL bytes, where a plain literal would end at the first one. The UTF-16
// text is split into pieces because \0 followed by the digit 0 or 5 would be read as one octal
// escape. NulInAJournal starts with a valid entry, so a good first line does not excuse a bad byte
// later.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ForeignFile,
    ::testing::Values(ForeignCase{"Wav", "RIFF\x24\x10\0\0WAVEfmt \x10\0\0\0"s + binary(4096), "RIFF"},
                      ForeignCase{"Flac", "fLaC\0\0\0\x22"s + binary(4096), "FLAC"},
                      ForeignCase{"Ogg", "OggS\0\x02"s + binary(4096), "Ogg"},
                      ForeignCase{"Mp3WithTag", "ID3\x04\0\0\0\0\x10\x00"s + binary(4096), "ID3"},
                      ForeignCase{"MpegFrames", "\xFF\xFB\x90\x64"s + binary(4096), "MPEG"},
                      ForeignCase{"Binary", binary(100000), "binary data"},
                      ForeignCase{"Utf16",
                                  "\xFF\xFE(\0"
                                  "0\0"
                                  "5\0\r\0\n\0"s,
                                  "UTF-16"},
                      ForeignCase{"Utf8Bom", "\xEF\xBB\xBF" + kEntry + "\r\n", "UTF-8 byte-order mark"},
                      ForeignCase{"LfLines", kEntry + "\n" + kEntry + "\n", "LF only"},
                      ForeignCase{"CrLines", kEntry + "\r" + kEntry + "\r", "CR without LF"},
                      ForeignCase{"TextWithoutEntries", "Dear diary,\r\ntoday nothing.\r\n", "journal entry"},
                      ForeignCase{"NulInAJournal", kEntry + "\r\n"s + "a\0b\r\n"s, "0x00"}),
    [](const auto& test) { return std::string(test.param.name); });

struct AcceptedCase {
    const char* name;
    std::string content;
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class AcceptedFile : public JournalDirectory, public ::testing::WithParamInterface<AcceptedCase> {};

// Nothing is added between open and close, so close has nothing to save. LastLineWithoutEnd shows
// that opening alone does not supply the missing CR LF.
TEST_P(AcceptedFile, OpensAndIsNotRewrittenAtOpen) {
    write(m_file, GetParam().content);
    auto opened = JournalWriter::open(m_file);
    ASSERT_NE(opened.writer, nullptr) << opened.error;
    EXPECT_TRUE(opened.writer->close().ok());
    EXPECT_EQ(read(m_file), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(
    Journals, AcceptedFile,
    ::testing::Values(AcceptedCase{"Empty", ""}, AcceptedCase{"Entries", kBlueEntry + "\r\n" + kEntry + "\r\n"},
                      AcceptedCase{"HandNotesBesideAnEntry", "my notes\r\n\r\n" + kEntry + "\r\nmore\r\n"},
                      AcceptedCase{"LastLineWithoutEnd", kEntry + "\r\n" + kEntry},
                      AcceptedCase{"TabsAndCyrillic", kEntry + "\t" + utf8ToCp1251("ПРИВЕТ ЁЖ") + "\r\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// The check passes plain text in whole words: every byte value, at every place in and across
// those words, is still judged on its own.
TEST_F(JournalDirectory, EveryByteIsJudgedWhereverItStands) {
    write(m_file, "");
    const int fd = ::open(m_file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    for (int byte = 0; byte < 256; ++byte) {
        const auto c = static_cast<unsigned char>(byte);
        // 0x98 has no character in Windows-1251. CR and LF count as bad here because an x follows
        // them at each place tried, so they never form a CR LF pair.
        const bool text = c == '\t' || (c >= 0x20 && c != 0x7F && c != 0x98);
        // Seventeen neighbouring places cover each position of an eight-byte word at least twice,
        // wherever the line itself starts.
        for (std::size_t at = 0; at < 17; ++at) {
            std::string line(24, 'x');
            line[at] = static_cast<char>(c);
            const std::string content = kEntry + "\r\n" + line + "\r\n";
            ASSERT_EQ(::ftruncate(fd, 0), 0);
            ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
            const std::string reason = checkJournalContent(fd, EntryRule::AtLeastOne);
            EXPECT_EQ(reason.empty(), text) << "byte " << byte << " at " << at << ": " << reason;
            if (!text && c != '\r' && c != '\n') {
                // The offset counts from the start of the file: 30 bytes of entry and 2 of CR LF
                // put the line at 32, so a bad byte at place 5 is reported as offset 37.
                EXPECT_NE(reason.find("offset " + std::to_string(kEntry.size() + 2 + at)), std::string::npos)
                    << "byte " << byte << " at " << at << ": " << reason;
            }
        }
    }
    ::close(fd);
}

TEST_F(JournalDirectory, WindowRuleAcceptsTextWithoutEntries) {
    write(m_file, "notes only\r\n");
    WriterOptions options;
    options.entryRule = EntryRule::NotNeeded;
    // This writer is a temporary, gone before the next open, so the second refusal is due to the
    // default rule and not to a journal still in use.
    EXPECT_NE(JournalWriter::open(m_file, options).writer, nullptr);
    EXPECT_EQ(JournalWriter::open(m_file).writer, nullptr);
}

// The recording given as the journal, directly or through a link, is refused and kept.
TEST_F(JournalDirectory, InputIsRefusedAsTheJournalThroughAnyLink) {
    const fs::path recording = m_dir / "rec.wav";
    const std::string wav = "RIFF\x24\x10\0\0WAVE"s + binary(1000);
    write(recording, wav);
    fs::create_hard_link(recording, m_dir / "hard.wav");
    fs::create_symlink(recording, m_dir / "soft.wav");
    WriterOptions options;
    // The file must exist by now, as its identity is taken from the disk. Identity rather than
    // path is what lets the two links be recognised.
    options.notThese.push_back(*fileIdentity(recording));
    for (const char* name : {"rec.wav", "hard.wav", "soft.wav"}) {
        const auto opened = JournalWriter::open(m_dir / name, options);
        EXPECT_EQ(opened.writer, nullptr) << name;
        // The content would be refused as RIFF anyway; asking for this reason proves that the
        // identity is what was noticed.
        EXPECT_NE(opened.error.find("the input itself"), std::string::npos) << opened.error;
    }
    EXPECT_EQ(read(recording), wav);
}

}  // namespace
}  // namespace twincw::journal
