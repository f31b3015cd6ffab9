#include "core/tdata.h"

#include <gtest/gtest.h>

#include "core/rounding.h"

namespace twincw {
namespace {

struct RealToInt {
    double in;
    std::int32_t out;
};

class TDataRealToInt : public ::testing::TestWithParam<RealToInt> {};

TEST_P(TDataRealToInt, RoundsHalfToEven) {
    EXPECT_EQ(TData(GetParam().in).toInt(), GetParam().out);
    EXPECT_EQ(roundHalfEven(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, TDataRealToInt,
                         ::testing::Values(RealToInt{0.5, 0}, RealToInt{1.5, 2}, RealToInt{2.5, 2}, RealToInt{-0.5, 0},
                                           RealToInt{-1.5, -2}, RealToInt{-2.5, -2}, RealToInt{2.4999999, 2},
                                           RealToInt{2.5000001, 3}, RealToInt{120.29, 120}, RealToInt{1e12, 2147483647},
                                           RealToInt{-1e12, -2147483647 - 1}));

TEST(TData, EmptyReadsAsZeroAndEmptyText) {
    const TData empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.toInt(), 0);
    EXPECT_EQ(empty.toReal(), 0.0);
    EXPECT_EQ(empty.toString(), "");
    EXPECT_EQ(empty.stream(), nullptr);
}

TEST(TData, StringReadsItsDecimalNumber) {
    EXPECT_EQ(TData("1234").toInt(), 1234);
    EXPECT_EQ(TData("-17").toInt(), -17);
    EXPECT_EQ(TData("  42abc").toInt(), 42);
    EXPECT_EQ(TData("abc").toInt(), 0);
    EXPECT_EQ(TData("").toInt(), 0);
    EXPECT_EQ(TData("99999999999").toInt(), 2147483647);
    EXPECT_DOUBLE_EQ(TData("1.25").toReal(), 1.25);
}

TEST(TData, NumbersReadAsText) {
    EXPECT_EQ(TData(std::int32_t{-5}).toString(), "-5");
    EXPECT_EQ(TData(96.0).toString(), "96");
    EXPECT_EQ(TData(std::int32_t{7}).toReal(), 7.0);
}

TEST(TData, StreamKeepsItsBytesAndPosition) {
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
    const TData d(ByteStream{bytes, 5, 2});
    ASSERT_NE(d.stream(), nullptr);
    EXPECT_EQ(d.stream()->remaining(), 3u);
    EXPECT_EQ(d.stream()->data, bytes);
}

}  // namespace
}  // namespace twincw
