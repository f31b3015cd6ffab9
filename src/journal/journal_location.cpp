/*
 * Splits the choice of the journal's place into a rule that works on given facts alone and a
 * wrapper that gathers those facts from the system. Only the wrapper reads the environment and
 * touches the disk, so chooseJournalLocation gives the same answer for the same facts.
 */
#include "journal/journal_location.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "journal/journal_file.h"

namespace twincw::journal {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool sameDirectory(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    // equivalent() needs the directories to exist; when it fails or says no, the paths are
    // compared as text, where "/usr/lib/../bin" still equals "/usr/bin".
    if (std::filesystem::equivalent(a, b, ec)) return true;
    return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

JournalLocation chooseJournalLocation(const LocationFacts& facts) {
    const JournalLocation beside{journalFilePath(facts.programDirectory), true};
    if (facts.programDirectoryWritable && !facts.installed) return beside;
    std::filesystem::path dataHome;
    // An unset variable arrives as "", which is not absolute, so it falls through to the home
    // folder just as a relative path does: "data" with home "/home/u" gives
    // /home/u/.local/share/twincw.
    if (const std::filesystem::path xdg(facts.xdgDataHome); xdg.is_absolute())
        dataHome = xdg;
    else if (!facts.home.empty())
        dataHome = std::filesystem::path(facts.home) / ".local" / "share";
    else
        return beside;
    return {journalFilePath(dataHome / "twincw"), false};
}

JournalLocation journalLocation(const std::filesystem::path& programDirectory,
                                const std::filesystem::path& installDirectory) {
    LocationFacts facts;
    facts.programDirectory = programDirectory;
    facts.programDirectoryWritable = ::access(programDirectory.c_str(), W_OK) == 0;
    facts.installed = sameDirectory(programDirectory, installDirectory);
    facts.xdgDataHome = environment("XDG_DATA_HOME");
    facts.home = environment("HOME");
    const JournalLocation location = chooseJournalLocation(facts);
    if (!location.besideProgram) {
        std::error_code ignored;  // a failure shows when the journal is saved
        std::filesystem::create_directories(location.file.parent_path(), ignored);
    }
    return location;
}

}  // namespace twincw::journal
