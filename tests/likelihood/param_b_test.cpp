/*
 * Checks CalculVraisParamB bit for bit. It fills Init and Pi with the exponentials of the first K
 * + 1 rows of ParamB, weighs Phi by factors taken from the last four rows, and writes one
 * reciprocal scale per step. The tests vary a small two-state example and compare the result with
 * worked numbers, with another run, or with CalculVrais on the expanded values. A run overwrites
 * the Init and Pi of its example, so the order of runs and comparisons matters.
 */
#include "support/doubles.h"

namespace sarvetku_test {
namespace {

// The three-step example: ParamB rows 0..2 zero (Init and Pi all 1.0 after
// expansion), D = (1, 4), Q = C = L = 0.
struct Example {
    Rows phi{{0.2, 0.4}, {0.5, 0.1}, {0.3, 0.3}};
    // Row 0 holds the logarithms of Init, rows 1..K those of Pi. The factor rows D, Q, C and L are
    // counted from the end, so D is row P - 4, which is row 3 here.
    Rows paramB{{0, 0}, {0, 0}, {0, 0}, {1, 4}, {0, 0}, {0, 0}, {0, 0}};
    std::vector<double> init{0.3, -7.0};
    Rows pi{{kNaN, 2.0}, {-0.0, 5.0}};

    // The filler 123.0 would show up in a comparison if a step were left unwritten. K is fixed at
    // 2.
    std::vector<double> run(int n = 3) {
        std::vector<double> out(n, 123.0);
        CalculVraisParamB(phi, init.data(), pi, paramB, 2, n, paramB.rows(), out.data());
        return out;
    }
};

// D = (1, 4) gives the factors 1 and 0.5. Step 0 sums 0.2 + 0.2 = 0.4, hence 2.5. A normalised row
// sums to 1 and Pi is all ones, so both states then weigh 1: step 1 sums 0.5 + 0.05 = 0.55 and
// step 2 sums 0.3 + 0.15 = 0.45.
TEST(ParameterisedLikelihood, WorkedExample) {
    Example e;
    const auto phiBefore = e.phi.flat(), paramBBefore = e.paramB.flat();
    EXPECT_TRUE(sameBits(e.run(), parseDoubles("2.5, 1.8181818181818181, 2.2222222222222223")));
    EXPECT_TRUE(sameBits(e.init, {1.0, 1.0}));
    EXPECT_TRUE(sameBits(e.pi.flat(), {1.0, 1.0, 1.0, 1.0}));
    EXPECT_TRUE(sameBits(e.phi.flat(), phiBefore, true));
    EXPECT_TRUE(sameBits(e.paramB.flat(), paramBBefore, true));
}

TEST(ParameterisedLikelihood, EntryValuesOfInitAndPiHaveNoEffect) {
    Example a, b;
    b.init = {kInf, 0.0};
    b.pi = Rows{{1e300, -1.0}, {kNaN, 0.0}};
    EXPECT_TRUE(sameBits(a.run(), b.run()));
    EXPECT_TRUE(sameBits(a.init, b.init));
    EXPECT_TRUE(sameBits(a.pi.flat(), b.pi.flat()));
}

TEST(ParameterisedLikelihood, NeutralFactorsGiveTheScaledLikelihood) {
    Example e;
    e.paramB = Rows{{std::log(0.5), std::log(0.5)},
                    {std::log(0.9), std::log(0.1)},
                    {std::log(0.2), std::log(0.8)},
                    {1.0, 1.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
    // This run must come first: it leaves the expanded probabilities in e.init and e.pi, which
    // CalculVrais then takes as its input.
    const auto underParamB = e.run();
    std::vector<double> scaled(3);
    CalculVrais(e.phi, e.init.data(), e.pi, 2, 3, scaled.data());
    EXPECT_TRUE(sameBits(underParamB, scaled));
}

// The factor goes with 1 / sqrt(D), so it halves, and each step's sum halves with it. Normalising
// removes the change before the next step, so it does not build up, and a power of two keeps the
// doubling exact.
TEST(ParameterisedLikelihood, FourTimesDDoublesEveryReciprocal) {
    Example base, scaled;
    scaled.paramB.row(3) = {4.0, 16.0};
    const auto a = base.run(), b = scaled.run();
    for (int t = 0; t < 3; ++t) {
        EXPECT_TRUE(sameBits(b[t], 2.0 * a[t])) << "step " << t;
    }
}

TEST(ParameterisedLikelihood, RowsBetweenTransitionsAndFactorsAreNotRead) {
    Example e;
    // Here P is 9, so D moves to row 5. Rows 3 and 4 lie between the transitions and the factors,
    // and a read of either would bring NaN or infinity into the result.
    e.paramB = Rows{{0, 0}, {0, 0}, {0, 0}, {kNaN, kNaN}, {kInf, -kInf},
                    {1, 4}, {0, 0}, {0, 0}, {0, 0}};
    EXPECT_TRUE(sameBits(e.run(), parseDoubles("2.5, 1.8181818181818181, 2.2222222222222223")));
}

TEST(ParameterisedLikelihood, FactorsThatMakeEveryReciprocalNaN) {
    struct Case {
        const char *what;
        std::vector<std::pair<int, std::vector<double>>> rows;  // 3 D, 4 Q, 5 C, 6 L
    };
    // L stays zero in these cases. Each spoils one state only, but the sum over states carries the
    // NaN into step 0 and from there into the later steps.
    const Case cases[] = {
        {"negative D", {{3, {-1.0, 4.0}}}},
        {"Q non-zero over zero D", {{3, {0.0, 4.0}}, {4, {1.0, 0.0}}}},
        {"Q and D both zero", {{3, {1.0, 0.0}}}},
        {"infinite Q", {{4, {kInf, 0.0}}}},
        {"NaN C", {{5, {0.0, kNaN}}}},
        {"infinite C", {{5, {-kInf, 0.0}}}},
        {"Q squared overflows", {{4, {1e200, 0.0}}}},
    };
    for (const auto &c : cases) {
        Example e;
        for (const auto &[row, values] : c.rows) {
            e.paramB.row(row) = values;
        }
        EXPECT_TRUE(allNaN(e.run())) << c.what;
    }
    // A finite bracket leaves the factor at exactly 1.0.
    Example finite;
    finite.paramB.row(4) = {3.0, -2.0};
    finite.paramB.row(5) = {1e300, -5.0};
    EXPECT_TRUE(sameBits(finite.run(), parseDoubles("2.5, 1.8181818181818181, 2.2222222222222223")));
}

TEST(ParameterisedLikelihood, OneStepStillExpands) {
    Example e;
    Rows phi{{0.2, 0.4}};
    // With a single row in Phi, a read of step 1 would leave the matrix.
    e.phi = phi;
    EXPECT_TRUE(sameBits(e.run(1), {2.5}));
    EXPECT_TRUE(sameBits(e.init, {1.0, 1.0}));
    EXPECT_TRUE(sameBits(e.pi.flat(), {1.0, 1.0, 1.0, 1.0}));
}

TEST(ParameterisedLikelihood, CallsThatWriteOnlyTheirVerdict) {
    // No state: +inf everywhere, nothing read or written, whatever P is.
    for (int32_t P : {0, -2, 3, 9}) {
        std::vector<double> out(3, 1.0);
        CalculVraisParamB(poisonMatrix(), nullptr, poisonMatrix(), poisonMatrix(), 0, 3, P,
                          out.data());
        EXPECT_TRUE(sameBits(out, {kInf, kInf, kInf})) << "P " << P;
    }
    // Too few rows for K = 2 (P < 4 or P < K + 1): NaN, Init and Pi untouched.
    for (int32_t P : {2, 3}) {
        Example e;
        const auto init = e.init, pi = e.pi.flat();
        std::vector<double> out(3, 1.0);
        CalculVraisParamB(e.phi, e.init.data(), e.pi, e.paramB, 2, 3, P, out.data());
        EXPECT_TRUE(allNaN(out)) << "P " << P;
        EXPECT_TRUE(sameBits(e.init, init, true));
        EXPECT_TRUE(sameBits(e.pi.flat(), pi, true));
    }
    // No step: nothing at all.
    Example e;
    std::vector<double> out(1, 1.0);
    CalculVraisParamB(e.phi, e.init.data(), e.pi, e.paramB, 2, 0, 7, out.data());
    EXPECT_TRUE(sameBits(out, {1.0}));
    EXPECT_TRUE(sameBits(e.init, {0.3, -7.0}));
}

}  // namespace
}  // namespace sarvetku_test
