#pragma once
// Text to Morse code for the signal synthesiser. The codes come from the receiver's own code
// table (decoder/morse_table.h), read backwards: whatever the decoder turns into a character is
// what the synthesiser sends for it, so a generated signal decodes to its own text.
//
// Thread: any; the reverse table is built once, on first use, and is read-only afterwards.
// Allocation: the result vectors and strings.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace twincw::signal {

// One character of a message. A word gap is a character ' ' with an empty code.
struct MorseChar {
    char character = ' ';  // Windows-1251 byte, capital letters only
    std::string code;  // "." and "-", in sending order; empty for a word gap

    bool isWordGap() const { return code.empty(); }
    friend bool operator==(const MorseChar&, const MorseChar&) = default;
};

// A character of the text that has no Morse code in the table.
class TextError : public std::runtime_error {
public:
    // `context` (such as "station 2") starts the message when it is not empty.
    TextError(std::string character, std::size_t offset, const std::string& context = {});
    const std::string& character() const { return m_character; }  // as written, UTF-8
    std::size_t offset() const { return m_offset; }  // byte offset in the text

private:
    std::string m_character;
    std::size_t m_offset;
};

// The Morse code of one Windows-1251 character, or "" when the table has none. Small letters
// are sent as their capitals. A space has no code of its own here: it is a word gap.
std::string_view morseCodeFor(char cp1251);

// UTF-8 text to the characters to send. Small letters become capitals; every run of white
// space (space, tab, CR, LF) is one word gap; white space at the start and the end is dropped.
// Throws TextError for the first character without a code (malformed UTF-8 included).
std::vector<MorseChar> textToMorse(std::string_view utf8);

// The same for text that is already Windows-1251.
std::vector<MorseChar> cp1251ToMorse(std::string_view cp1251);

}  // namespace twincw::signal
