/*
 * Pins the forward filter's arithmetic to exact bits on inputs small enough to work by hand.
 * CalculF0 fills row 0 of F from the initial weights and the first row of Phi; CalculF then fills
 * the later rows, each from the row before it, so CalculF0 has to run first unless a test supplies
 * row 0 itself. The helpers sumFPi, Normalise and NormaliseF0 are also called directly, to check
 * the intermediate sums.
 */
#include "support/doubles.h"

namespace sarvetku_test {
namespace {

TEST(Filter, TwoStateTwoStepExample) {
    std::vector<double> init = {0.5, 0.5};
    Rows phi{{0.25, 0.75}, {0.5, 0.25}};
    Rows pi{{0.5, 0.5}, {0.25, 0.75}};
    // The 9.0 fill is a marker: row 1 must still hold it after CalculF0, which may write row 0
    // only.
    Rows f(2, 2, 9.0);
    EXPECT_TRUE(sameBits(NormaliseF0(init.data(), phi, 2), 0.5));
    CalculF0(init.data(), phi, f, 2);
    EXPECT_TRUE(sameBits(f.row(0), {0.25, 0.75}));
    EXPECT_TRUE(sameBits(f.row(1), {9.0, 9.0}));
    // Column 0 of Pi weighted by row 0 of F: 0.5 * 0.25 + 0.25 * 0.75 = 0.3125.
    EXPECT_TRUE(sameBits(sumFPi(pi, f, 0, 2, 0, 0), 0.3125));
    EXPECT_TRUE(sameBits(sumFPi(pi, f, 0, 2, 1, 0), 0.6875));
    // Phi's row 1 weights the two sums above: 0.5 * 0.3125 + 0.25 * 0.6875 = 0.328125.
    EXPECT_TRUE(sameBits(Normalise(pi, phi, f, 2, 1), 0.328125));
    CalculF(pi, phi, f, 2, 2);
    EXPECT_TRUE(sameBits(f.row(1), parseDoubles("0.47619047619047616, 0.5238095238095238")));
    EXPECT_TRUE(sameBits(f.row(1), {10.0 / 21.0, 11.0 / 21.0}));
}

TEST(Filter, DividesByTheNormaliserRatherThanMultiplyingByItsReciprocal) {
    std::vector<double> init = {0.5, 0.5};
    // The products are 3 and 7 and their sum 10; 3 / 10 rounds to 0.3, but 3 * 0.1 gives
    // 0.30000000000000004.
    Rows phi{{6.0, 14.0}};
    Rows f(1, 2);
    CalculF0(init.data(), phi, f, 2);
    EXPECT_TRUE(sameBits(f.row(0), parseDoubles("0.3, 0.7")));
    // The same rounded products over a later step's normaliser.
    Rows pi{{1.0, 0.0}, {0.0, 1.0}};
    Rows f2{{0.5, 0.5}, {0.0, 0.0}};
    Rows phi2{{1.0, 1.0}, {6.0, 14.0}};
    CalculF(pi, phi2, f2, 2, 2);
    EXPECT_TRUE(sameBits(f2.row(1), parseDoubles("0.3, 0.7")));
}

TEST(Filter, SpecialRows) {
    struct Case {
        const char *what;
        std::vector<double> init, phi0, phi1;
        std::vector<double> row0, row1;
    };
    // A zero sum makes 0 / 0 NaN, while products 1 and -1 over their zero sum give the two
    // infinities, whose sum at the next step is NaN.
    const Case cases[] = {
        {"one state gives 1.0", {0.3}, {0.7}, {5.0}, {1.0}, {1.0}},
        {"all-zero step gives NaN from then on", {0.5, 0.5}, {0.0, 0.0}, {1.0, 1.0},
         {kNaN, kNaN}, {kNaN, kNaN}},
        {"cancelling products give signed infinities", {1.0, 1.0}, {1.0, -1.0}, {1.0, 1.0},
         {kInf, -kInf}, {kNaN, kNaN}},
    };
    for (const auto &c : cases) {
        std::vector<double> init = c.init;
        const int K = static_cast<int>(init.size());
        Rows phi{c.phi0, c.phi1};
        Rows pi(K, K, 1.0);
        Rows f(2, K);
        CalculF0(init.data(), phi, f, K);
        CalculF(pi, phi, f, K, 2);
        EXPECT_TRUE(sameBits(f.row(0), c.row0)) << c.what;
        EXPECT_TRUE(sameBits(f.row(1), c.row1)) << c.what;
    }
}

TEST(Filter, SmallSizesReadAndWriteNothing) {
    for (int32_t K : {0, -1}) {
        EXPECT_TRUE(sameBits(NormaliseF0(nullptr, poisonMatrix(), K), 0.0));
        EXPECT_TRUE(sameBits(Normalise(poisonMatrix(), poisonMatrix(), poisonMatrix(), K, 1), 0.0));
        CalculF0(nullptr, poisonMatrix(), poisonMatrix(), K);
        CalculF(poisonMatrix(), poisonMatrix(), poisonMatrix(), K, 3);
    }
    // Row 0 belongs to CalculF0, so with n of 1 or less CalculF has no row to fill.
    for (int32_t n : {1, 0, -4}) {
        CalculF(poisonMatrix(), poisonMatrix(), poisonMatrix(), 2, n);
    }
    EXPECT_TRUE(sameBits(sumFPi(poisonMatrix(), poisonMatrix(), 2, 2, 0, 0), 0.0));
    EXPECT_TRUE(sameBits(sumFPi(poisonMatrix(), poisonMatrix(), 3, -1, 0, 0), 0.0));
}

TEST(Filter, NormaliseReadsOnlyRowTMinusOneOfFAndRowTOfPhi) {
    Rows pi{{0.5, 0.5}, {0.25, 0.75}};
    // NaN fills every row that must stay unread, since one such term would turn the sum into NaN.
    Rows phi{{kNaN, kNaN}, {0.5, 0.25}, {kNaN, kNaN}};
    Rows f{{0.25, 0.75}, {kNaN, kNaN}, {kNaN, kNaN}};
    EXPECT_TRUE(sameBits(Normalise(pi, phi, f, 2, 1), 0.328125));
}

TEST(Filter, PartialSourceRange) {
    Rows pi{{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}, {7.0, 8.0}};
    Rows f{{kNaN, 0.5, 0.25, kNaN}};
    // Sources run from 1 up to but excluding 3, so the NaN at both ends of F stays out: 2 + 1.5 =
    // 3.5.
    EXPECT_TRUE(sameBits(sumFPi(pi, f, 1, 3, 1, 0), (0.0 + 4.0 * 0.5) + 6.0 * 0.25));
}

}  // namespace
}  // namespace sarvetku_test
