// The batch entries: the bits of sarvetku_posteriors and sarvetku_viterbi
// for any thread budget, and their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "brute_force.h"
#include "sarvetku_models_batch.h"

namespace sarvetku::models::testing {
namespace {

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(BatchInterface, SmoothBatchGivesTheBitsOfPosteriorsAndViterbiOnAnyThreads) {
    PlainModel m{SARVETKU_FAMILY_GAUSSIAN, 2, 1, {0.6, 0.4}, {0.9, 0.1, 0.3, 0.7}, {0.0, 3.0, 1.0, 1.5}};
    std::vector<double> x;
    for (int t = 0; t < 300; ++t) x.push_back(std::sin(0.37 * t) * 3.0 + (t % 7 == 0 ? NAN : 0.0));
    const std::vector<int32_t> lengths = {1, 120, 79, 100};
    const sarvetku_model model = m.view();
    std::vector<double> posterior(600), loglik(4), logprob(4);
    std::vector<int32_t> path(300);
    ASSERT_EQ(sarvetku_posteriors(&model, x.data(), lengths.data(), 4, posterior.data(),
                                  loglik.data()), SARVETKU_OK);
    ASSERT_EQ(sarvetku_viterbi(&model, x.data(), lengths.data(), 4, path.data(), logprob.data()),
              SARVETKU_OK);
    for (int32_t threads : {1, 3, 0}) {
        std::vector<double> p(600, -1.0), l(4), lp(4);
        std::vector<int32_t> q(300, -1);
        ASSERT_EQ(sarvetku_smooth_batch(&model, x.data(), lengths.data(), 4, threads, p.data(),
                                        l.data(), q.data(), lp.data()), SARVETKU_OK);
        EXPECT_TRUE(sameBits(p, posterior) && sameBits(l, loglik) && sameBits(lp, logprob));
        EXPECT_EQ(q, path);
    }
    // Any output may be left out.
    std::vector<double> l(4);
    ASSERT_EQ(sarvetku_smooth_batch(&model, x.data(), lengths.data(), 4, 2, nullptr, l.data(),
                                    nullptr, nullptr), SARVETKU_OK);
    EXPECT_TRUE(sameBits(l, loglik));
}

TEST(BatchInterface, SmoothBatchRefusesBadArgumentsAndWritesNothing) {
    PlainModel m{SARVETKU_FAMILY_GAUSSIAN, 2, 1, {0.6, 0.4}, {0.9, 0.1, 0.3, 0.7}, {0.0, 3.0, 1.0, 1.5}};
    const sarvetku_model model = m.view();
    const std::vector<double> x = {0.0, 1.0, INFINITY};
    const int32_t lengths[] = {3};
    std::vector<double> posterior(6, 7.0);
    EXPECT_EQ(sarvetku_smooth_batch(&model, x.data(), lengths, 1, -1, posterior.data(), nullptr,
                                    nullptr, nullptr), SARVETKU_E_ARGUMENT);
    EXPECT_NE(std::string(sarvetku_models_last_error()).find("threads"), std::string::npos);
    EXPECT_EQ(sarvetku_smooth_batch(&model, x.data(), lengths, 1, 1, posterior.data(), nullptr,
                                    nullptr, nullptr), SARVETKU_E_DATA);
    EXPECT_NE(std::string(sarvetku_models_last_error()).find("step 2"), std::string::npos);
    EXPECT_EQ(posterior, std::vector<double>(6, 7.0));
}

}  // namespace
}  // namespace sarvetku::models::testing
