/*
 * Checks the two summing helpers, sumVect over a vector and colSums over one row of a matrix. Both
 * must add from +0.0 in ascending order, since another order changes the last bits, and both must
 * leave their pointer alone when the count is not positive.
 */
#include "support/doubles.h"

namespace sarvetku_test {
namespace {

TEST(Sums, AddInAscendingOrderFromPositiveZero) {
    struct Case {
        std::vector<double> values;
        double expected;
    };
    // Near 1e16 doubles are 2 apart, so adding 1.0 first loses it.
    const Case cases[] = {
        {{1.0, 1e16, -1e16}, 0.0},        // 1.0 is absorbed by 1e16 first
        {{1e16, -1e16, 1.0}, 1.0},        // the same terms in another order
        {{-0.0}, 0.0},                    // +0.0 + -0.0 is +0.0
        {{-0.0, -0.0, -0.0}, 0.0},
        {{0.1, 0.2, 0.3}, ((0.0 + 0.1) + 0.2) + 0.3},
        {{kInf, -kInf}, kNaN},
    };
    for (const auto &c : cases) {
        std::vector<double> values = c.values;
        EXPECT_TRUE(sameBits(sumVect(values.data(), static_cast<int32_t>(values.size())),
                             c.expected));
        // The 99.0 in row 0 would show if colSums took the wrong row.
        Rows mat{std::vector<double>{99.0}, values};
        EXPECT_TRUE(sameBits(colSums(mat, 1, static_cast<int32_t>(values.size())),
                             c.expected));
    }
}

TEST(Sums, ColSumsRunsAlongOneRow) {
    Rows mat{{1.0, 2.0, 3.0}, {0.1, 0.2, 0.3}};
    EXPECT_TRUE(sameBits(colSums(mat, 1, 3), ((0.0 + 0.1) + 0.2) + 0.3));
    // The count, not the row's width, ends the sum.
    EXPECT_TRUE(sameBits(colSums(mat, 1, 2), (0.0 + 0.1) + 0.2));
    EXPECT_TRUE(sameBits(colSums(mat, 0, 3), 6.0));
}

TEST(Sums, EmptyCountsReturnPositiveZeroWithoutReading) {
    // The smallest int32_t is written as a difference because 2147483648 does not fit in an int.
    for (int32_t count : {0, -1, -2147483647 - 1}) {
        EXPECT_TRUE(sameBits(sumVect(nullptr, count), 0.0));
        EXPECT_TRUE(sameBits(colSums(poisonMatrix(), 5, count), 0.0));
    }
}

}  // namespace
}  // namespace sarvetku_test
