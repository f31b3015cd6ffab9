// Where the journal goes: beside the program in a folder of its own, in the user's data folder
// once installed or when the program's folder is read-only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "journal/journal_location.h"

namespace twincw::journal {
namespace {

TEST(JournalLocationTest, TheRuleChoosesBesideTheProgramOrTheDataFolder) {
    struct Case {
        const char* name;
        bool writable;
        bool installed;
        const char* xdg;
        const char* home;
        const char* file;
        bool beside;
    };
    const Case cases[] = {
        {"own writable folder", true, false, "/x/data", "/home/op", "/opt/cw/Magazine.txt", true},
        {"read-only folder, XDG set", false, false, "/x/data", "/home/op", "/x/data/twincw/Magazine.txt", false},
        {"read-only folder, XDG unset", false, false, "", "/home/op", "/home/op/.local/share/twincw/Magazine.txt",
         false},
        {"relative XDG is ignored", false, false, "data", "/home/op", "/home/op/.local/share/twincw/Magazine.txt",
         false},
        {"installed, writable as root", true, true, "", "/root", "/root/.local/share/twincw/Magazine.txt", false},
        {"no XDG and no HOME", false, true, "", "", "/opt/cw/Magazine.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JournalLocation place = chooseJournalLocation({"/opt/cw", c.writable, c.installed, c.xdg, c.home});
        EXPECT_EQ(place.file, std::filesystem::path(c.file));
        EXPECT_EQ(place.besideProgram, c.beside);
    }
}

class JournalLocationOnDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of its own: ctest runs the tests of this fixture side by side.
        std::string pattern = (std::filesystem::temp_directory_path() / "twincw-journal-location-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        std::filesystem::create_directories(root / "bin");
        const char* old = std::getenv("XDG_DATA_HOME");
        if (old != nullptr) savedXdg = old;
        hadXdg = old != nullptr;
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    }
    void TearDown() override {
        if (hadXdg)
            ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::filesystem::permissions(root / "bin", std::filesystem::perms::owner_all);
        std::filesystem::remove_all(root);
    }
    std::filesystem::path root;
    std::string savedXdg;
    bool hadXdg = false;
};

TEST_F(JournalLocationOnDiskTest, AnInstalledProgramGetsTheDataFolderCreated) {
    const JournalLocation place = journalLocation(root / "bin", root / "bin" / ".");
    EXPECT_FALSE(place.besideProgram);
    EXPECT_EQ(place.file, root / "data" / "twincw" / "Magazine.txt");
    EXPECT_TRUE(std::filesystem::is_directory(root / "data" / "twincw"));
}

TEST_F(JournalLocationOnDiskTest, AProgramInAFolderOfItsOwnKeepsTheJournalBesideIt) {
    const JournalLocation place = journalLocation(root / "bin", "/usr/bin");
    EXPECT_TRUE(place.besideProgram);
    EXPECT_EQ(place.file, root / "bin" / "Magazine.txt");
    EXPECT_FALSE(std::filesystem::exists(root / "data"));
}

TEST_F(JournalLocationOnDiskTest, AReadOnlyProgramFolderSendsTheJournalToTheDataFolder) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write into a read-only folder";
    std::filesystem::permissions(root / "bin", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const JournalLocation place = journalLocation(root / "bin", "");
    EXPECT_FALSE(place.besideProgram);
    EXPECT_EQ(place.file, root / "data" / "twincw" / "Magazine.txt");
}

}  // namespace
}  // namespace twincw::journal
