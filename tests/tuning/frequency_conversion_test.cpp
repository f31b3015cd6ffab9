#include "tuning/frequency_conversion.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "tuning/integer_entry.h"

namespace twincw::tuning {
namespace {

struct Fired {
    std::string what;
    std::int32_t value;
    std::int32_t frequencyThen;  // frequency() while the event ran
    bool operator==(const Fired&) const = default;
};

// A conversion with its three events recorded and its pick column settable.
class Conversion : public ::testing::Test {
protected:
    Conversion() {
        conversion.onDisplay.bind([this](std::int32_t v) { record("display", v); });
        conversion.onFrequency.bind([this](std::int32_t v) { record("frequency", v); });
        conversion.onIndex.bind([this](std::int32_t v) { record("index", v); });
        conversion.pickX.bind([this] { return pickX; });
    }
    void record(const char* what, std::int32_t v) { fired.push_back({what, v, conversion.frequency()}); }
    // The three events of one conversion to frequency f and index n, in firing order.
    static std::vector<Fired> expected(std::int32_t f, std::int32_t n) {
        return {{"display", f, f}, {"frequency", f, f}, {"index", n, f}};
    }

    FrequencyConversion conversion;
    std::int32_t pickX = 0;
    std::vector<Fired> fired;
};

TEST_F(Conversion, StartsAt1707WithoutFiring) {
    EXPECT_EQ(conversion.frequency(), 1707);
    EXPECT_TRUE(fired.empty());
}

struct ConversionCase {
    const char* name;
    bool pick;
    std::int32_t input;  // typed Hz, or the picked column
    std::int32_t index;
    std::int32_t hz;
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class ConversionTable : public Conversion, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(ConversionTable, FiresDisplayFrequencyIndexInOrder) {
    const auto& c = GetParam();
    if (c.pick) {
        pickX = c.input;
        conversion.doPick();
    } else {
        conversion.doTyped(c.input);
    }
    EXPECT_EQ(fired, expected(c.hz, c.index));
    EXPECT_EQ(conversion.frequency(), c.hz);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ConversionTable,
                         ::testing::Values(ConversionCase{"Typed1234", false, 1234, 93, 1230},
                                           ConversionCase{"Typed1710", false, 1710, 141, 1710},
                                           ConversionCase{"TypedLowest", false, 300, 0, 300},
                                           ConversionCase{"TypedBelowLowest", false, 299, 0, 300},
                                           ConversionCase{"TypedNegative", false, -5, 0, 300},
                                           ConversionCase{"Typed305TieToEven", false, 305, 0, 300},
                                           ConversionCase{"Typed315TieToEven", false, 315, 2, 320},
                                           ConversionCase{"Typed325TieToEven", false, 325, 2, 320},
                                           ConversionCase{"Typed2845TieToEven", false, 2845, 254, 2840},
                                           ConversionCase{"TypedHighest", false, 2850, 255, 2850},
                                           ConversionCase{"TypedAboveHighest", false, 2851, 255, 2850},
                                           ConversionCase{"Typed3000", false, 3000, 255, 2850},
                                           ConversionCase{"TypedInt32Max", false, 2147483647, 255, 2850},
                                           ConversionCase{"TypedInt32Min", false, -2147483647 - 1, 0, 300},
                                           ConversionCase{"Pick0", true, 0, 0, 300},
                                           ConversionCase{"Pick141", true, 141, 141, 1710},
                                           ConversionCase{"Pick255", true, 255, 255, 2850}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Conversion, EachConversionStandsAlone) {
    conversion.doTyped(1234);
    pickX = 10;
    conversion.doPick();
    conversion.doTyped(315);
    std::vector<Fired> all = expected(1230, 93);
    for (const auto& f : expected(400, 10)) all.push_back(f);
    for (const auto& f : expected(320, 2)) all.push_back(f);
    EXPECT_EQ(fired, all);
}

TEST_F(Conversion, TypedHexadecimalEntryTunesTheChannel) {
    // One thousand typed after "$", passed on by the frequency box's Enter.
    const auto typed = IntegerEntry::enter("$3E8");
    ASSERT_TRUE(typed.has_value());
    conversion.doTyped(*typed);
    EXPECT_EQ(fired, expected(1000, 70));
}

}  // namespace
}  // namespace twincw::tuning
