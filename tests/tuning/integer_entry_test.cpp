#include "tuning/integer_entry.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace twincw::tuning {
namespace {

struct EntryCase {
    const char* text;
    EntryKind kind;
    std::int32_t value;
};

void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << '"';
    for (const char* p = c.text; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte >= 0x20 && byte < 0x7F)
            *os << *p;
        else
            *os << "\\x" << std::hex << static_cast<int>(byte) << std::dec;
    }
    *os << '"';
}

class IntegerEntryRule : public ::testing::TestWithParam<EntryCase> {};

TEST_P(IntegerEntryRule, Classifies) {
    const auto& c = GetParam();
    const EntryCheck check = classifyIntegerEntry(c.text);
    EXPECT_EQ(check.kind, c.kind);
    if (c.kind == EntryKind::Valid) {
        EXPECT_EQ(check.value, c.value);
    }
    EXPECT_EQ(IntegerEntry::enter(c.text),
              c.kind == EntryKind::Valid ? std::optional<std::int32_t>(c.value) : std::nullopt);
}

constexpr auto V = EntryKind::Valid;
constexpr auto P = EntryKind::Partial;
constexpr auto I = EntryKind::Invalid;

INSTANTIATE_TEST_SUITE_P(
    Texts, IntegerEntryRule,
    ::testing::Values(EntryCase{"1234", V, 1234}, EntryCase{"+12", V, 12}, EntryCase{"-5", V, -5},
                      EntryCase{"007", V, 7}, EntryCase{"0", V, 0}, EntryCase{"-0", V, 0}, EntryCase{"$3E8", V, 1000},
                      EntryCase{"$3e8", V, 1000}, EntryCase{"0x3e8", V, 1000}, EntryCase{"0X3E8", V, 1000},
                      EntryCase{"$0", V, 0},
                      // Valid only with a "0" appended: kept while typing, Enter does nothing.
                      EntryCase{"", P, 0}, EntryCase{"+", P, 0}, EntryCase{"-", P, 0}, EntryCase{"$", P, 0},
                      EntryCase{"0x", P, 0}, EntryCase{"0X", P, 0}, EntryCase{"12a", I, 0}, EntryCase{"--1", I, 0},
                      EntryCase{"+-1", I, 0}, EntryCase{" 12", I, 0}, EntryCase{"12 ", I, 0}, EntryCase{"1 2", I, 0},
                      EntryCase{" ", I, 0}, EntryCase{"1.5", I, 0}, EntryCase{"$-1", I, 0}, EntryCase{"-$1", I, 0},
                      EntryCase{"+0x1", I, 0}, EntryCase{"0x1g", I, 0}, EntryCase{"$$1", I, 0}, EntryCase{"x", I, 0},
                      EntryCase{"0xx", I, 0}, EntryCase{"\xC0", I, 0},
                      // Beyond 32 bits: saturated at the end of the range.
                      EntryCase{"2147483647", V, 2147483647}, EntryCase{"2147483648", V, 2147483647},
                      EntryCase{"-2147483648", V, -2147483647 - 1},
                      EntryCase{"-99999999999999999999", V, -2147483647 - 1},
                      EntryCase{"99999999999999999999", V, 2147483647}, EntryCase{"$FFFFFFFF", V, 2147483647},
                      EntryCase{"0x7fffffff", V, 2147483647}));

TEST(IntegerEntryGuard, UndoesInvalidTextToTheLastValidOneWithItsCaret) {
    IntegerEntry box;
    EXPECT_EQ(box.edited("1", 1).text, "1");
    EXPECT_EQ(box.edited("12", 2).text, "12");
    const auto undone = box.edited("1x2", 2);
    EXPECT_TRUE(undone.undone);
    EXPECT_EQ(undone.text, "12");
    EXPECT_EQ(undone.caret, 2u);
}

TEST(IntegerEntryGuard, KeepsPartialTextWithoutRememberingIt) {
    IntegerEntry box;
    box.edited("12", 1);
    const auto partial = box.edited("", 0);
    EXPECT_FALSE(partial.undone);
    EXPECT_EQ(partial.text, "");
    EXPECT_EQ(box.edited("0x", 2).text, "0x");
    EXPECT_EQ(box.edited("0x3", 3).text, "0x3");
    const auto undone = box.edited("0x3z", 4);
    EXPECT_EQ(undone.text, "0x3");
    EXPECT_EQ(undone.caret, 3u);
    // A partial text is never the one an undo goes back to.
    box.edited("-", 1);
    EXPECT_EQ(box.edited("-a", 2).text, "0x3");
}

TEST(IntegerEntryGuard, UndoBeforeAnyValidTextEmptiesTheBox) {
    IntegerEntry box;
    const auto undone = box.edited("a", 1);
    EXPECT_TRUE(undone.undone);
    EXPECT_EQ(undone.text, "");
    EXPECT_EQ(undone.caret, 0u);
}

TEST(IntegerEntryGuard, TextSetByTheProgramIsRemembered) {
    IntegerEntry box;
    box.edited("1234", 4);
    box.shown("1230", 4);
    const auto undone = box.edited("1230q", 5);
    EXPECT_EQ(undone.text, "1230");
    EXPECT_EQ(undone.caret, 4u);
}

}  // namespace
}  // namespace twincw::tuning
