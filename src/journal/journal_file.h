#pragma once
// The journal file: Windows-1251 text, CR LF after every line (the last one too), no byte-order
// mark. Read whole at start-up, written whole on request.
//
// Thread: the caller's (the window thread in the program). Allocation: yes; never per frame.
// Error texts are for the operator: the path and the system's reason, in the system's UTF-8,
// not Windows-1251.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace twincw::journal {

inline constexpr std::string_view kJournalFileName = "Magazine.txt";

// `programDirectory` joined with the journal file's name.
std::filesystem::path journalFilePath(const std::filesystem::path& programDirectory);

// The directory that holds the running program file (from /proc/self/exe); nothing when the
// system cannot tell.
std::optional<std::filesystem::path> programDirectory();

struct LoadResult {
    bool found = false;  // a file of that name exists (a directory of that name does not count)
    std::string text;  // its lines, each followed by CR LF; "" when not found or unreadable
    std::string error;  // set when the file exists but could not be read
    bool ok() const { return error.empty(); }
};

// Reads the whole file. A missing file (or a directory of that name) is not an error: nothing is
// found. A file that exists but cannot be read gives empty text and an error.
LoadResult loadJournal(const std::filesystem::path& file);

struct SaveResult {
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};

// Writes the lines of `text` (line ends as in splitLines), each followed by CR LF, so that the
// file holds exactly those bytes; an empty text gives an empty file. One JournalWriter save
// (journal_writer.h): refused when the file is not journal text (EntryRule::NotNeeded) or another
// program has it open; otherwise the old content survives any failure or kill. A program that
// keeps the journal open holds a JournalWriter and calls its replaceAll() instead.
SaveResult saveJournal(const std::filesystem::path& file, std::string_view text);

}  // namespace twincw::journal
