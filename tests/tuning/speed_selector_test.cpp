#include "tuning/speed_selector.h"

#include <gtest/gtest.h>

#include "core/cp1251.h"

namespace twincw::tuning {
namespace {

struct EntryDot {
    const char* text;
    std::int32_t dot;
};

// The selector's entries in list order with the dot length each selects.
const EntryDot kEntryDots[kSpeedEntryCount] = {
    {"Авто", 0},  {"20", 6144}, {"23", 5343}, {"26", 4726}, {"30", 4096}, {"34", 3614},  {"39", 3151},  {"45", 2731},
    {"51", 2409}, {"58", 2119}, {"67", 1834}, {"76", 1617}, {"87", 1412}, {"100", 1229}, {"114", 1078}, {"131", 938},
    {"150", 819}, {"171", 719}, {"196", 627}, {"224", 549}, {"256", 480}, {"292", 421},  {"334", 368},  {"382", 322},
    {"437", 281}, {"500", 246}, {"572", 215}, {"654", 188}, {"748", 164}, {"855", 144},  {"978", 126},  {"1118", 110},
    {"1278", 96}, {"1462", 84}, {"1672", 73}, {"1912", 64}, {"2186", 56}, {"2500", 49},
};

TEST(SpeedSelector, EntriesSelectTheirDotLengths) {
    for (std::size_t i = 0; i < kSpeedEntryCount; ++i) {
        SCOPED_TRACE(kEntryDots[i].text);
        EXPECT_EQ(kSpeedEntries[i], utf8ToCp1251(kEntryDots[i].text));
        EXPECT_EQ(selectedDot(kSpeedEntries[i]), kEntryDots[i].dot);
    }
}

TEST(SpeedSelector, AutoGivesAThousandthOfATick) {
    EXPECT_DOUBLE_EQ(selectedSpeedResult(kAutoSpeedEntry), 0.001);
    EXPECT_DOUBLE_EQ(selectedSpeedResult("100"), 1228.8);
}

TEST(SpeedSelector, SelectedDotFollowsTheLastChoice) {
    SpeedSelector selector;
    EXPECT_EQ(selector.selectedDot(), 0);
    const std::pair<std::string_view, std::int32_t> choices[] = {
        {"100", 1229}, {"2500", 49}, {"20", 6144}, {kAutoSpeedEntry, 0}};
    for (const auto& [entry, dot] : choices) {
        selector.doSelect(entry);
        EXPECT_EQ(selector.selectedDot(), dot) << entry;
    }
}

TEST(SpeedDisplay, ShowsSpeedOfTheDotOrKeepsItsText) {
    EXPECT_EQ(speedDisplayValue(1280.0), 96);
    EXPECT_EQ(speedDisplayValue(1229.0), 100);  // 99.98...
    EXPECT_EQ(speedDisplayValue(81920.0), 2);  // 1.5, tie to even
    EXPECT_EQ(speedDisplayValue(49152.0), 2);  // 2.5, tie to even
    EXPECT_EQ(speedDisplayValue(0.0), std::nullopt);
    EXPECT_EQ(speedDisplayText(1280.0), "96");
    EXPECT_EQ(speedDisplayText(0.0), std::nullopt);
}

}  // namespace
}  // namespace twincw::tuning
