/*
 * Checks the backward smoothing pass on small models, comparing results bit for bit. CalculTauN
 * first copies the last row of F into Tau; CalculTau then fills the predictions G and works back
 * through the earlier rows of Tau, so the two must run in that order. The single sums beneath them
 * are also called directly to pin down rounding, index ranges and division by zero. Outputs start
 * with filler values, so an entry left unwritten shows up.
 */
#include <random>

#include "support/doubles.h"
#include "support/random_model.h"

namespace sarvetku_test {
namespace {

// G[1][0] = 0.5 * 0.75 + 0.5 * 0.5 = 0.625. Then Tau[0][0] = 0.5 * (0.75 * 0.25 / 0.625 + 0.25 *
// 0.75 / 0.375) = 0.5 * (0.3 + 0.5) = 0.4.
TEST(Smoother, TwoStateExample) {
    Rows pi{{0.75, 0.25}, {0.5, 0.5}};
    Rows f{{0.5, 0.5}, {0.25, 0.75}};
    Rows g(2, 2, 42.0);
    Rows tau(2, 2, 42.0);
    CalculG(pi, f, 2, 2, g);
    EXPECT_TRUE(sameBits(g.row(0), {0.0, 0.0}));
    EXPECT_TRUE(sameBits(g.row(1), parseDoubles("0.625, 0.375")));
    CalculTauN(f, 2, 2, tau);
    EXPECT_TRUE(sameBits(tau.row(1), parseDoubles("0.25, 0.75")));
    CalculTau(pi, f, 2, 2, g, tau);
    EXPECT_TRUE(sameBits(tau.row(0), parseDoubles("0.4, 0.6")));
}

// 1 + 2^-30 squared is 1 + 2^-29 + 2^-60; rounded, the 2^-60 is lost. A
// fused multiply-add of the second term onto the running sum -1 would keep it.
TEST(Smoother, ProductsAreRoundedBeforeTheyAreAdded) {
    const double a = 1.0 + std::ldexp(1.0, -30);
    Rows pi{{-1.0}, {a}};
    Rows f{{1.0, a}};
    EXPECT_TRUE(sameBits(sumFPi2(pi, f, 0, 2, 0, 0), std::ldexp(1.0, -29)));
    EXPECT_TRUE(sameBits(sumFPi(pi, f, 0, 2, 0, 0), std::ldexp(1.0, -29)));
}

TEST(Smoother, SumsOverAPartialRangeOnly) {
    Rows pi{{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}, {7.0, 8.0, 9.0}, {10.0, 11.0, 12.0}};
    Rows f{{0.5, 0.25, 0.125, 2.0}};
    // The end is exclusive: rows 1 and 2 of column 2 give 1.5 + 1.125 = 2.625.
    EXPECT_TRUE(sameBits(sumFPi2(pi, f, 1, 3, 2, 0), (0.0 + 6.0 * 0.25) + 9.0 * 0.125));
    Rows tau{{0.0, 0.0, 0.0}, {1.0, 2.0, 4.0}};
    Rows g{{0.0, 0.0, 0.0}, {0.5, 0.25, 8.0}};
    // The last argument is the row of Tau and G itself, here 1, not the step before it. The
    // product is formed before the division: 4 / 0.25 + 12 / 8 = 17.5.
    EXPECT_TRUE(sameBits(CalculSommeTau(pi, tau, g, 1, 3, 0, 1),
                         (0.0 + (2.0 * 2.0) / 0.25) + (3.0 * 4.0) / 8.0));
}

TEST(Smoother, EmptyRangesAndSizesReadNothing) {
    // With start 3, these ends lie below it, are negative or equal it; a negative end must compare
    // as signed to give an empty range.
    for (int32_t end : {0, -1, 3}) {
        EXPECT_TRUE(sameBits(sumFPi2(poisonMatrix(), poisonMatrix(), 3, end, 0, 0), 0.0));
        EXPECT_TRUE(sameBits(
            CalculSommeTau(poisonMatrix(), poisonMatrix(), poisonMatrix(), 3, end, 0, 0), 0.0));
    }
    // n < 2 or K <= 0: not even a row pointer is read.
    const std::pair<int32_t, int32_t> sizes[] = {{1, 2}, {0, 2}, {-3, 2}, {5, 0}, {5, -1}};
    // The pairs hold n first, but CalculG and CalculTau take K before n, unlike CalculTauN.
    for (auto [n, K] : sizes) {
        CalculG(poisonMatrix(), poisonMatrix(), K, n, poisonMatrix());
        CalculTau(poisonMatrix(), poisonMatrix(), K, n, poisonMatrix(), poisonMatrix());
    }
    for (auto [n, K] : {std::pair<int32_t, int32_t>{3, 0}, {3, -1}, {0, 2}, {-1, 2}}) {
        CalculTauN(poisonMatrix(), n, K, poisonMatrix());
    }
}

TEST(Smoother, UnreachableStateAddsNothingInsteadOfNaN) {
    // Identity transitions: state 1 is never reached, so its term is 0 / 0.
    Rows pi{{1.0, 0.0}, {0.0, 1.0}};
    Rows f{{1.0, 0.0}, {1.0, 0.0}};
    Rows g(2, 2, 42.0);
    Rows tau(2, 2, 42.0);
    CalculTauN(f, 2, 2, tau);
    // State 0 also sums over state 1, so without the zero rule the 0 / 0 term would turn both
    // entries of Tau row 0 into NaN, not just the one of the unreachable state.
    CalculTau(pi, f, 2, 2, g, tau);
    EXPECT_TRUE(sameBits(g.row(1), {1.0, 0.0}));
    EXPECT_TRUE(sameBits(tau.row(0), {1.0, 0.0}));
    EXPECT_TRUE(sameBits(tau.row(1), {1.0, 0.0}));
}

TEST(Smoother, ZeroPredictionRule) {
    // One term (Pi[0][0] * Tau[1][0]) / G[1][0] per case, plus a second term
    // 1 * 1 / 1 = 1 so that the running sum is visible.
    struct Case {
        double transition, smoothed, predicted, expected;
    };
    // Where the first term vanishes the expected total is the second term's 1; an infinity or NaN
    // in the first term carries through that addition.
    const Case cases[] = {
        {0.0, 0.5, 0.0, 1.0},        // 0 / +0 adds nothing
        {0.5, 0.0, -0.0, 1.0},       // 0 / -0 adds nothing
        {-0.0, 0.5, 0.0, 1.0},       // -0 / +0 adds nothing
        {0.5, 0.5, 0.0, kInf},       // a non-zero numerator still gives infinity
        {-0.5, 0.5, 0.0, -kInf},
        {0.5, 0.5, -0.0, -kInf},
        {kNaN, 0.5, 0.0, kNaN},      // NaNs propagate
        {0.0, kNaN, 0.0, kNaN},
        {0.0, 0.5, kNaN, kNaN},
        {0.0, 0.5, 0.25, 1.0},       // ordinary zero term
        {kInf, 0.0, 0.0, kNaN},      // inf * 0 is NaN, not a zero numerator
    };
    for (const auto &c : cases) {
        Rows pi{{c.transition, 1.0}};
        Rows tau{{0.0, 0.0}, {c.smoothed, 1.0}};
        Rows g{{0.0, 0.0}, {c.predicted, 1.0}};
        EXPECT_TRUE(sameBits(CalculSommeTau(pi, tau, g, 0, 2, 0, 1), c.expected))
            << c.transition << " * " << c.smoothed << " / " << c.predicted;
    }
}

TEST(Smoother, RowZeroOfGIsClearedAndCallsRepeatExactly) {
    std::mt19937_64 rng(7);
    const int n = 6, K = 3;
    Rows pi(K, K), f(n, K);
    // The fixed seed gives the same model on every run with the same library.
    for (int i = 0; i < K; ++i) pi.row(i) = randomDistribution(rng, K);
    for (int t = 0; t < n; ++t) f.row(t) = randomDistribution(rng, K);
    Rows g(n, K, -7.0), tau(n, K, -7.0);
    CalculTauN(f, n, K, tau);
    CalculTau(pi, f, K, n, g, tau);
    EXPECT_TRUE(sameBits(g.row(0), {0.0, 0.0, 0.0}));
    EXPECT_TRUE(sameBits(tau.row(n - 1), f.row(n - 1), true));
    const auto firstG = g.flat(), firstTau = tau.flat();
    // A different filler from the first run's -7: if a result depended on the old contents of G or
    // Tau, the two runs would differ.
    Rows g2(n, K, 1e300), tau2(n, K, 1e300);
    CalculTauN(f, n, K, tau2);
    CalculTau(pi, f, K, n, g2, tau2);
    EXPECT_TRUE(sameBits(g2.flat(), firstG));
    EXPECT_TRUE(sameBits(tau2.flat(), firstTau));
}

// CalculTauN is left out on purpose, so row 1 of Tau differs from the last row of F. Tau[0][0] is
// then (0.6 + 0.333...) * 0.5, about 0.467; starting from F would give 0.4.
TEST(Smoother, CalculTauStartsFromWhateverTheLastRowHolds) {
    Rows pi{{0.75, 0.25}, {0.5, 0.5}};
    Rows f{{0.5, 0.5}, {0.25, 0.75}};
    Rows g(2, 2), tau{{9.0, 9.0}, {0.5, 0.5}};
    CalculTau(pi, f, 2, 2, g, tau);
    EXPECT_TRUE(sameBits(tau.row(1), {0.5, 0.5}));
    const double expected0 = ((0.0 + (0.75 * 0.5) / 0.625) + (0.25 * 0.5) / 0.375) * 0.5;
    EXPECT_TRUE(sameBits(tau.row(0)[0], expected0));
}

}  // namespace
}  // namespace sarvetku_test
