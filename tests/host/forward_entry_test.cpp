/*
 * Runs Forward on small models and checks its two passes. F and InvScale come from Phi with Init
 * and Pi as passed; Init and Pi are then replaced by the exponentials of ParamB's rows 0..K, and
 * InvScaleB belongs to those new values. Because a run changes two of its inputs, tests that need
 * the old ones copy the call first. Phi, Pi and F are column-major while ParamB is stored row
 * after row, so indexes differ between them. The last test passes Forward's arrays on to Backward.
 */
#include <random>

#include "support/doubles.h"
#include "support/host_calls.h"
#include "support/random_model.h"

namespace sarvetku_test {
namespace {

TEST(ForwardEntry, WorkedExample) {
    ForwardCall call = workedForwardCall();
    const ForwardCall passed = call;
    call.run();
    EXPECT_TRUE(sameBits(call.F, parseDoubles(workedFilter())));
    EXPECT_TRUE(sameBits(call.InvScale,
                         parseDoubles("3.333333333333333, 3.658536585365854, 3.333333333333333")));
    EXPECT_TRUE(sameBits(call.InvScaleB,
                         parseDoubles("2.5, 1.8181818181818181, 2.2222222222222223")));
    // Exponentials of zero rows in ParamB, so neither Init nor Pi sums to 1 any more.
    EXPECT_TRUE(sameBits(call.Init, {1.0, 1.0}));
    EXPECT_TRUE(sameBits(call.Pi, {1.0, 1.0, 1.0, 1.0}));
    EXPECT_TRUE(sameBits(call.Phi, passed.Phi, true));
    EXPECT_TRUE(sameBits(call.ParamB, passed.ParamB, true));
    EXPECT_EQ(call.n, 3);
    EXPECT_EQ(call.K, 2);
    EXPECT_EQ(call.P, 7);
}

TEST(ForwardEntry, FAndInvScaleDependOnlyOnPhiInitAndPi) {
    ForwardCall a = workedForwardCall(), b = workedForwardCall();
    b.F.assign(6, kNaN);
    // Changing ParamB must move InvScaleB and nothing else compared here. The final check that
    // InvScaleB differs keeps the test from passing on a call that ignores ParamB.
    b.ParamB = std::vector<double>(14, 0.5);
    a.run();
    b.run();
    EXPECT_TRUE(sameBits(a.F, b.F));
    EXPECT_TRUE(sameBits(a.InvScale, b.InvScale));
    EXPECT_FALSE(sameBits(a.InvScaleB, b.InvScaleB));
}

TEST(ForwardEntry, InitAndPiComeBackAsExponentialsOfParamB) {
    std::mt19937_64 rng(11);
    // P = K + 5 leaves no gap: rows 0..3 hold the logarithms, row P - 4 = 4 is D, and rows 5..7
    // stay zero.
    const int n = 5, K = 3, P = K + 5;
    ForwardCall call{randomWeights(rng, n, K), randomDistribution(rng, K),
                     randomTransitions(rng, K), {}, std::vector<double>(n * K),
                     std::vector<double>(n), std::vector<double>(n), n, K, P};
    // Rows 0..K: the logarithms of Init and of Pi's rows; then D=1, Q=C=L=0.
    call.ParamB.assign(P * K, 0.0);
    for (int k = 0; k < K; ++k) {
        call.ParamB[k] = std::log(call.Init[k]);
        for (int j = 0; j < K; ++j) {
            // Row 1 + j of ParamB is row j of Pi. For j = 1 and k = 2, entry 2 * 3 + 2 = 8 takes
            // its value from Pi[1 + 2 * 3] = Pi[7].
            call.ParamB[(1 + j) * K + k] = std::log(call.Pi[j + k * K]);
        }
        call.ParamB[(P - 4) * K + k] = 1.0;
    }
    const ForwardCall passed = call;
    call.run();
    for (int k = 0; k < K; ++k) {
        // Against std::exp of the parameter the match is exact; against the value first passed in
        // it is only close, because log followed by exp rounds.
        EXPECT_TRUE(sameBits(call.Init[k], std::exp(passed.ParamB[k])));
        EXPECT_NEAR(call.Init[k], passed.Init[k], 4e-16);
        for (int j = 0; j < K; ++j) {
            EXPECT_TRUE(sameBits(call.Pi[j + k * K], std::exp(passed.ParamB[(1 + j) * K + k])));
            EXPECT_NEAR(call.Pi[j + k * K], passed.Pi[j + k * K], 4e-16);
        }
    }
    // Neutral factors: InvScaleB is the scaled likelihood of the Init and Pi
    // left behind; a second call (which starts from them) reproduces it.
    ForwardCall second = call;
    // Forward's first pass now starts from the Init and Pi that the previous run used in its
    // second pass.
    second.run();
    EXPECT_TRUE(sameBits(second.InvScale, call.InvScaleB));
}

TEST(ForwardEntry, OneStep) {
    ForwardCall call = workedForwardCall();
    // Arrays sized by n are cut to one step; Init, Pi and ParamB do not depend on n and stay. The
    // weighted terms are 0.1 and 0.2, so F is 1/3 and 2/3 and InvScale is 1 / 0.3.
    call.n = 1;
    call.Phi = {0.2, 0.4};
    call.F.assign(2, 0.0);
    call.InvScale.assign(1, 0.0);
    call.InvScaleB.assign(1, 0.0);
    call.run();
    EXPECT_TRUE(sameBits(call.F, parseDoubles("0.3333333333333333, 0.6666666666666666")));
    EXPECT_TRUE(sameBits(call.InvScale, parseDoubles("3.333333333333333")));
    EXPECT_TRUE(sameBits(call.InvScaleB, {2.5}));
}

// With K = 0 each step sums nothing, and the reciprocal of zero is infinity. P = 0 and P = 3 give
// the same result, so the minimum number of ParamB rows does not apply here.
TEST(ForwardEntry, NoStatesGiveInfiniteReciprocalsOnly) {
    for (int32_t P : {0, 3, 7}) {
        ForwardCall call{{}, {}, {}, std::vector<double>(1, 8.0), {}, std::vector<double>(4, 1.0),
                         std::vector<double>(4, 1.0), 4, 0, P};
        // One element each, although K = 0 needs none, gives the call an array in which a stray
        // write would show.
        call.Phi.assign(1, 8.0);
        call.Init.assign(1, 8.0);
        call.Pi.assign(1, 8.0);
        call.F.assign(1, 8.0);
        call.run();
        EXPECT_TRUE(sameBits(call.InvScale, {kInf, kInf, kInf, kInf}));
        EXPECT_TRUE(sameBits(call.InvScaleB, {kInf, kInf, kInf, kInf}));
        for (const auto *untouched : {&call.Phi, &call.Init, &call.Pi, &call.ParamB, &call.F}) {
            EXPECT_TRUE(sameBits(*untouched, {8.0}));
        }
    }
}

// Two kinds of refusal differ in what they write: bad sizes touch nothing, while a ParamB that is
// too short still has valid output sizes and fills the outputs with NaN.
TEST(ForwardEntry, RefusedCalls) {
    // n <= 0 or K < 0: nothing written.
    for (auto [n, K] : {std::pair<int32_t, int32_t>{0, 2}, {-1, 2}, {3, -1}}) {
        ForwardCall call = workedForwardCall();
        call.n = n;
        call.K = K;
        const ForwardCall passed = call;
        call.run();
        EXPECT_TRUE(sameBits(call.F, passed.F, true));
        EXPECT_TRUE(sameBits(call.InvScale, passed.InvScale, true));
        EXPECT_TRUE(sameBits(call.InvScaleB, passed.InvScaleB, true));
        EXPECT_TRUE(sameBits(call.Init, passed.Init, true));
    }
    // Too few ParamB rows: every result NaN, every input as passed.
    for (auto [K, P] : {std::pair<int32_t, int32_t>{2, 3}, {2, 2}, {4, 4}, {1, 3}}) {
        // P must be at least 4 and at least K + 1. The pair 4, 4 meets the first limit but not the
        // second, and 1, 3 the second but not the first.
        ForwardCall call = workedForwardCall();
        call.K = K;
        call.P = P;
        // These arrays are resized because K varies while n stays 3.
        call.Phi.assign(3 * K, 0.5);
        call.Init.assign(K, 0.5);
        call.Pi.assign(K * K, 0.5);
        call.F.assign(3 * K, 0.5);
        call.ParamB.assign(std::max(P, 1) * K, 0.0);
        const ForwardCall passed = call;
        call.run();
        EXPECT_TRUE(allNaN(call.F)) << K << " states, " << P << " rows";
        EXPECT_TRUE(allNaN(call.InvScale));
        EXPECT_TRUE(allNaN(call.InvScaleB));
        EXPECT_TRUE(sameBits(call.Init, passed.Init, true));
        EXPECT_TRUE(sameBits(call.Pi, passed.Pi, true));
        EXPECT_TRUE(sameBits(call.Phi, passed.Phi, true));
        EXPECT_TRUE(sameBits(call.ParamB, passed.ParamB, true));
    }
}

// As a host calls them: Forward, then Backward on the same arrays, whose Pi
// now holds exp(ParamB rows 1..K).
TEST(HostEntries, ForwardThenBackwardOnTheSameArrays) {
    ForwardCall call = workedForwardCall();
    // Give ParamB the logarithms of the transitions passed in.
    const std::vector<double> pi = call.Pi;
    for (int j = 0; j < 2; ++j) {
        for (int k = 0; k < 2; ++k) {
            // Without this, Forward would hand Backward a Pi made from the worked ParamB instead
            // of the transitions meant here.
            call.ParamB[(1 + j) * 2 + k] = std::log(pi[j + 2 * k]);
        }
    }
    call.run();
    std::vector<double> tau(6, 0.0), g(6, 0.0);
    int32_t n = call.n, K = call.K;
    // Must follow the Forward call, which produces F and leaves the Pi that is smoothed with.
    Backward(call.F.data(), call.Pi.data(), &n, &K, tau.data(), g.data());
    // Smoothing the worked filter under exp(log(Pi)), which is Pi up to the
    // rounding of exp and log.
    const auto expectedTau = parseDoubles("0.5609756097560975, 0.7926829268292682, "
                                          "0.7548780487804878, 0.4390243902439024, "
                                          "0.20731707317073167, 0.2451219512195122");
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(tau[i], expectedTau[i], 1e-15) << i;
    }
    // F still matches exactly because it was computed with Pi as passed, before the replacement.
    EXPECT_TRUE(sameBits(call.F, parseDoubles(workedFilter())));
    // Smoothing with exactly the arrays Forward left behind is what a direct
    // call of the inner steps on those values gives.
    Rows f(3, 2), piRows(2, 2), g2(3, 2), tau2(3, 2);
    VectToMat(call.F.data(), f, 2, 3);
    VectToMat(call.Pi.data(), piRows, 2, 2);
    // CalculTauN has to run first: it fills the last row of tau2, from which CalculTau works back
    // to row 0. It takes the steps before the states (3, 2), whereas the other calls here take the
    // states first (2, 3).
    CalculTauN(f, 3, 2, tau2);
    CalculTau(piRows, f, 2, 3, g2, tau2);
    std::vector<double> flatTau(6), flatG(6);
    MatToVect(tau2, flatTau.data(), 2, 3);
    MatToVect(g2, flatG.data(), 2, 3);
    // Both sides start from identical bits, so no tolerance is needed, unlike the comparison with
    // the worked values above.
    EXPECT_TRUE(sameBits(tau, flatTau));
    EXPECT_TRUE(sameBits(g, flatG));
}

}  // namespace
}  // namespace sarvetku_test
