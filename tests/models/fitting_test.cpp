// Baum-Welch: the log-likelihood never falls, the same seed gives the same
// bits on 1 and 8 threads, structural zeros stay zero, a state on repeated
// values stops at the floor, and simulate -> fit recovers the parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "brute_force.h"

namespace sarvetku::models::testing {
namespace {

// Runs the library's C interface from data to fitted model: simulated() draws observations from a
// known PlainModel, fit() hands them to sarvetku_fit, and the tests check what comes back in a
// Fitted. The library writes through pointers into the vectors of the model and the history, so
// fit() sizes them before the call. Tests that compare parameters with the truth first pass the
// result through inMeanOrder(). The last test needs no data and checks only the parameter count
// and the two criteria.
struct Fitted {
    PlainModel model;
    sarvetku_fit_result result{};
    std::vector<double> history;
};

// Fields not set here keep the library's defaults. LogLikelihoodNeverFalls repeats the limit of
// 300 as a literal, so the two must change together.
sarvetku_fit_options options(int32_t threads, int32_t starts = 4) {
    sarvetku_fit_options o;
    sarvetku_fit_options_default(&o);
    o.threads = threads;
    o.starts = starts;
    o.seed = 7;
    o.max_iter = 300;
    return o;
}

Fitted fit(int32_t family, int32_t K, int32_t D, const std::vector<double> &x,
           const std::vector<int32_t> &lengths, const sarvetku_fit_options &o,
           const PlainModel *start = nullptr) {
    Fitted f;
    // A given start is copied, so the caller's model is left alone, and its own family, K and D
    // are used instead of the arguments. Otherwise the vectors are zero-filled at the sizes the
    // family needs.
    f.model = start ? *start
                    : PlainModel{family, K, D, std::vector<double>(K),
                                 std::vector<double>(static_cast<std::size_t>(K) * K),
                                 std::vector<double>(sarvetku_param_count(family, K, D))};
    // Entry 0 comes before the first iteration, hence one slot more than max_iter. The NaN fill
    // lets a test see which entries were not written.
    f.history.assign(o.max_iter + 1, NAN);
    // The view points into the vectors of f.model, which must not be resized until the call has
    // returned.
    sarvetku_model view = f.model.view();
    const int status = sarvetku_fit(&view, x.data(), lengths.data(),
                                    static_cast<int32_t>(lengths.size()), &o, &f.result,
                                    f.history.data());
    // An ASSERT would not compile here, since it returns void from a function that returns a
    // value.
    EXPECT_EQ(status, SARVETKU_OK) << sarvetku_models_last_error();
    return f;
}

// Transitions are stored row by row, from state to state, and each row sums to 1. The parameters
// are the three means followed by the three standard deviations.
PlainModel truth() {
    return {SARVETKU_FAMILY_GAUSSIAN, 3, 1, {0.5, 0.3, 0.2},
            {0.95, 0.04, 0.01, 0.03, 0.9, 0.07, 0.02, 0.08, 0.9}, {-2.0, 0.0, 3.0, 0.5, 1.0, 0.7}};
}

// The model is taken by value because view() is not const.
std::vector<double> simulated(PlainModel m, const std::vector<int32_t> &lengths, uint64_t seed,
                              std::vector<int32_t> *statesOut = nullptr) {
    int64_t n = 0;
    // The sequences lie end to end: lengths {40, 1, 200, 7} make 248 rows.
    for (int32_t length : lengths) n += length;
    const int32_t columns = sarvetku_columns(m.family, m.D);
    std::vector<double> x(static_cast<std::size_t>(n) * columns);
    std::vector<int32_t> states(n);
    sarvetku_model view = m.view();
    EXPECT_EQ(sarvetku_simulate(&view, lengths.data(), static_cast<int32_t>(lengths.size()), seed,
                                states.data(), x.data()),
              SARVETKU_OK);
    if (statesOut) *statesOut = states;
    return x;
}

TEST(Fitting, LogLikelihoodNeverFalls) {
    struct Setting {
        PlainModel model;
        std::vector<int32_t> lengths;
    };
    // The settings cover one long sequence, several including a single-row one, and the other
    // families. The multivariate parameters are K * D means, then one D x D covariance per state:
    // 4 + 8 = 12 values here.
    const std::vector<Setting> settings = {
        {truth(), {500}},
        {truth(), {40, 1, 200, 7}},
        {{SARVETKU_FAMILY_POISSON, 2, 1, {0.5, 0.5}, {0.9, 0.1, 0.1, 0.9}, {1.0, 4.0}}, {300}},
        {{SARVETKU_FAMILY_CATEGORICAL, 2, 3, {0.5, 0.5}, {0.8, 0.2, 0.3, 0.7},
          {0.7, 0.2, 0.1, 0.1, 0.3, 0.6}},
         {400}},
        {{SARVETKU_FAMILY_MVGAUSSIAN, 2, 2, {0.5, 0.5}, {0.9, 0.1, 0.2, 0.8},
          {0.0, 0.0, 2.0, 1.0, 1.0, 0.3, 0.3, 1.0, 0.5, -0.2, -0.2, 0.8}},
         {300}},
    };
    for (const Setting &setting : settings) {
        SCOPED_TRACE(setting.model.family);
        std::vector<double> x = simulated(setting.model, setting.lengths, 11);
        x[5] = NAN;  // a gap
        const Fitted f = fit(setting.model.family, setting.model.K, setting.model.D, x,
                             setting.lengths, options(2));
        EXPECT_EQ(f.result.fell, 0);
        ASSERT_GE(f.result.iterations, 2);
        for (int32_t i = 1; i <= f.result.iterations; ++i) {
            // There is no tolerance, so even a drop in the last bit fails.
            EXPECT_GE(f.history[i], f.history[i - 1]) << "iteration " << i;
        }
        EXPECT_EQ(f.history[f.result.iterations], f.result.log_likelihood);
        // The history has 301 entries, so after a full 300 iterations the next index would be out
        // of range.
        if (f.result.iterations < 300) {
            EXPECT_TRUE(std::isnan(f.history[f.result.iterations + 1]));
        }
    }
}

TEST(Fitting, SameSeedGivesTheSameBitsOnOneAndEightThreads) {
    // Eight sequences of very uneven length, two of them nearly empty, make the work hard to split
    // evenly between threads.
    const std::vector<int32_t> lengths = {300, 250, 1, 420, 80, 333, 2, 150};
    const std::vector<double> x = simulated(truth(), lengths, 3);
    const Fitted one = fit(SARVETKU_FAMILY_GAUSSIAN, 3, 1, x, lengths, options(1, 6));
    const Fitted eight = fit(SARVETKU_FAMILY_GAUSSIAN, 3, 1, x, lengths, options(8, 6));
    auto same = [](const std::vector<double> &a, const std::vector<double> &b) {
        // The sizes are compared first because memcmp reads a.size() doubles from both vectors.
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 8) == 0;
    };
    EXPECT_TRUE(same(one.model.init, eight.model.init));
    EXPECT_TRUE(same(one.model.transitions, eight.model.transitions));
    EXPECT_TRUE(same(one.model.params, eight.model.params));
    EXPECT_EQ(std::memcmp(&one.result.log_likelihood, &eight.result.log_likelihood, 8), 0);
    EXPECT_EQ(one.result.best_start, eight.result.best_start);
    EXPECT_EQ(one.result.iterations, eight.result.iterations);
}

TEST(Fitting, StructuralZerosStayZero) {
    // A left-to-right chain: no way back from state 1 to state 0.
    PlainModel start{SARVETKU_FAMILY_GAUSSIAN, 2, 1, {1.0, 0.0}, {0.99, 0.01, 0.0, 1.0},
                     {0.0, 3.0, 1.0, 1.0}};
    const std::vector<int32_t> lengths = {200, 200};
    const std::vector<double> x = simulated(start, lengths, 5);
    sarvetku_fit_options o = options(2);
    // The zeros under test are in start, so the fit has to begin from its values.
    o.from_model = 1;
    const Fitted f = fit(SARVETKU_FAMILY_GAUSSIAN, 2, 1, x, lengths, o, &start);
    // Index 2 is row 1, column 0. Baum-Welch multiplies each expected move by the old transition
    // probability, so a zero stays exactly zero and needs no tolerance.
    EXPECT_EQ(f.model.transitions[2], 0.0);
    EXPECT_EQ(f.model.init[1], 0.0);
    EXPECT_GT(f.model.transitions[1], 0.0);
}

TEST(Fitting, AStateOnRepeatedValuesStopsAtTheFloor) {
    // A third of the values are exactly 0, as in a return series with
    // days of no trade: one state sits on them with the floor's variance.
    std::vector<double> x = simulated(truth(), {600}, 9);
    // Rows 0, 3, up to 597 are overwritten, 200 of 600. Without a floor, a state on identical
    // values could shrink its variance towards zero and push the likelihood up without bound.
    for (std::size_t t = 0; t < x.size(); t += 3) x[t] = 0.0;
    const Fitted f = fit(SARVETKU_FAMILY_GAUSSIAN, 3, 1, x, {600}, options(4));
    EXPECT_TRUE(std::isfinite(f.result.log_likelihood));
    for (int k = 0; k < 3; ++k) EXPECT_GT(f.model.params[3 + k], 0.0);
}

// The fitted model with its states ordered by the first mean (or rate):
// EM may find the states in any order.
PlainModel inMeanOrder(const PlainModel &m) {
    const int32_t K = m.K, D = m.D;
    std::vector<int32_t> order(K);
    for (int32_t k = 0; k < K; ++k) order[k] = k;
    // After the sort, order[a] is the old index of the state that moves to place a: means {3, -2,
    // 0} give order {1, 2, 0}.
    std::sort(order.begin(), order.end(),
              [&](int32_t a, int32_t b) { return m.params[a * D] < m.params[b * D]; });
    PlainModel sorted = m;
    // What follows the K * D means is split evenly between the states: (6 - 3) / 3 = 1 standard
    // deviation each in one dimension, (12 - 4) / 2 = 4 covariance entries for two columns, and
    // none for Poisson, where the copy loop does nothing.
    const std::size_t block = (m.params.size() - static_cast<std::size_t>(K) * D) / K;
    for (int32_t a = 0; a < K; ++a) {
        sorted.init[a] = m.init[order[a]];
        // Relabelling states moves both the rows and the columns of the transitions.
        for (int32_t b = 0; b < K; ++b) sorted.transitions[a * K + b] = m.transitions[order[a] * K + order[b]];
        for (int32_t d = 0; d < D; ++d) sorted.params[a * D + d] = m.params[order[a] * D + d];
        for (std::size_t i = 0; i < block; ++i) {
            sorted.params[K * D + a * block + i] = m.params[K * D + order[a] * block + i];
        }
    }
    return sorted;
}

TEST(Fitting, SimulateThenFitRecoversTheParameters) {
    const PlainModel m = truth();
    // The length keeps sampling error well inside the tolerances: a state with sd 1 holding a
    // third of the rows has a standard error of about 1 / sqrt(33333) = 0.0055 on its mean,
    // against 0.03 allowed.
    const std::vector<double> x = simulated(m, {100000}, 2024);
    const Fitted f = fit(SARVETKU_FAMILY_GAUSSIAN, 3, 1, x, {100000}, options(0, 3));
    ASSERT_EQ(f.result.converged, 1);
    // Only the fitted model is reordered, so the true models in this test must list their states
    // by rising first mean or rate.
    const PlainModel g = inMeanOrder(f.model);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(g.params[k], m.params[k], 0.03) << "mean " << k;
        EXPECT_NEAR(g.params[3 + k], m.params[3 + k], 0.03) << "sd " << k;
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(g.transitions[k * 3 + j], m.transitions[k * 3 + j], 0.01);
        }
    }
    // The same for counts and for two correlated columns.
    const PlainModel counts{SARVETKU_FAMILY_POISSON, 2, 1, {0.5, 0.5}, {0.97, 0.03, 0.05, 0.95},
                            {2.0, 9.0}};
    const PlainModel p = inMeanOrder(fit(SARVETKU_FAMILY_POISSON, 2, 1,
                                         simulated(counts, {100000}, 1), {100000}, options(0, 2))
                                         .model);
    EXPECT_NEAR(p.params[0], 2.0, 0.05);
    // The wider tolerance suits the larger rate, as a Poisson variance equals its rate.
    EXPECT_NEAR(p.params[1], 9.0, 0.1);
    EXPECT_NEAR(p.transitions[1], 0.03, 0.005);
    // The two covariances have opposite signs, 0.5 and -0.6, so blocks attached to the wrong state
    // would show up.
    const PlainModel pairs{SARVETKU_FAMILY_MVGAUSSIAN, 2, 2, {0.5, 0.5}, {0.95, 0.05, 0.1, 0.9},
                           {0.0, 0.0, 3.0, 1.0, 1.0, 0.5, 0.5, 1.0, 2.0, -0.6, -0.6, 0.5}};
    const PlainModel v = inMeanOrder(fit(SARVETKU_FAMILY_MVGAUSSIAN, 2, 2,
                                         simulated(pairs, {100000}, 8), {100000}, options(0, 2))
                                         .model);
    for (std::size_t i = 0; i < pairs.params.size(); ++i) {
        EXPECT_NEAR(v.params[i], pairs.params[i], 0.04) << "param " << i;
    }
}

TEST(Fitting, InformationCriteriaCountTheFreeParameters) {
    int64_t p = 0;
    double aic = 0.0, bic = 0.0;
    ASSERT_EQ(sarvetku_information_criteria(SARVETKU_FAMILY_MVGAUSSIAN, 3, 2, -100.0, 1000, &p,
                                            &aic, &bic),
              SARVETKU_OK);
    // Probabilities that sum to 1 leave one entry fixed: 3 - 1 = 2 initial and 3 * 2 = 6
    // transition values are free. Each state adds 2 means and the 3 distinct entries of a
    // symmetric 2 x 2 covariance, giving 23 in all and an AIC of 46 + 200 = 246.
    EXPECT_EQ(p, 2 + 6 + 3 * (2 + 3));
    EXPECT_EQ(aic, 2.0 * 23 + 200.0);
    EXPECT_EQ(bic, 23 * std::log(1000.0) + 200.0);
}

}  // namespace
}  // namespace sarvetku::models::testing
