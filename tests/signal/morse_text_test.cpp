#include "signal/morse_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cp1251.h"
#include "decoder/morse_table.h"

namespace twincw::signal {
namespace {

// The codes of a text, one word per character, "/" for a word gap.
std::string codes(const std::vector<MorseChar>& chars) {
    std::string out;
    for (const auto& c : chars) {
        if (!out.empty()) out += ' ';
        out += c.isWordGap() ? "/" : c.code;
    }
    return out;
}

struct TextCase {
    const char* text;  // UTF-8
    const char* codes;
};

class TextToCodes : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextToCodes, UsesTheReceiversTable) { EXPECT_EQ(codes(textToMorse(GetParam().text)), GetParam().codes); }

INSTANTIATE_TEST_SUITE_P(
    Samples, TextToCodes,
    ::testing::Values(TextCase{"PARIS", ".--. .- .-. .. ..."},
                      TextCase{"cq de", "-.-. --.- / -.. ."},  // small letters as capitals
                      TextCase{"ПРИВЕТ", ".--. .-. .. .-- . -"}, TextCase{"чаща", "---. .- --.- .-"},
                      TextCase{"ШЭЮЯЬЫЖЦЙ", "---- ..-.. ..-- .-.- -..- -.-- ...- -.-. .---"},
                      TextCase{"0189", "----- .---- ---.. ----."},
                      TextCase{".,?!-(\\\"", "...... .-.-.- ..--.. --..-- -....- -.--.- -..-. .-..-."},
                      TextCase{"  A \t\r\n B  ", ".- / -..."},  // white space: one gap
                      TextCase{"A1 Б2", ".- .---- / -... ..---"}, TextCase{"", ""}, TextCase{" \n ", ""}));

// Every character that can be sent decodes back to itself in one of the two alphabets, and
// every letter, digit and mark the decoder produces can be sent.
TEST(MorseText, EveryCodeDecodesToItsCharacter) {
    std::string sendable;
    for (int b = 1; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const std::string_view code = morseCodeFor(c);
        if (code.empty()) continue;
        const unsigned char capital =
            (b >= 'a' && b <= 'z') || b >= 0xE0 ? static_cast<unsigned char>(b - 0x20) : static_cast<unsigned char>(b);
        if (capital != b) continue;  // small letters are checked through their capitals
        sendable += c;
        const bool latin = decoder::morseLookup(code, decoder::kLatin) == std::string(1, c);
        const bool cyrillic = decoder::morseLookup(code, decoder::kCyrillic) == std::string(1, c);
        EXPECT_TRUE(latin || cyrillic) << "byte " << b << " code " << code;
    }
    std::string expected = "\"(,-.0123456789?ABCDEFGHIJKLMNOPQRSTUVWXYZ\\!";
    for (int b = 0xC0; b <= 0xDF; ++b)
        if (b != 0xDA) expected += static_cast<char>(b);  // no hard sign in the table
    std::sort(expected.begin(), expected.end());
    std::sort(sendable.begin(), sendable.end());
    EXPECT_EQ(cp1251ToUtf8(sendable), cp1251ToUtf8(expected));
}

struct BadText {
    const char* text;
    const char* character;
    std::size_t offset;
    const char* named = nullptr;  // how the message names it, when not as itself
};

class UnsendableText : public ::testing::TestWithParam<BadText> {};

TEST_P(UnsendableText, NamesTheCharacter) {
    const auto& c = GetParam();
    try {
        textToMorse(c.text);
        FAIL() << "accepted " << c.text;
    } catch (const TextError& e) {
        EXPECT_EQ(e.character(), c.character);
        EXPECT_EQ(e.offset(), c.offset);
        EXPECT_NE(std::string(e.what()).find(c.named ? c.named : c.character), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, UnsendableText,
                         ::testing::Values(BadText{"AB#", "#", 2}, BadText{"Ёлка", "Ё", 0}, BadText{"ПОДЪЕЗД", "Ъ", 6},
                                           BadText{"caf\xC3\xA9", "\xC3\xA9", 3},  // é: in no alphabet of the table
                                           BadText{"A\xE6\xBC\xA2", "\xE6\xBC\xA2", 1},  // not in Windows-1251: no '?'
                                           BadText{"A\xFF", "\xFF", 1, "UTF-8 byte 0xFF"},  // malformed UTF-8
                                           BadText{"OK\xD0", "\xD0", 2, "UTF-8 byte 0xD0"},  // cut-off sequence
                                           BadText{"A@B", "@", 1}, BadText{"1+1", "+", 1}));

TEST(MorseText, MessageNamesControlCharactersByValue) {
    try {
        textToMorse("A\x01");
        FAIL();
    } catch (const TextError& e) {
        EXPECT_STREQ(e.what(), "no Morse code for the control character 0x01 at byte 1 of the text");
    }
}

TEST(MorseText, Cp1251TextGivesTheSameCodes) {
    const std::string utf8 = "Приём отменён? НЕТ, 73!";
    EXPECT_THROW(cp1251ToMorse(utf8ToCp1251(utf8)), TextError);  // ё has no code
    const std::string sendable = "Прием отменен? НЕТ, 73!";
    EXPECT_EQ(cp1251ToMorse(utf8ToCp1251(sendable)), textToMorse(sendable));
}

}  // namespace
}  // namespace twincw::signal
