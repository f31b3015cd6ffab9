/*
 * Tests the journal's text in memory, without files or a clock. An entry is made by filling a
 * channel's template with a stamp and a line, and JournalText puts it in front of the text it
 * holds. splitLines and normaliseLineEnds settle what counts as a line and give each one a CR LF.
 * Expected Cyrillic texts are written in UTF-8 and converted, as the journal works in Windows-1251
 * bytes.
 */
#include "journal/journal_text.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "core/cp1251.h"

namespace twincw::journal {
namespace {

// A ready-made stamp with a space after the day and two before the time, so results do not depend
// on the current time.
const std::string kStamp = "05 :03:2024  14:07:09";

// Compares the constants' bytes with readable text, so a wrong byte in one of them shows up here.
TEST(JournalStrings, AreTheWindows1251FormsOfTheirTexts) {
    EXPECT_EQ(kRedEntryTemplate, utf8ToCp1251("(%1-Кр) %2"));
    EXPECT_EQ(kBlueEntryTemplate, utf8ToCp1251("(%1-Син) %2"));
    EXPECT_EQ(kClearCaption, utf8ToCp1251("Очистить"));
    EXPECT_EQ(kSaveCaption, utf8ToCp1251("Сохранить"));
    EXPECT_EQ(kExitCaption, utf8ToCp1251("Выход"));
    EXPECT_EQ(kExitQuestion, utf8ToCp1251("Сохранить изменения в Журнале?"));
    EXPECT_EQ(kExitQuestionTitle, utf8ToCp1251("ЖУРНАЛ"));
}

struct EntryCase {
    const char* name;
    Channel channel;
    std::string line;
    std::string entryUtf8;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class JournalEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(JournalEntry, FillsTheChannelTemplate) {
    const auto& c = GetParam();
    EXPECT_EQ(makeEntry(c.channel, kStamp, c.line), utf8ToCp1251(c.entryUtf8));
}

// PercentSignsInTheLineStay puts placeholders into the line itself: they must come out as typed,
// since inserted text is not filled in again.
INSTANTIATE_TEST_SUITE_P(
    Lines, JournalEntry,
    ::testing::Values(
        // The template's space and the line's own leading space make two.
        EntryCase{"RedLineWithLeadingSpace", Channel::Red, " CQ", "(05 :03:2024  14:07:09-Кр)  CQ"},
        EntryCase{"EmptyBlueLine", Channel::Blue, "", "(05 :03:2024  14:07:09-Син) "},
        EntryCase{"PercentSignsInTheLineStay", Channel::Red, " 100% %1 %2 %",
                  "(05 :03:2024  14:07:09-Кр)  100% %1 %2 %"},
        EntryCase{"CyrillicLine", Channel::Blue, utf8ToCp1251(" ПРИВЕТ"), "(05 :03:2024  14:07:09-Син)  ПРИВЕТ"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(JournalEntry, StampIsNotScannedForPlaceholders) {
    // Stamp and line are each other's placeholder. Two replacements in a row would turn the
    // inserted %2 into %1 and give [%1|%1|%3%]. The unknown %3 and the lone % stay as they are.
    EXPECT_EQ(fillEntryTemplate("[%1|%2|%3%]", "%2", "%1"), "[%2|%1|%3%]");
}

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitLines : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitLines, EndsLinesAtCrCrLfAndLoneLf) {
    const auto& c = GetParam();
    const auto views = splitLines(c.text);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), c.lines);
}

// An end closes a line and does not open a new one, so "a\r\n" is one line. In "a\r\r\nb" the
// first CR closes a and the CR LF closes an empty line. LF CR is not a pair, so it also gives an
// empty line between a and b.
INSTANTIATE_TEST_SUITE_P(Texts, SplitLines,
                         ::testing::Values(SplitCase{"Empty", "", {}}, SplitCase{"LastLineWithoutEnd", "a", {"a"}},
                                           SplitCase{"CrLfAtTheEndAddsNoEmptyLine", "a\r\n", {"a"}},
                                           SplitCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                                           SplitCase{"Cr", "a\rb\r", {"a", "b"}},
                                           SplitCase{"LoneLf", "a\nb\n", {"a", "b"}},
                                           SplitCase{"MixedEndsAndLastLineOpen", "a\rb\r\nc\nd", {"a", "b", "c", "d"}},
                                           SplitCase{"EmptyLinesKept", "\r\n\r\na\r\n\r\n", {"", "", "a", ""}},
                                           SplitCase{"CrCrLfIsTwoEnds", "a\r\r\nb", {"a", "", "b"}},
                                           SplitCase{"LfCrIsTwoEnds", "a\n\rb", {"a", "", "b"}},
                                           SplitCase{"LoneCrLf", "\r\n", {""}}),
                         [](const auto& test) { return std::string(test.param.name); });

// An empty text has no lines and gains no CR LF, while a single LF is one empty line and becomes
// one.
TEST(NormaliseLineEnds, GivesEveryLineACrLf) {
    EXPECT_EQ(normaliseLineEnds(""), "");
    EXPECT_EQ(normaliseLineEnds("a\r\nb\r\n"), "a\r\nb\r\n");
    EXPECT_EQ(normaliseLineEnds("a\rb\nc"), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(normaliseLineEnds("\n"), "\r\n");
}

TEST(JournalText, NewestEntryGoesOnTop) {
    JournalText journal;
    journal.addEntry(Channel::Red, kStamp, " FIRST");
    // With equal stamps, the order of the calls decides which entry stands on top.
    journal.addEntry(Channel::Blue, kStamp, " SECOND");  // same second, finished later
    EXPECT_EQ(journal.text(), utf8ToCp1251("(05 :03:2024  14:07:09-Син)  SECOND\r\n"
                                           "(05 :03:2024  14:07:09-Кр)  FIRST\r\n"));
}

TEST(JournalText, EntryGoesInFrontOfLoadedLinesAndClearEmpties) {
    JournalText journal;
    journal.setText("old 1\r\nold 2\r\n");
    journal.addEntry("new");
    EXPECT_EQ(journal.text(), "new\r\nold 1\r\nold 2\r\n");
    journal.clear();
    EXPECT_EQ(journal.text(), "");
    // An empty entry still takes a line of its own, so the text becomes a bare CR LF.
    journal.addEntry("");
    EXPECT_EQ(journal.text(), "\r\n");
}

}  // namespace
}  // namespace twincw::journal
