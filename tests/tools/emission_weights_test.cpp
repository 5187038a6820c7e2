// The emission weights against their textbook values.
#include <cmath>

#include <math.h>  // signgam

#include <gtest/gtest.h>

#include "emission_weights.h"

namespace sarvetku::test {
namespace {

TEST(EmissionWeights, GaussianAndPoissonMatchTheirFormulas) {
    const double pi = 3.141592653589793;
    EXPECT_DOUBLE_EQ(tool::gaussianDensity(3.0, 3.0, 2.0), 1.0 / (2.0 * std::sqrt(2.0 * pi)));
    EXPECT_DOUBLE_EQ(tool::gaussianDensity(1.0, 3.0, 2.0),
                     std::exp(-0.5) / (2.0 * std::sqrt(2.0 * pi)));
    EXPECT_DOUBLE_EQ(tool::poissonProbability(0.0, 2.5), std::exp(-2.5));
    EXPECT_DOUBLE_EQ(tool::poissonProbability(3.0, 2.0), 8.0 / 6.0 * std::exp(-2.0));
    // Large counts in log form: no overflow of x!.
    EXPECT_GT(tool::poissonProbability(500.0, 480.0), 0.0);
    EXPECT_TRUE(std::isfinite(tool::poissonProbability(500.0, 480.0)));
}

// The batch mode computes Poisson weights on many threads at once: the
// log-gamma it takes must not write the process-wide signgam, as glibc's
// lgamma does.
TEST(EmissionWeights, PoissonProbabilityLeavesSigngamAlone) {
    signgam = 12345;
    EXPECT_GT(tool::poissonProbability(3.0, 2.0), 0.0);
    EXPECT_EQ(signgam, 12345);
}

}  // namespace
}  // namespace sarvetku::test
