#include "decoder/morse_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace twincw::decoder {
namespace {

struct LookupCase {
    const char* code;
    std::uint8_t alphabet;
    const char* text;  // Windows-1251 bytes
};

constexpr LookupCase kLookups[] = {
    // Letters of both alphabets: Latin only for selector 1.
    {".-", 1, "A"},
    {".-", 0, "\xC0"},
    {".-", 2, "\xC0"},
    {".-", 255, "\xC0"},
    {"-.-.", 1, "C"},
    {"-.-.", 0, "\xD6"},
    {"--.-", 0, "\xD9"},
    {"-..-", 0, "\xDC"},
    {"-.--", 0, "\xDB"},
    {"--..", 1, "Z"},
    {"--..", 0, "\xC7"},
    {"...-", 0, "\xC6"},
    // Cyrillic-only letters whatever the selector.
    {"----", 1, "\xD8"},
    {"----", 0, "\xD8"},
    {"..-..", 1, "\xDD"},
    {"..--", 1, "\xDE"},
    {".-.-", 1, "\xDF"},
    {"---.", 1, "\xD7"},
    // Digits and signs.
    {".----", 1, "1"},
    {"-----", 0, "0"},
    {"----.", 1, "9"},
    {"......", 0, "."},
    {".-.-.-", 1, ","},
    {"-..-.", 0, "\\"},
    {"-.--.-", 1, "("},
    {"..--..", 0, "?"},
    {"--..--", 1, "!"},
    {"-....-", 0, "-"},
    {"-...-", 1, " "},
    {"-...-", 0, " "},
    {".-..-.", 0, "\""},
    // The error word: eight dots exactly.
    {"........", 1, "Eror"},
    {"........", 0, "\xCE\xF8\xE8\xE1\xEA\xE0"},
    {"........", 7, "\xCE\xF8\xE8\xE1\xEA\xE0"},
    // Unknown codes come back unchanged.
    {".........", 0, "........."},
    {".........", 1, "........."},
    {"--.--", 0, "--.--"},
    {"", 0, ""},
    {"", 1, ""},
    {".-x", 1, ".-x"},
    {".- ", 1, ".- "},
};

class MorseLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(MorseLookup, GivesTheTextOfTheCode) {
    const auto& c = GetParam();
    EXPECT_EQ(morseLookup(c.code, c.alphabet), std::string(c.text));
    EXPECT_EQ(morseLookupView(c.code, c.alphabet), std::string_view(c.text));
}

INSTANTIATE_TEST_SUITE_P(Table, MorseLookup, ::testing::ValuesIn(kLookups));

// Walks every code of one to eight elements: each known code has exactly one text per
// alphabet, different codes never share a text within an alphabet, and nothing outside
// capitals, digits, the listed signs and the two error words is produced.
TEST(MorseTable, EveryCodeUpToEightElementsMapsToADistinctText) {
    for (const std::uint8_t alphabet : {std::uint8_t{0}, std::uint8_t{1}}) {
        std::set<std::string> texts;
        int known = 0;
        for (int length = 1; length <= 8; ++length) {
            for (unsigned bits = 0; bits < (1u << length); ++bits) {
                std::string code;
                for (int i = 0; i < length; ++i) code += ((bits >> i) & 1u) ? '-' : '.';
                const std::string text = morseLookup(code, alphabet);
                if (text == code) continue;
                ++known;
                EXPECT_TRUE(texts.insert(text).second) << "duplicate text for " << code;
                if (text.size() == 1) {
                    const auto b = static_cast<unsigned char>(text[0]);
                    const bool upper = b >= 'A' && b <= 'Z';
                    const bool cyrillic = b >= 0xC0 && b <= 0xDF && b != 0xDA;  // no hard sign
                    const bool digit = b >= '0' && b <= '9';
                    const bool sign =
                        std::string_view(".,\\(?!- \"").find(static_cast<char>(b)) != std::string_view::npos;
                    EXPECT_TRUE(upper || cyrillic || digit || sign) << code;
                    if (alphabet == kLatin && cyrillic) {
                        EXPECT_TRUE(isCyrillicOnly(text)) << code;
                    }
                } else {
                    EXPECT_EQ(code, "........");
                }
            }
        }
        EXPECT_EQ(known, 26 + 24 + 1);
    }
}

TEST(MorseTable, OnlyTheFiveLettersSwitchToCyrillic) {
    for (const char* t : {"\xD7", "\xD8", "\xDD", "\xDE", "\xDF"}) EXPECT_TRUE(isCyrillicOnly(t));
    for (const char* t : {"", "\xC0", "\xD9", "\xDC", "\xD7\xD7", " ", "E", "\xCE\xF8\xE8\xE1\xEA\xE0"})
        EXPECT_FALSE(isCyrillicOnly(t)) << t;
}

}  // namespace
}  // namespace twincw::decoder
