#pragma once
// The integer entry rule of the frequency boxes. The text is read in lower case and is valid when
// it is a decimal integer with an optional leading "+" or "-", or a hexadecimal integer after "$"
// or "0x" (no sign, no blanks anywhere). A text that becomes valid only with a "0" appended (empty,
// "+", "-", "$", "0x") may stay while the operator goes on typing; any other text is undone.
// A number beyond the 32-bit range saturates at its end of the range (the frequency conversion
// limits it to the band anyway).
// Thread: the window thread. Allocation: IntegerEntry keeps a copy of the last valid text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace twincw::tuning {

enum class EntryKind {
    Valid,  // value holds the integer
    Partial,  // valid only with a "0" appended: kept as typed, Enter does nothing
    Invalid,  // undone
};

struct EntryCheck {
    EntryKind kind = EntryKind::Invalid;
    std::int32_t value = 0;  // when Valid
};

EntryCheck classifyIntegerEntry(std::string_view text);

// One frequency box's guard: remembers the last valid text with its caret and decides what the
// box shows after each change. Carets are positions 0..size in the text.
class IntegerEntry {
public:
    struct Shown {
        std::string text;
        std::size_t caret = 0;
        bool undone = false;  // the change was replaced by the last valid text
    };

    // The operator changed the text to `text`, the caret now at `caret`; returns what the box
    // shows from now on. Before any valid text the undo goes back to an empty box.
    Shown edited(std::string text, std::size_t caret);
    // The program set the text (the frequency conversion's result); the caret stays where it was.
    void shown(std::string text, std::size_t caret);
    // Enter: the integer to pass on when `text` is valid, otherwise nothing.
    static std::optional<std::int32_t> enter(std::string_view text);

private:
    std::string m_validText;
    std::size_t m_validCaret = 0;
};

}  // namespace twincw::tuning
