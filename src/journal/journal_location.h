#pragma once
// Where the journal file lives: beside the program while the program runs from a folder of its
// own (a build tree, an unpacked copy), otherwise in the user's data folder (XDG Base Directory:
// $XDG_DATA_HOME/twincw, by default ~/.local/share/twincw), so an installed program never writes
// into /usr.
//
// Thread: the caller's (the window thread, once at start-up). Allocation: yes; never per frame.
#include <filesystem>
#include <string>
#include <string_view>

namespace twincw::journal {

// What the rule looks at, gathered from the system by journalLocation() below.
struct LocationFacts {
    std::filesystem::path programDirectory;
    bool programDirectoryWritable = false;
    // The program runs from the folder it was installed to (a system folder even where the
    // user, as root, may write to it).
    bool installed = false;
    std::string xdgDataHome;  // $XDG_DATA_HOME, "" when unset
    std::string home;  // $HOME, "" when unset
};

struct JournalLocation {
    std::filesystem::path file;
    bool besideProgram = true;
};

// The rule. The data folder is $XDG_DATA_HOME/twincw when that is an absolute path (a relative
// one is ignored, as the XDG rules say), else $HOME/.local/share/twincw; with neither an
// absolute $XDG_DATA_HOME nor a $HOME, the journal stays beside the program.
JournalLocation chooseJournalLocation(const LocationFacts& facts);

// The rule applied to the running program: `programDirectory` is the folder that holds it,
// `installDirectory` the folder it is installed to ("" when not known). When the journal goes to
// the data folder, that folder is created (with its parents) when missing; where that fails the
// path is returned anyway: loading then finds nothing and saving tells the operator why it
// cannot write.
JournalLocation journalLocation(const std::filesystem::path& programDirectory,
                                const std::filesystem::path& installDirectory);

}  // namespace twincw::journal
