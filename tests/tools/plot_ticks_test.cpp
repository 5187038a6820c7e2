// Axis ticks: round steps over ordinary ranges, and a range below the spacing
// of doubles (near 1e17) ends with a tick at each end instead of looping.
#include <vector>

#include <gtest/gtest.h>

#include "plot_ticks.h"

namespace sarvetku::test {
namespace {

TEST(PlotTicks, RoundStepsOverTheRange) {
    const tool::Ticks unit = tool::niceTicks(0, 1, 4);
    EXPECT_EQ(unit.values, (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(unit.decimals, 1);
    EXPECT_EQ(tool::tickLabel(unit.values[0], unit.decimals), "0.0");  // not -0.0
    EXPECT_EQ(tool::niceTicks(0, 1, 10).values.size(), 11u);
    const tool::Ticks years = tool::niceTicks(1871, 1970, 10);
    EXPECT_EQ(years.step, 10);
    EXPECT_EQ(years.values.front(), 1880);
    EXPECT_EQ(years.values.back(), 1970);
    EXPECT_EQ(tool::tickLabel(-0.0, 1), "0.0");
}

TEST(PlotTicks, ARangeBelowTheSpacingOfDoublesGetsItsEnds) {
    const tool::Ticks ticks = tool::niceTicks(1e17, 1e17 + 64, 10);
    EXPECT_EQ(ticks.values, (std::vector<double>{1e17, 1e17 + 64}));
    EXPECT_LE(tool::niceTicks(0, 1e300, 10, 1e-300).values.size(), 1000u);
}

}  // namespace
}  // namespace sarvetku::test
