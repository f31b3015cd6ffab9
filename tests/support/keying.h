#pragma once
// Clean Morse keying for decoder tests, as key changes with their durations.
#include <cstdint>
#include <string_view>

namespace twincw::test {

// Plays `text` at `dot` ticks: '.' and '-' are elements, ' ' a character gap (2 dots), '|' a word
// gap (4 dots). `change(duration, newKey)` is called for every key change, `duration` ticks
// after the previous one; `key()` gives the key state now. A trailing gap ends with the key
// going down, so the character before it is finished.
template <class Key, class Change>
void playKeying(std::string_view text, std::int32_t dot, Key key, Change change) {
    std::int32_t gap = dot;
    for (const char c : text) {
        if (c == ' ' || c == '|') {
            gap = c == ' ' ? 2 * dot : 4 * dot;
            continue;
        }
        if (key() == 0) change(gap, 1);
        change(c == '-' ? 3 * dot : dot, 0);
        gap = dot;
    }
    if (gap != dot) change(gap, 1);
}

}  // namespace twincw::test
