/*
 * Runs Backward on small column-major arrays, where step t and state k sit at t + k * n, and
 * checks what it writes and what it must leave alone. Backward reads the filtered rows F and the
 * transitions Pi; the last row of Tau is a copy of F's, and row t of G, for t of at least 1, holds
 * the prediction from row t - 1 of F. The cases go from exact results through one and two steps
 * and refused sizes to random models checked by their row sums.
 */
#include <random>

#include "support/doubles.h"
#include "support/host_calls.h"
#include "support/random_model.h"

namespace sarvetku_test {
namespace {

TEST(BackwardEntry, WorkedExample) {
    BackwardCall call = workedBackwardCall();
    const BackwardCall passed = call;
    call.run();
    EXPECT_TRUE(sameBits(call.Tau, parseDoubles("0.5609756097560975, 0.7926829268292682, "
                                                "0.7548780487804878, 0.4390243902439024, "
                                                "0.20731707317073167, 0.2451219512195122")));
    EXPECT_TRUE(sameBits(call.G, parseDoubles("0, 0.43333333333333335, 0.7548780487804879, 0, "
                                              "0.5666666666666667, 0.24512195121951225")));
    EXPECT_TRUE(sameBits(call.F, passed.F, true));
    EXPECT_TRUE(sameBits(call.Pi, passed.Pi, true));
    EXPECT_EQ(call.n, 3);
    EXPECT_EQ(call.K, 2);
}

// NaN and infinity survive additions, so a result that accumulated onto old content would differ
// between the two runs.
TEST(BackwardEntry, OutputsDoNotDependOnTheirContentOnEntry) {
    BackwardCall a = workedBackwardCall(), b = workedBackwardCall();
    b.Tau.assign(6, kNaN);
    b.G.assign(6, -kInf);
    a.run();
    b.run();
    EXPECT_TRUE(sameBits(a.Tau, b.Tau));
    EXPECT_TRUE(sameBits(a.G, b.G));
}

// With n = 1 there is no later step to smooth from. The negative zero in F must keep its sign in
// Tau, and the NaN placed in G must keep its payload, which is why both compare exactly.
TEST(BackwardEntry, OneStepCopiesFAndLeavesG) {
    BackwardCall call{{0.25, -0.0}, {0.5, 0.5, 0.5, 0.5}, {7, 7}, {fromBits(0x7ff8000000000123ULL), 3.0}, 1, 2};
    const auto G = call.G;
    call.run();
    EXPECT_TRUE(sameBits(call.Tau, {0.25, -0.0}, true));
    EXPECT_TRUE(sameBits(call.G, G, true));
}

TEST(BackwardEntry, TwoStepsClearGRowZero) {
    // Column-major n = 2, K = 2: F rows (0.5, 0.5) and (0.25, 0.75).
    BackwardCall call{{0.5, 0.25, 0.5, 0.75}, {0.75, 0.5, 0.25, 0.5}, std::vector<double>(4, 9.0),
                      std::vector<double>(4, 9.0), 2, 2};
    // G row 1 is 0.5 * 0.75 + 0.5 * 0.5 = 0.625 and 0.5 * 0.25 + 0.5 * 0.5 = 0.375. Tau row 0
    // starts with 0.5 * (0.75 * 0.25 / 0.625 + 0.25 * 0.75 / 0.375) = 0.4.
    call.run();
    EXPECT_TRUE(sameBits(call.G, parseDoubles("0, 0.625, 0, 0.375")));
    EXPECT_TRUE(sameBits(call.Tau, parseDoubles("0.4, 0.25, 0.6, 0.75")));
}

TEST(BackwardEntry, CallsOutsideTheContractWriteNothing) {
    const std::pair<int32_t, int32_t> sizes[] = {{4, 0}, {0, 2}, {-1, 2}, {4, -1}};
    for (auto [n, K] : sizes) {
        // Eight values cover 4 x 2, the largest sizes used here, so a stray write lands inside the
        // array and shows.
        std::vector<double> sentinel(8, 3.5);
        BackwardCall call{sentinel, sentinel, sentinel, sentinel, n, K};
        call.run();
        EXPECT_TRUE(sameBits(call.Tau, sentinel, true)) << n << " x " << K;
        EXPECT_TRUE(sameBits(call.G, sentinel, true)) << n << " x " << K;
        EXPECT_EQ(call.n, n);
        EXPECT_EQ(call.K, K);
    }
}

TEST(BackwardEntry, RandomStochasticRowsSumToOne) {
    // The fixed seed makes a failing model come back on the next run.
    std::mt19937_64 rng(2026);
    for (int K : {1, 2, 3, 5, 8}) {
        for (int n : {2, 3, 17}) {
            BackwardCall call{{}, randomTransitions(rng, K), std::vector<double>(n * K, 0.0),
                              std::vector<double>(n * K, 0.0), n, K};
            for (int t = 0; t < n; ++t) {
                const auto row = randomDistribution(rng, K);
                call.F.resize(n * K);
                for (int k = 0; k < K; ++k) call.F[t + k * n] = row[k];
            }
            call.run();
            // The allowance grows with K because each sum adds K rounded terms; for K = 8 it is
            // about 7.1e-15.
            const double tolerance = 4.0 * K * std::numeric_limits<double>::epsilon();
            for (int t = 0; t < n; ++t) {
                double tau = 0.0, g = 0.0;
                for (int k = 0; k < K; ++k) {
                    tau += call.Tau[t + k * n];
                    g += call.G[t + k * n];
                }
                EXPECT_NEAR(tau, 1.0, tolerance) << "Tau row " << t << " K " << K;
                // Row 0 of G has no earlier step to predict from and is zero, so it does not sum
                // to 1.
                if (t >= 1) {
                    EXPECT_NEAR(g, 1.0, tolerance) << "G row " << t << " K " << K;
                }
            }
            for (int k = 0; k < K; ++k) {
                EXPECT_EQ(bitsOf(call.Tau[n - 1 + k * n]), bitsOf(call.F[n - 1 + k * n]));
            }
            // Repeating the call on the arrays it left shows that no state carries over from one
            // call to the next.
            BackwardCall again = call;
            again.Tau.assign(n * K, 0.0);
            again.G.assign(n * K, 0.0);
            again.run();
            EXPECT_TRUE(sameBits(again.Tau, call.Tau));
            EXPECT_TRUE(sameBits(again.G, call.G));
        }
    }
}

}  // namespace
}  // namespace sarvetku_test
