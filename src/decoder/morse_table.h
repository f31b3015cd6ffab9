#pragma once
// The Morse code table: the dots and dashes of one character to its text.
// Pure functions, any thread, no allocation in morseLookupView().
// Texts are Windows-1251: Cyrillic capitals are single bytes 0xC0..0xDF.
#include <cstdint>
#include <string>
#include <string_view>

namespace twincw::decoder {

inline constexpr std::uint8_t kLatin = 1;  // every other selector value means Cyrillic
inline constexpr std::uint8_t kCyrillic = 0;

// The text of one character. `code` holds '.' and '-' in the order received; `alphabet` 1
// selects the Latin letters, any other value the Cyrillic ones. Eight dots give the error word.
// A code the table does not know (the empty code included) comes back unchanged, so an
// unreadable character shows as its own dots and dashes.
std::string morseLookup(std::string_view code, std::uint8_t alphabet);

// The same lookup without a copy: the result views a static text or, for an unknown code,
// `code` itself (so it lives only as long as `code` does).
std::string_view morseLookupView(std::string_view code, std::uint8_t alphabet);

// True for the letters that only the Cyrillic alphabet has (Ч Ш Э Ю Я): decoding one of
// them switches the receiver to Cyrillic.
bool isCyrillicOnly(std::string_view text);

}  // namespace twincw::decoder
