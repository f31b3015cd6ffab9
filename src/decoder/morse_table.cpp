#include "decoder/morse_table.h"

#include <array>

namespace twincw::decoder {
namespace {

struct Letter {
    std::string_view code;
    std::string_view latin;
    std::string_view cyrillic;  // Windows-1251
};

// Letters with a Latin and a Cyrillic reading.
constexpr std::array<Letter, 26> kLetters{{
    {".-", "A", "\xC0"},   {"-...", "B", "\xC1"}, {"-.-.", "C", "\xD6"}, {"-..", "D", "\xC4"},  {".", "E", "\xC5"},
    {"..-.", "F", "\xD4"}, {"--.", "G", "\xC3"},  {"....", "H", "\xD5"}, {"..", "I", "\xC8"},   {".---", "J", "\xC9"},
    {"-.-", "K", "\xCA"},  {".-..", "L", "\xCB"}, {"--", "M", "\xCC"},   {"-.", "N", "\xCD"},   {"---", "O", "\xCE"},
    {".--.", "P", "\xCF"}, {"--.-", "Q", "\xD9"}, {".-.", "R", "\xD0"},  {"...", "S", "\xD1"},  {"-", "T", "\xD2"},
    {"..-", "U", "\xD3"},  {"...-", "V", "\xC6"}, {".--", "W", "\xC2"},  {"-..-", "X", "\xDC"}, {"-.--", "Y", "\xDB"},
    {"--..", "Z", "\xC7"},
}};

struct Sign {
    std::string_view code;
    std::string_view text;
};

// Codes whose text is the same in both alphabets.
constexpr std::array<Sign, 24> kSigns{{
    {"----", "\xD8"}, {"..-..", "\xDD"}, {"..--", "\xDE"}, {".-.-", "\xDF"}, {"---.", "\xD7"}, {".----", "1"},
    {"..---", "2"},   {"...--", "3"},    {"....-", "4"},   {".....", "5"},   {"-....", "6"},   {"--...", "7"},
    {"---..", "8"},   {"----.", "9"},    {"-----", "0"},   {"......", "."},  {".-.-.-", ","},  {"-..-.", "\\"},
    {"-.--.-", "("},  {"..--..", "?"},   {"--..--", "!"},  {"-....-", "-"},  {"-...-", " "},   {".-..-.", "\""},
}};

constexpr std::string_view kErrorCode = "........";
constexpr std::string_view kErrorLatin = "Eror";
constexpr std::string_view kErrorCyrillic = "\xCE\xF8\xE8\xE1\xEA\xE0";  // "Ошибка"

}  // namespace

std::string_view morseLookupView(std::string_view code, std::uint8_t alphabet) {
    const bool latin = alphabet == kLatin;
    for (const auto& l : kLetters) {
        if (l.code == code) return latin ? l.latin : l.cyrillic;
    }
    for (const auto& s : kSigns) {
        if (s.code == code) return s.text;
    }
    if (code == kErrorCode) return latin ? kErrorLatin : kErrorCyrillic;
    return code;
}

std::string morseLookup(std::string_view code, std::uint8_t alphabet) {
    return std::string(morseLookupView(code, alphabet));
}

bool isCyrillicOnly(std::string_view text) {
    if (text.size() != 1) return false;
    switch (static_cast<unsigned char>(text[0])) {
        case 0xD7:  // Ч
        case 0xD8:  // Ш
        case 0xDD:  // Э
        case 0xDE:  // Ю
        case 0xDF:  // Я
            return true;
        default:
            return false;
    }
}

}  // namespace twincw::decoder
