/*
 * Checks CalculVrais, the scaled forward recursion without ParamB, and sumAP, the sum that
 * predicts one state from the previous row. Each step multiplies the prediction by a row of Phi,
 * stores the reciprocal of the sum and scales the row by it for the next step. Results are
 * compared by their bits, so the order of additions and the choice of operation count as much as
 * the value. Poisoned matrices and null pointers stand in for inputs that must not be read.
 */
#include "support/doubles.h"

namespace sarvetku_test {
namespace {

// Phi, Init and Pi of the three-step example.
struct Example {
    Rows phi{{0.2, 0.4}, {0.5, 0.1}, {0.3, 0.3}};
    std::vector<double> init{0.5, 0.5};
    Rows pi{{0.9, 0.1}, {0.2, 0.8}};
};

std::vector<double> invScale(Rows &phi, std::vector<double> init, Rows &pi, int n) {
    std::vector<double> out(n, 123.0);
    CalculVrais(phi, init.data(), pi, static_cast<int32_t>(init.size()), n, out.data());
    return out;
}

TEST(ScaledLikelihood, WorkedExample) {
    Example e;
    const auto phiBefore = e.phi.flat(), piBefore = e.pi.flat();
    const auto out = invScale(e.phi, e.init, e.pi, 3);
    EXPECT_TRUE(sameBits(out, parseDoubles("3.333333333333333, 3.658536585365854, "
                                           "3.333333333333333")));
    // The step-0 sum is 0.30000000000000004, so InvScale[0] sits one unit in
    // the last place below the double nearest 10/3.
    EXPECT_TRUE(sameBits(out[0], std::nextafter(10.0 / 3.0, 0.0)));
    // NormaliseF0 gives the sum of step 0, so both routes must round that sum in the same way.
    EXPECT_TRUE(sameBits(out[0], 1.0 / NormaliseF0(e.init.data(), e.phi, 2)));
    EXPECT_TRUE(sameBits(e.phi.flat(), phiBefore, true));
    EXPECT_TRUE(sameBits(e.pi.flat(), piBefore, true));
}

// Step 0 sums 0.5 + 2.5 = 3 and stores 1/3 rounded down. Scaling by that reciprocal leaves a row
// summing to just under 1, and Phi and Pi of ones and identity pass the sum on, so step 1 gives
// 1.0000000000000002. Dividing by 3 instead would give exactly 1.0.
TEST(ScaledLikelihood, MultipliesByTheStoredReciprocal) {
    Rows phi{{1.0, 5.0}, {1.0, 1.0}};
    Rows pi{{1.0, 0.0}, {0.0, 1.0}};
    const auto out = invScale(phi, {0.5, 0.5}, pi, 2);
    EXPECT_TRUE(sameBits(out, parseDoubles("0.3333333333333333, 1.0000000000000002")));
}

// Step 0 does not use Pi. Each later sum doubles, and normalising cancels the doubling before the
// next step, so the factor is 2 at step 2 as well, not 4.
TEST(ScaledLikelihood, DoublingPiHalvesLaterReciprocalsExactly) {
    Example e;
    const auto base = invScale(e.phi, e.init, e.pi, 3);
    Rows doubled{{1.8, 0.2}, {0.4, 1.6}};
    const auto out = invScale(e.phi, e.init, doubled, 3);
    EXPECT_TRUE(sameBits(out[0], base[0]));
    EXPECT_TRUE(sameBits(out[1], base[1] / 2.0));
    EXPECT_TRUE(sameBits(out[2], base[2] / 2.0));
}

TEST(ScaledLikelihood, DegenerateSteps) {
    // Phi row 1 all zero: finite, then +inf, then NaN.
    Example e;
    // Step 1 sums to 0, whose reciprocal is +inf. Scaling the row then computes 0 * inf, and that
    // NaN reaches step 2.
    e.phi.row(1) = {0.0, 0.0};
    const auto out = invScale(e.phi, e.init, e.pi, 3);
    EXPECT_TRUE(std::isfinite(out[0]));
    EXPECT_TRUE(sameBits(out[1], kInf));
    EXPECT_TRUE(std::isnan(out[2]));
    // No state: every reciprocal is +inf and nothing is read.
    std::vector<double> empty(4, 1.0);
    // An empty sum is +0.0, so each of the four reciprocals is 1 / 0.0.
    CalculVrais(poisonMatrix(), nullptr, poisonMatrix(), 0, 4, empty.data());
    EXPECT_TRUE(sameBits(empty, {kInf, kInf, kInf, kInf}));
}

TEST(ScaledLikelihood, OneStepReadsOnlyRowZeroAndNoTransitions) {
    Rows phi{{0.2, 0.4}};  // the only row there is
    std::vector<double> init{0.5, 0.5}, out(1, 0.0);
    CalculVrais(phi, init.data(), poisonMatrix(), 2, 1, out.data());
    EXPECT_TRUE(sameBits(out, parseDoubles("3.333333333333333")));
}

TEST(ScaledLikelihood, NoStepsWriteNothing) {
    std::vector<double> out(2, 5.0);
    CalculVrais(poisonMatrix(), nullptr, poisonMatrix(), 2, 0, out.data());
    CalculVrais(poisonMatrix(), nullptr, poisonMatrix(), 2, -3, out.data());
    EXPECT_TRUE(sameBits(out, {5.0, 5.0}));
}

// The sum runs over the origins i of pi[i][j] * mat[t][i], from +0.0: for t = 1 and j = 0 it is
// 0.9 * 0.25 + 0.2 * 0.5. The NaN in row 0 would expose a read of the wrong row.
TEST(ScaledLikelihood, SumAP) {
    Rows mat{{kNaN, kNaN}, {0.25, 0.5}};
    Rows pi{{0.9, 0.1}, {0.2, 0.8}};
    EXPECT_TRUE(sameBits(sumAP(mat, pi, 1, 0, 2), (0.0 + 0.9 * 0.25) + 0.2 * 0.5));
    EXPECT_TRUE(sameBits(sumAP(mat, pi, 1, 1, 2), sumFPi(pi, mat, 0, 2, 1, 1)));
    EXPECT_TRUE(sameBits(sumAP(poisonMatrix(), poisonMatrix(), 1, 0, 0), 0.0));
}

}  // namespace
}  // namespace sarvetku_test
