#pragma once
// Before a file is used as the journal (JournalWriter::open): is it one of the program's inputs, and
// does what it holds look like a journal? A file that fails is refused with a one-line reason
// and never touched, so a mistyped path cannot destroy a recording or someone's document.
//
// What counts as a journal (checkJournalContent): an empty file, or Windows-1251 text without a
// byte-order mark, without control bytes other than TAB, CR and LF (nor 0x7F, nor 0x98, which the
// code page leaves unassigned), whose every line ends in CR LF (the last line may lack its end).
// With EntryRule::AtLeastOne at least one line must also be a journal entry:
// "(" + time stamp "DD :MM:Y…  hh:mm:ss" + "-Кр) " or "-Син) " + the line. The command line asks
// for an entry (it is given any path); the window, whose operator edits the journal by hand, may
// ask only for the text form.
//
// Thread: any. Allocation: the reason texts; the content is read in fixed chunks, so a large
// journal costs one pass and no memory of its size.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace twincw::journal {

// Which file a path or a descriptor stands for: symbolic and hard links give the same identity.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Nothing when the file does not exist (or cannot be examined).
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path);
std::optional<FileIdentity> descriptorIdentity(int fd);

enum class EntryRule { AtLeastOne, NotNeeded };

// True when `line` (without its end) has the form of a journal entry of either channel.
bool isJournalEntry(std::string_view line);

// Reads `fd` from its start to its end; "" when it holds a journal, else the reason
// (e.g. "it is a WAV recording", "it has lines ending in LF only, from line 1").
std::string checkJournalContent(int fd, EntryRule rule);

}  // namespace twincw::journal
