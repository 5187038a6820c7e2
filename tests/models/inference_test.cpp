// Log-likelihood, smoothed probabilities and Viterbi paths of small models
// against every path enumerated, with missing values, far-away
// observations, structural zeros and ties.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "brute_force.h"

namespace sarvetku::models::testing {
namespace {

struct Case {
    const char *name;
    PlainModel model;
    std::vector<double> x;
};

PlainModel gaussian3() {
    return {SARVETKU_FAMILY_GAUSSIAN, 3, 1, {0.2, 0.5, 0.3},
            {0.7, 0.2, 0.1, 0.1, 0.8, 0.1, 0.0, 0.3, 0.7}, {-1.0, 0.5, 2.0, 0.6, 1.0, 0.4}};
}

std::vector<Case> cases() {
    const double nan = NAN;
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
    };
}

int32_t steps(const Case &c) {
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
    std::vector<int32_t> path(n, -1);
    ASSERT_EQ(sarvetku_viterbi(&view, x.data(), &n, 1, path.data(), nullptr), SARVETKU_OK);
    EXPECT_EQ(path, std::vector<int32_t>(n, 0));
}

TEST(Inference, SequencesAreIndependentOfEachOther) {
    Case c = cases()[0];
    sarvetku_model view = c.model.view();
    const std::vector<int32_t> lengths = {3, 4};
    std::vector<double> each(2);
    double total = 0.0;
    ASSERT_EQ(sarvetku_log_likelihood(&view, c.x.data(), lengths.data(), 2, each.data(), &total),
              SARVETKU_OK);
    const std::vector<double> first(c.x.begin(), c.x.begin() + 3), second(c.x.begin() + 3, c.x.end());
    EXPECT_NEAR(each[0], bruteForce(c.model, first, 3).logLikelihood, 1e-12);
    EXPECT_NEAR(each[1], bruteForce(c.model, second, 4).logLikelihood, 1e-12);
    EXPECT_EQ(total, each[0] + each[1]);
}

}  // namespace
}  // namespace sarvetku::models::testing
