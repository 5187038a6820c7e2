// Log-likelihood, smoothed probabilities and Viterbi paths of small models
// against every path enumerated, with missing values, far-away
// observations, structural zeros and ties.
#include <gtest/gtest.h>

#include <math.h>  // signgam

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "brute_force.h"
#include "sarvetku.h"

namespace sarvetku::models::testing {
namespace {

// Builds small models as PlainModel values, passes their view() to the C interface and compares
// what comes back with a reference worked out in the test. cases() feeds the first tests, where
// steps() turns the flat data into a length and bruteForce() supplies the likelihood, the smoothed
// probabilities and the best path. The rescaled-weight tests are stricter and compare bit
// patterns, either by running Forward on the weights or by evaluating the densities with the same
// order of operations. Step-by-state arrays lie step after step, except those exchanged with
// Forward, which lie column by column.
struct Case {
    const char *name;
    PlainModel model;
    std::vector<double> x;
};

// The parameters hold the three means and then the three standard deviations, so state 2 has mean
// 2.0 and sd 0.4. Transitions lie row after row by the state being left: the 0.0 opens row 2,
// which makes a move from state 2 to state 0 impossible.
PlainModel gaussian3() {
    return {SARVETKU_FAMILY_GAUSSIAN, 3, 1, {0.2, 0.5, 0.3},
            {0.7, 0.2, 0.1, 0.1, 0.8, 0.1, 0.0, 0.3, 0.7}, {-1.0, 0.5, 2.0, 0.6, 1.0, 0.4}};
}

// K states, more than the layer's loops with a fixed number of states
// (9) or than its blocks of rows hold in full (20): means from -2 on, 0.5
// apart, staying put with probability 0.6.
PlainModel gaussianStates(int32_t K) {
    PlainModel m{SARVETKU_FAMILY_GAUSSIAN, K, 1, std::vector<double>(K, 1.0 / K),
                 std::vector<double>(static_cast<std::size_t>(K) * K), std::vector<double>(2 * K)};
    for (int32_t i = 0; i < K; ++i) {
        // The 0.4 left after staying put is shared by the other K - 1 states, 0.05 each for K = 9,
        // so a row sums to 1. That needs K of at least 2.
        for (int32_t j = 0; j < K; ++j) m.transitions[i * K + j] = i == j ? 0.6 : 0.4 / (K - 1);
        m.params[i] = 0.5 * i - 2.0;
        m.params[K + i] = 0.4 + 0.1 * i;
    }
    return m;
}

std::vector<Case> cases() {
    const double nan = NAN;
    // The reference walks through K to the power of the step count paths, so new cases must stay
    // short: nine states over four steps already make 6561.
    return {
        {"gaussian", gaussian3(), {0.1, -1.2, 2.5, 1.9, 0.4, -0.3, 2.2}},
        {"gaussian with gaps", gaussian3(), {nan, -1.2, nan, nan, 0.4, 2.0}},
        // 60 sd from every state: Phi underflows to 0 without the rescaling.
        {"gaussian far away", gaussian3(), {0.3, 60.0, -50.0, 1.0}},
        {"poisson", {SARVETKU_FAMILY_POISSON, 2, 1, {0.5, 0.5}, {0.9, 0.1, 0.2, 0.8}, {1.5, 6.0}},
         {0, 3, 7, 8, 2, 1, 0}},
        {"categorical with zeros",
         {SARVETKU_FAMILY_CATEGORICAL, 2, 3, {1.0, 0.0}, {0.6, 0.4, 0.0, 1.0},
          {0.5, 0.5, 0.0, 0.1, 0.2, 0.7}},
         {0, 1, 2, 2, nan, 1}},
        {"diagonal gaussian",
         {SARVETKU_FAMILY_MVGAUSSIAN_DIAG, 2, 2, {0.3, 0.7}, {0.8, 0.2, 0.4, 0.6},
          {0.0, 0.0, 2.0, 1.0, 1.0, 0.5, 0.3, 2.0}},
         {0.1, 0.2, 1.9, 1.1, nan, 0.0, -0.4, 0.3, 2.2, 0.8}},
        {"gaussian, nine states", gaussianStates(9), {0.1, -1.2, nan, 1.9}},
    };
}

int32_t steps(const Case &c) {
    // D counts columns for the diagonal Gaussian, but symbols for the categorical family, whose
    // observation is still one value. Ten values with D = 2 are thus five steps, while six symbols
    // with D = 3 are six steps. Another family with several columns would have to be added here.
    const int32_t columns = c.model.family == SARVETKU_FAMILY_MVGAUSSIAN_DIAG ? c.model.D : 1;
    return static_cast<int32_t>(c.x.size()) / columns;
}

TEST(Inference, LogLikelihoodAndSmoothedProbabilitiesEqualEveryPathSummed) {
    for (Case c : cases()) {
        SCOPED_TRACE(c.name);
        const int32_t n = steps(c);
        const BruteForce reference = bruteForce(c.model, c.x, n);
        sarvetku_model view = c.model.view();
        double total = 0.0;
        ASSERT_EQ(sarvetku_log_likelihood(&view, c.x.data(), &n, 1, nullptr, &total), SARVETKU_OK)
            << sarvetku_models_last_error();
        // The tolerance is relative because the far-away case has a log-likelihood in the
        // thousands: 60.0 alone costs about 1770 under its likeliest state, with z = 59.5. The
        // probabilities below lie between 0 and 1 and get an absolute bound.
        EXPECT_NEAR(total, reference.logLikelihood, 1e-12 * std::fabs(reference.logLikelihood));
        std::vector<double> smoothed(static_cast<std::size_t>(n) * c.model.K);
        ASSERT_EQ(sarvetku_posteriors(&view, c.x.data(), &n, 1, smoothed.data(), nullptr),
                  SARVETKU_OK);
        for (std::size_t i = 0; i < smoothed.size(); ++i) {
            EXPECT_NEAR(smoothed[i], reference.smoothed[i], 1e-12) << "cell " << i;
        }
    }
}

TEST(Inference, ViterbiEqualsTheBestOfEveryPath) {
    for (Case c : cases()) {
        SCOPED_TRACE(c.name);
        const int32_t n = steps(c);
        const BruteForce reference = bruteForce(c.model, c.x, n);
        sarvetku_model view = c.model.view();
        std::vector<int32_t> path(n);
        double logProbability = 0.0;
        ASSERT_EQ(sarvetku_viterbi(&view, c.x.data(), &n, 1, path.data(), &logProbability),
                  SARVETKU_OK);
        // The path must match exactly, so a case whose best path is tied would also depend on both
        // sides breaking the tie alike.
        EXPECT_EQ(path, reference.bestPath);
        EXPECT_NEAR(logProbability, reference.bestLogProbability,
                    1e-12 * std::fabs(reference.bestLogProbability));
    }
}

TEST(Inference, ViterbiTiesGoToTheLowerState) {
    // Two identical states: every path is equally probable.
    PlainModel m{SARVETKU_FAMILY_GAUSSIAN, 2, 1, {0.5, 0.5}, {0.5, 0.5, 0.5, 0.5},
                 {0.0, 0.0, 1.0, 1.0}};
    sarvetku_model view = m.view();
    const std::vector<double> x = {0.3, -0.2, 1.0, 0.0};
    const int32_t n = 4;
    // Filled with -1, which is no state, so an entry left unwritten cannot pass for state 0.
    std::vector<int32_t> path(n, -1);
    ASSERT_EQ(sarvetku_viterbi(&view, x.data(), &n, 1, path.data(), nullptr), SARVETKU_OK);
    EXPECT_EQ(path, std::vector<int32_t>(n, 0));
}

TEST(Inference, SequencesAreIndependentOfEachOther) {
    Case c = cases()[0];
    sarvetku_model view = c.model.view();
    // The seven observations split as 3 and 4. The second sequence starts again from init, with no
    // transition from observation 2 to observation 3, which is why each part is compared with its
    // own enumeration.
    const std::vector<int32_t> lengths = {3, 4};
    std::vector<double> each(2);
    double total = 0.0;
    ASSERT_EQ(sarvetku_log_likelihood(&view, c.x.data(), lengths.data(), 2, each.data(), &total),
              SARVETKU_OK);
    const std::vector<double> first(c.x.begin(), c.x.begin() + 3), second(c.x.begin() + 3, c.x.end());
    EXPECT_NEAR(each[0], bruteForce(c.model, first, 3).logLikelihood, 1e-12);
    EXPECT_NEAR(each[1], bruteForce(c.model, second, 4).logLikelihood, 1e-12);
    // Exact equality: the total has to be the plain sum of the two reported values.
    EXPECT_EQ(total, each[0] + each[1]);
}

// Comparing bit patterns tells +0.0 from -0.0, which == does not, and memcpy reads them without
// breaking the aliasing rules.
uint64_t bits(double value) {
    uint64_t b = 0;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

// A host that runs Forward itself on the layer's weights (as the tool's
// smooth does) gets the layer's log-likelihood to the bit: the sum over
// ascending t, from +0.0, of (largest[t] - log InvScale[t]).
TEST(Inference, RescaledWeightsGiveTheLayersLogLikelihoodThroughForward) {
    for (Case c : cases()) {
        SCOPED_TRACE(c.name);
        int32_t n = steps(c);
        int32_t K = c.model.K;
        sarvetku_model view = c.model.view();
        std::vector<double> weights(static_cast<std::size_t>(n) * K), largest(n);
        signgam = 12345;  // lgamma's global, a data race between threads
        ASSERT_EQ(sarvetku_rescaled_weights(&view, c.x.data(), n, weights.data(), largest.data()),
                  SARVETKU_OK)
            << sarvetku_models_last_error();
        // lgamma stores the sign of gamma here, 1 or -1, so 12345 survives only if the weights,
        // the Poisson ones included, were computed without writing it.
        EXPECT_EQ(signgam, 12345);
        std::vector<double> phi(weights.size()), pi(static_cast<std::size_t>(K) * K);
        // K + 5 rows of K values: row 0 holds log init, rows 1 to K the log transitions by the
        // state left, and four more rows follow. For K = 2 the row set to 1.0 below is row 3 of 0
        // to 6. A zero probability becomes -inf.
        std::vector<double> paramB(static_cast<std::size_t>(K + 5) * K, 0.0);
        for (int32_t t = 0; t < n; ++t) {
            double top = 0.0;
            for (int32_t k = 0; k < K; ++k) {
                // Transposes from step after step to state after state. With n = 7 and K = 2, step
                // 3 of state 1 moves from weights[7] to phi[10].
                phi[t + static_cast<std::size_t>(k) * n] = weights[t * K + k];
                top = std::max(top, weights[t * K + k]);
            }
            EXPECT_EQ(top, 1.0) << "step " << t;  // the largest weight of a step is 1
        }
        for (int32_t k = 0; k < K; ++k) {
            paramB[k] = std::log(c.model.init[k]);
            for (int32_t j = 0; j < K; ++j) {
                pi[j + k * K] = c.model.transitions[j * K + k];
                paramB[(j + 1) * K + k] = std::log(c.model.transitions[j * K + k]);
            }
            paramB[(K + 1) * K + k] = 1.0;  // D = 1, Q = C = L = 0
        }
        // Forward gets a copy of init, so whatever it does to its argument cannot change the model
        // that the log-likelihood call below reads.
        std::vector<double> init = c.model.init, f(phi.size()), invScale(n), invScaleB(n);
        int32_t P = K + 5;
        Forward(phi.data(), init.data(), pi.data(), paramB.data(), &n, &K, &P, f.data(),
                invScale.data(), invScaleB.data());
        double logLikelihood = +0.0;
        // Adding largest[t] puts back the factor that rescaling took out of step t. Floating-point
        // addition is not associative, so another order or grouping could change the last bits and
        // fail the comparison.
        for (int32_t t = 0; t < n; ++t) logLikelihood += largest[t] - std::log(invScale[t]);
        double total = 0.0;
        ASSERT_EQ(sarvetku_log_likelihood(&view, c.x.data(), &n, 1, nullptr, &total), SARVETKU_OK);
        EXPECT_EQ(bits(logLikelihood), bits(total));
    }
}

// The weights over several blocks of rows (with gaps and an outlier at and
// around their edges): exp(ld - largest) with each family's log-density as
// its documentation writes it, and 1 at the largest; the same bits.
TEST(Inference, RescaledWeightsAreTheDocumentedFormulaOnLongSequences) {
    const double halfLogTwoPi = 0.91893853320467274178032973640562;
    const int32_t n = 700;
    PlainModel poisson{SARVETKU_FAMILY_POISSON, 3, 1, {0.3, 0.3, 0.4},
                       {0.8, 0.1, 0.1, 0.1, 0.8, 0.1, 0.1, 0.1, 0.8}, {0.5, 4.0, 11.0}};
    PlainModel symbols{SARVETKU_FAMILY_CATEGORICAL, 2, 3, {0.5, 0.5}, {0.9, 0.1, 0.2, 0.8},
                       {0.5, 0.25, 0.25, 0.1, 0.3, 0.6}};
    for (const PlainModel &model :
         {gaussian3(), gaussianStates(9), gaussianStates(20), poisson, symbols}) {
        SCOPED_TRACE("family " + std::to_string(model.family) + ", K = " +
                     std::to_string(model.K));
        const int32_t K = model.K;
        std::vector<double> x(n);
        for (int32_t t = 0; t < n; ++t) {
            const double wave = std::sin(0.05 * t) + 1.0;  // 0 to 2
            // Gaussian values run from about -1.7 to 2.36. The others become whole numbers, and
            // 1.499 rather than 1.5 keeps the top in range: with K = 2 the peak is 2.998, floored
            // to symbol 2, where 1.5 could reach 3, which is no code when D = 3.
            x[t] = model.family == SARVETKU_FAMILY_GAUSSIAN ? 2.0 * wave - 1.7 + 0.01 * (t % 7)
                                                            : std::floor(wave * 1.499 * (K - 1));
        }
        for (int32_t t : {0, 255, 256, 511, 699}) x[t] = NAN;
        if (model.family == SARVETKU_FAMILY_GAUSSIAN) x[257] = 90.0;  // far from every state
        // The brackets and the order of operations matter, since the results are compared bit for
        // bit; an algebraically equal rewrite may round differently.
        const auto logDensity = [&](double v, int32_t k) {
            const double *p = model.params.data();
            if (model.family == SARVETKU_FAMILY_POISSON) {
                return (v * std::log(p[k]) - p[k]) - std::lgamma(v + 1.0);
            }
            if (model.family == SARVETKU_FAMILY_CATEGORICAL) {
                // One row of D probabilities per state: symbol 2 under state 1 is p[1 * 3 + 2] =
                // 0.6.
                return std::log(p[k * model.D + static_cast<int32_t>(v)]);
            }
            const double z = (v - p[k]) / p[K + k];
            return (-0.5 * (z * z) - std::log(p[K + k])) - halfLogTwoPi;
        };
        // These defaults are the answer for a missing step, which the loop skips: weight 1 for
        // each state and a largest log-density of 0, so the step favours no state.
        std::vector<double> expected(static_cast<std::size_t>(n) * K, 1.0), top(n, 0.0);
        for (int32_t t = 0; t < n; ++t) {
            if (std::isnan(x[t])) continue;
            top[t] = logDensity(x[t], 0);
            for (int32_t k = 1; k < K; ++k) top[t] = std::max(top[t], logDensity(x[t], k));
            for (int32_t k = 0; k < K; ++k) {
                const double ld = logDensity(x[t], k);
                // At the outlier 90.0, gaussian3's state 1 wins through its wider sd, with a
                // log-density near -4006. The next best is thousands lower, so the other weights
                // underflow to 0 while the largest stays exactly 1.
                expected[t * K + k] = ld == top[t] ? 1.0 : std::exp(ld - top[t]);
            }
        }
        // Elements of the braced list are const, so the view is taken from a copy, which has to
        // outlive it.
        PlainModel copy = model;
        sarvetku_model view = copy.view();
        std::vector<double> weights(expected.size()), largest(n);
        ASSERT_EQ(sarvetku_rescaled_weights(&view, x.data(), n, weights.data(), largest.data()),
                  SARVETKU_OK)
            << sarvetku_models_last_error();
        EXPECT_EQ(std::memcmp(weights.data(), expected.data(), weights.size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(largest.data(), top.data(), top.size() * sizeof(double)), 0);
    }
}

// A step that no state can emit, in a later block of rows, is the one named.
TEST(Inference, AnImpossibleStepIsNamedWhereverItIs) {
    PlainModel symbols{SARVETKU_FAMILY_CATEGORICAL, 2, 3, {0.5, 0.5}, {0.9, 0.1, 0.2, 0.8},
                       {0.5, 0.5, 0.0, 0.4, 0.6, 0.0}};
    sarvetku_model view = symbols.view();
    std::vector<double> x(600, 1.0), weights(1200), largest(600);
    x[300] = 2.0;  // probability 0 under both states
    // A second impossible step, so that the message has to name the earlier one.
    x[450] = 2.0;
    const int32_t n = 600;
    EXPECT_EQ(sarvetku_rescaled_weights(&view, x.data(), n, weights.data(), largest.data()),
              SARVETKU_E_IMPOSSIBLE);
    // The colon ends the number, so a longer one starting with 300 does not match.
    EXPECT_NE(std::string(sarvetku_models_last_error()).find("step 300:"), std::string::npos)
        << sarvetku_models_last_error();
}

TEST(Inference, RescaledWeightsCheckTheEmissionOnly) {
    PlainModel model = gaussian3();
    model.init = {0.5, 0.5, 0.5};  // not a distribution: not read here
    sarvetku_model view = model.view();
    // Zero steps with null arrays are accepted here, although the model is still checked, as the
    // refusal below shows.
    EXPECT_EQ(sarvetku_rescaled_weights(&view, nullptr, 0, nullptr, nullptr), SARVETKU_OK);
    model.params[4] = -1.0;  // sd of state 1
    view = model.view();
    EXPECT_EQ(sarvetku_rescaled_weights(&view, nullptr, 0, nullptr, nullptr), SARVETKU_E_MODEL);
    EXPECT_NE(std::string(sarvetku_models_last_error()).find("sd[1]"), std::string::npos);
}

}  // namespace
}  // namespace sarvetku::models::testing
