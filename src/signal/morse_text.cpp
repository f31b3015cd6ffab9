#include "signal/morse_text.h"

#include <array>
#include <cstdio>

#include "core/cp1251.h"
#include "decoder/morse_table.h"

namespace twincw::signal {

namespace {

constexpr std::size_t kMaxCodeLength = 8;

// Every character the decoder can produce, with the shortest code that produces it. A code
// that the table does not know comes back as itself and is no character; the word-gap code's
// space is left out because a space in the text is sent as a word gap.
std::array<std::string, 256> buildReverseTable() {
    std::array<std::string, 256> table;
    std::string code;
    for (std::size_t length = 1; length <= kMaxCodeLength; ++length) {
        for (std::uint32_t bits = 0; bits < (1u << length); ++bits) {
            code.assign(length, '.');
            for (std::size_t i = 0; i < length; ++i)
                if ((bits >> (length - 1 - i)) & 1u) code[i] = '-';
            for (const std::uint8_t alphabet : {decoder::kLatin, decoder::kCyrillic}) {
                const std::string text = decoder::morseLookup(code, alphabet);
                if (text.size() != 1 || text == code || text == " ") continue;
                auto& slot = table[static_cast<unsigned char>(text[0])];
                if (slot.empty()) slot = code;
            }
        }
    }
    return table;
}

const std::array<std::string, 256>& reverseTable() {
    static const std::array<std::string, 256> table = buildReverseTable();
    return table;
}

unsigned char toCapital(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - ('a' - 'A'));
    if (c >= 0xE0) return static_cast<unsigned char>(c - 0x20);  // а..я -> А..Я
    if (c == 0xB8) return 0xA8;  // ё -> Ё
    return c;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Length of the UTF-8 sequence that starts at `text[i]`, 0 when it is malformed.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (b0 < 0x80) return 1;
    if ((b0 & 0xE0) == 0xC0)
        length = 2;
    else if ((b0 & 0xF0) == 0xE0)
        length = 3;
    else if ((b0 & 0xF8) == 0xF0)
        length = 4;
    else
        return 0;
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    return length;
}

// The message of a TextError: the character itself in quotes, or its byte value when it is a
// control character or a byte that does not start a UTF-8 character.
std::string textErrorMessage(const std::string& character, std::size_t offset, const std::string& context) {
    const auto b0 = character.empty() ? 0u : static_cast<unsigned char>(character[0]);
    std::string what;
    if (character.size() == 1 && (b0 < 0x20 || b0 == 0x7F || b0 >= 0x80)) {
        char buffer[64];
        const char* format =
            b0 >= 0x80 ? "malformed UTF-8 byte 0x%02X" : "no Morse code for the control character 0x%02X";
        std::snprintf(buffer, sizeof buffer, format, b0);
        what = buffer;
    } else {
        what = "no Morse code for \"" + character + "\"";
    }
    return (context.empty() ? "" : context + ": ") + what + " at byte " + std::to_string(offset) + " of the text";
}

class Builder {
public:
    void space() { m_pendingGap = !m_chars.empty(); }

    // False when the character has no code.
    bool add(unsigned char cp1251) {
        const std::string_view code = morseCodeFor(static_cast<char>(cp1251));
        if (code.empty()) return false;
        if (m_pendingGap) m_chars.push_back(MorseChar{' ', {}});
        m_pendingGap = false;
        m_chars.push_back(MorseChar{static_cast<char>(toCapital(cp1251)), std::string(code)});
        return true;
    }

    std::vector<MorseChar> take() { return std::move(m_chars); }

private:
    std::vector<MorseChar> m_chars;
    bool m_pendingGap = false;
};

}  // namespace

TextError::TextError(std::string character, std::size_t offset, const std::string& context)
    : std::runtime_error(textErrorMessage(character, offset, context)),
      m_character(std::move(character)),
      m_offset(offset) {}

std::string_view morseCodeFor(char cp1251) { return reverseTable()[toCapital(static_cast<unsigned char>(cp1251))]; }

std::vector<MorseChar> textToMorse(std::string_view utf8) {
    Builder builder;
    std::size_t i = 0;
    while (i < utf8.size()) {
        if (isSpace(utf8[i])) {
            builder.space();
            ++i;
            continue;
        }
        const std::size_t length = sequenceLength(utf8, i);
        if (length == 0) throw TextError(std::string(1, utf8[i]), i);
        const std::string_view character = utf8.substr(i, length);
        const std::string cp1251 = utf8ToCp1251(character);
        // The converter writes '?' for what Windows-1251 cannot hold; only a real '?' is one.
        const bool representable = cp1251.size() == 1 && (cp1251 != "?" || character == "?");
        if (!representable || !builder.add(static_cast<unsigned char>(cp1251[0])))
            throw TextError(std::string(character), i);
        i += length;
    }
    return builder.take();
}

std::vector<MorseChar> cp1251ToMorse(std::string_view cp1251) {
    Builder builder;
    for (std::size_t i = 0; i < cp1251.size(); ++i) {
        if (isSpace(cp1251[i])) {
            builder.space();
            continue;
        }
        if (!builder.add(static_cast<unsigned char>(cp1251[i]))) throw TextError(cp1251ToUtf8(cp1251.substr(i, 1)), i);
    }
    return builder.take();
}

}  // namespace twincw::signal
