#include "core/cp1251.h"

#include <gtest/gtest.h>

namespace twincw {
namespace {

TEST(Cp1251, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(utf8ToCp1251(cp1251ToUtf8(all)), all);
}

TEST(Cp1251, RussianTextConvertsBothWays) {
    const std::string cp = "\xCE\xF8\xE8\xE1\xEA\xE0";  // the error word of the Cyrillic table
    EXPECT_EQ(cp1251ToUtf8(cp), "Ошибка");
    EXPECT_EQ(utf8ToCp1251("Ошибка"), cp);
    EXPECT_EQ(utf8ToCp1251("ЧШЭЮЯ"), "\xD7\xD8\xDD\xDE\xDF");
    EXPECT_EQ(utf8ToCp1251("Ёё№"), "\xA8\xB8\xB9");
}

TEST(Cp1251, UnmappableAndMalformedInputBecomesQuestionMarks) {
    EXPECT_EQ(utf8ToCp1251("a\xE2\x82"), "a?");  // cut off in the middle
    EXPECT_EQ(utf8ToCp1251("\xFF"
                           "b"),
              "?b");  // not UTF-8
    EXPECT_EQ(utf8ToCp1251("\xE4\xB8\xAD"), "?");  // a Chinese character
    EXPECT_EQ(utf8ToCp1251("\xC3\x28"), "?(");  // bad continuation byte
}

}  // namespace
}  // namespace twincw
