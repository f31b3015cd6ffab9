#pragma once
// Windows-1251 <-> UTF-8. The program keeps all text in Windows-1251 and converts only where
// text meets the terminal, a UTF-8 file or the widgets.
#include <string>
#include <string_view>

namespace twincw {

// Every byte has a mapping (0x98, unassigned in the code page, maps to U+0098), so this
// never fails and toCp1251(toUtf8(x)) == x for any bytes x.
std::string cp1251ToUtf8(std::string_view cp1251);

// Characters that Windows-1251 cannot hold become '?'; malformed UTF-8 bytes become '?'.
std::string utf8ToCp1251(std::string_view utf8);

}  // namespace twincw
