// The vector loops of the weights and the expected moves against the plain
// formulas written out here, bit for bit, on every vector target this CPU
// runs: every length up to a few vectors (the whole vectors and the rows
// after them), with zeros of both signs, 0/0, NaNs, infinities and
// subnormals among the inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/row_kernels.h"
#include "support/highway_targets.h"

namespace sarvetku_test {
namespace {

using sarvetku::models::cellsBelowTop;
using sarvetku::models::gaussianLogDensityRow;
using sarvetku::models::ratioRow;
using Vec = std::vector<double>;

// Each test feeds one kernel inputs of every length from 0 to kLongest, compares the output with a
// scalar loop in the test, then checks a sentinel just past the output. values() draws the inputs
// from a generator with a fixed seed per test, so a rerun of the same build sees the same numbers.
// The RowKernels fixture holds an OnlyTarget while a test body runs, and the suite is instantiated
// over runnableTargets(), so the three tests repeat for each entry.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kHalfLogTwoPi = 0.91893853320467274178032973640562;
constexpr std::size_t kLongest = 37;  // past four vectors of the widest target

// Unlike ==, this tells +0 from -0. NaNs match only with identical sign and payload, so the tests
// that produce NaNs by arithmetic also accept a pair of differing NaNs.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Mostly ordinary values, with the special ones sprinkled in.
Vec values(std::mt19937_64 &rng, std::size_t count, const Vec &specials) {
    std::uniform_real_distribution<double> uniform(-4.0, 4.0);
    // The upper bound is inclusive: seven specials give draws 0 to 21, of which 0 to 6 select a
    // special, about one value in three.
    std::uniform_int_distribution<std::size_t> pick(0, 3 * specials.size());
    Vec v(count);
    for (double &x : v) {
        const std::size_t s = pick(rng);
        x = s < specials.size() ? specials[s] : uniform(rng);
    }
    return v;
}

class RowKernels : public testing::TestWithParam<int64_t> {
protected:
    // Built from the parameter before the body and released in TearDown, so kernel calls belong
    // inside the test body.
    void SetUp() override { only_ = std::make_unique<OnlyTarget>(GetParam()); }
    void TearDown() override { only_.reset(); }
    std::unique_ptr<OnlyTarget> only_;
};

TEST_P(RowKernels, GaussianLogDensityIsTheFormulaInItsOrder) {
    std::mt19937_64 rng(1);
    // 1.25 equals the first mean and gives z = 0. With sd 0.5, 1e300 makes z * z overflow, so the
    // expected density is -inf; with sd 7e150 the square stays finite.
    const Vec specials = {kNaN, 0.0, -0.0, 1e300, -1e300, 5e-324, 1.25};
    for (std::size_t count = 0; count <= kLongest; ++count) {
        const Vec x = values(rng, count, specials);
        for (const Vec &p : {Vec{1.25, 0.5}, Vec{-3.0, 1e-200}, Vec{0.0, 7e150}}) {
            const double mean = p[0], sd = p[1], logSd = std::log(sd);
            Vec out(count + 1, -7.0);
            gaussianLogDensityRow(x.data(), count, mean, sd, logSd, kHalfLogTwoPi, out.data());
            for (std::size_t i = 0; i < count; ++i) {
                const double z = (x[i] - mean) / sd;
                // Floating-point subtraction is not associative, so regrouping these terms can
                // change the last bit and fail the comparison.
                const double expected = (-0.5 * (z * z) - logSd) - kHalfLogTwoPi;
                ASSERT_TRUE(sameBits(out[i], expected) || (std::isnan(out[i]) && std::isnan(expected)))
                    << "count " << count << ", row " << i << ": " << out[i] << " vs " << expected;
            }
            EXPECT_EQ(out[count], -7.0) << "written past the row";
        }
    }
}

TEST_P(RowKernels, RatioIsTheQuotientAndZeroForZeroOverZero) {
    std::mt19937_64 rng(2);
    const Vec specials = {0.0, -0.0, 5e-324, 1e-310, kInf, 1e308};
    for (std::size_t count = 0; count <= kLongest; ++count) {
        Vec tau = values(rng, count, specials), g = values(rng, count, specials);
        for (std::size_t i = 0; i < count; ++i) {
            tau[i] = std::fabs(tau[i]);
            g[i] = std::fabs(g[i]);
            // Rows 1, 6, 11 and so on up to 36 hit this case, so it falls in different vector
            // lanes and, at the longest length, in the last row.
            if (i % 5 == 1) tau[i] = g[i] = 0.0;  // the 0/0 of a state F never reaches
        }
        Vec out(count + 1, -7.0);
        ratioRow(tau.data(), g.data(), count, out.data());
        for (std::size_t i = 0; i < count; ++i) {
            // Plain division would give NaN for 0/0. Only that pair is replaced: a positive tau
            // over zero must still come out as infinity.
            const double expected = tau[i] == 0.0 && g[i] == 0.0 ? +0.0 : tau[i] / g[i];
            ASSERT_TRUE(sameBits(out[i], expected))
                << "count " << count << ", row " << i << ": " << tau[i] << " / " << g[i]
                << " gave " << out[i];
        }
        EXPECT_EQ(out[count], -7.0) << "written past the row";
    }
}

TEST_P(RowKernels, CellsBelowTopAreListedColumnByColumnWithTheirDifferences) {
    std::mt19937_64 rng(3);
    const Vec specials = {-kInf, kNaN, 0.0, -0.0};
    // The stride is larger than any count, so the 99.0 padding between columns must never be
    // listed. columnStep differs from it to keep memory offsets and cell numbers apart: column 2,
    // row 5 is read at 2 * 40 + 5 = 85 but listed as 2005.
    const std::size_t stride = kLongest + 3;
    const int64_t columnStep = 1000;
    for (int32_t K : {1, 2, 3, 5}) {
        for (std::size_t count = 0; count <= kLongest; ++count) {
            Vec ld(static_cast<std::size_t>(K) * stride, 99.0), top(count);
            for (int32_t k = 0; k < K; ++k) {
                const Vec column = values(rng, count, specials);
                std::copy(column.begin(), column.end(), ld.begin() + k * stride);
            }
            for (std::size_t i = 0; i < count; ++i) {
                // The top is copied from one of the columns and need not be the largest, so
                // differences may be positive. With K = 1 only NaN cells are left to list.
                top[i] = ld[(i % K) * stride + i];  // ties and NaN tops included
                if (i % 7 == 3) top[i] = ld[i] == 0.0 ? -0.0 : top[i];  // -0 equals +0
            }
            Vec expectedDifferences;
            std::vector<int64_t> expectedCells;
            for (int32_t k = 0; k < K; ++k) {
                for (std::size_t i = 0; i < count; ++i) {
                    const double l = ld[k * stride + i];
                    // A NaN on either side compares unequal, so that cell is listed with a NaN
                    // difference. Two equal -inf values are skipped, which avoids the NaN of -inf
                    // minus -inf.
                    if (l != top[i]) {
                        expectedDifferences.push_back(l - top[i]);
                        expectedCells.push_back(k * columnStep + static_cast<int64_t>(i));
                    }
                }
            }
            // At most K * count cells can be listed. The extra rowKernelLanes() slots are room the
            // kernel may overwrite freely; only the sentinel at index room must survive.
            const std::size_t room =
                static_cast<std::size_t>(K) * count + sarvetku::models::rowKernelLanes();
            Vec differences(room + 1, -7.0);
            std::vector<int64_t> cells(room + 1, -7);
            const std::size_t below = cellsBelowTop(ld.data(), top.data(), count, K, stride,
                                                    columnStep, differences.data(), cells.data());
            // This has to stop the test on a mismatch, because the loop below indexes the expected
            // vectors up to below.
            ASSERT_EQ(below, expectedCells.size()) << "K " << K << ", count " << count;
            for (std::size_t c = 0; c < below; ++c) {
                ASSERT_EQ(cells[c], expectedCells[c]) << "K " << K << ", count " << count;
                ASSERT_TRUE(sameBits(differences[c], expectedDifferences[c]) ||
                            (std::isnan(differences[c]) && std::isnan(expectedDifferences[c])))
                    << "K " << K << ", count " << count << ", cell " << cells[c];
            }
            EXPECT_EQ(differences[room], -7.0) << "written past the room";
            EXPECT_EQ(cells[room], -7) << "written past the room";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryTarget, RowKernels, testing::ValuesIn(runnableTargets()),
                         [](const testing::TestParamInfo<int64_t> &info) {
                             // The target's name becomes the suffix of the test name, so a failure
                             // shows which vector target it ran on.
                             return std::string(hwy::TargetName(info.param));
                         });

}  // namespace
}  // namespace sarvetku_test
