// The frequency box's entry rule on any text and caret: Enter takes exactly the valid texts,
// and what the box shows after an edit is either the edit or the last valid text.
#include <cstdlib>
#include <string>

#include "tuning/integer_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace twincw::tuning;
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const EntryCheck check = classifyIntegerEntry(text);
    const auto entered = IntegerEntry::enter(text);
    if (entered.has_value() != (check.kind == EntryKind::Valid)) std::abort();
    if (entered && *entered != check.value) std::abort();

    IntegerEntry entry;
    const std::size_t caret = data[0] % (text.size() + 1);
    const IntegerEntry::Shown shown = entry.edited(text, caret);
    if (shown.caret > shown.text.size()) std::abort();
    if (!shown.undone && shown.text != text) std::abort();
    if (shown.undone && check.kind != EntryKind::Invalid) std::abort();
    // Typing on from a valid text: the box never shows an invalid one.
    const IntegerEntry::Shown again = entry.edited(text + text, caret);
    if (classifyIntegerEntry(again.text).kind == EntryKind::Invalid && !again.text.empty()) std::abort();
    return 0;
}
