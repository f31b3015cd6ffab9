#pragma once
// The journal's text: finished lines of both channels with their time stamps, newest on top.
//
// Text is Windows-1251 bytes; lines are separated by CR LF. Entries are put on top of the text;
// the operator may replace the whole text by hand (setText), Clear empties it.
//
// Line ends, for loading, saving and splitting: a line ends at CR, at CR LF (the LF belongs to
// that CR) or at a lone LF. A last line without an end counts as a line; text that ends with a
// line end gives no extra empty line. A lone LF ends a line so that a journal file edited with a
// tool that writes LF line ends reads as its lines and is written back with CR LF.
//
// Thread: one thread owns a JournalText (the window thread in the program); entries from the
// capture thread must be handed over to it, one whole entry at a time, in finishing order.
// Allocation: every operation that changes the text.
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.h"

namespace twincw::journal {

using twincw::Channel;

inline constexpr std::string_view kLineEnd = "\r\n";

// "(%1-Кр) %2" and "(%1-Син) %2": %1 is the time stamp, %2 the finished line.
inline constexpr std::string_view kRedEntryTemplate = "(%1-\xCA\xF0) %2";
inline constexpr std::string_view kBlueEntryTemplate = "(%1-\xD1\xE8\xED) %2";

// Captions and the exit question of the journal's controls (Windows-1251):
// "Очистить", "Сохранить", "Выход", "Сохранить изменения в Журнале?", "ЖУРНАЛ".
inline constexpr std::string_view kClearCaption = "\xCE\xF7\xE8\xF1\xF2\xE8\xF2\xFC";
inline constexpr std::string_view kSaveCaption = "\xD1\xEE\xF5\xF0\xE0\xED\xE8\xF2\xFC";
inline constexpr std::string_view kExitCaption = "\xC2\xFB\xF5\xEE\xE4";
inline constexpr std::string_view kExitQuestion =
    "\xD1\xEE\xF5\xF0\xE0\xED\xE8\xF2\xFC \xE8\xE7\xEC\xE5\xED\xE5\xED\xE8\xFF \xE2 "
    "\xC6\xF3\xF0\xED\xE0\xEB\xE5?";
inline constexpr std::string_view kExitQuestionTitle = "\xC6\xD3\xD0\xCD\xC0\xCB";

// Fills `entryTemplate` in one pass: "%1" becomes `stamp`, "%2" becomes `line`; any other text,
// and whatever `stamp` and `line` hold (a '%' or a "%1" of their own), is copied unchanged.
std::string fillEntryTemplate(std::string_view entryTemplate, std::string_view stamp, std::string_view line);

// The channel's entry for a finished line (which may be empty).
std::string makeEntry(Channel channel, std::string_view stamp, std::string_view line);

// The lines of `text` without their ends (views into `text`).
std::vector<std::string_view> splitLines(std::string_view text);

// `text` in the journal's form: every line of it followed by CR LF; "" stays "".
std::string normaliseLineEnds(std::string_view text);

class JournalText {
public:
    const std::string& text() const { return m_text; }

    // Puts `entry` followed by CR LF in front of the text. `entry` is one line; it is put in
    // unchanged.
    void addEntry(std::string_view entry);
    // Builds the channel's entry and puts it on top.
    void addEntry(Channel channel, std::string_view stamp, std::string_view line);

    // Replaces the whole text (a load, or the operator's edit), kept as given.
    void setText(std::string text) { m_text = std::move(text); }
    void clear() { m_text.clear(); }

private:
    std::string m_text;
};

}  // namespace twincw::journal
