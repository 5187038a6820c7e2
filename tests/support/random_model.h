// Seeded random stochastic models: rows of Pi, Init and F that sum to 1.
#ifndef SARVETKU_TESTS_SUPPORT_RANDOM_MODEL_H
#define SARVETKU_TESTS_SUPPORT_RANDOM_MODEL_H

#include <random>
#include <vector>

namespace sarvetku_test {

// A probability vector of length k with strictly positive entries.
inline std::vector<double> randomDistribution(std::mt19937_64 &rng, int k) {
    std::uniform_real_distribution<double> uniform(0.05, 1.0);
    std::vector<double> p(k);
    double total = 0.0;
    for (auto &x : p) {
        x = uniform(rng);
        total += x;
    }
    for (auto &x : p) {
        x /= total;
    }
    return p;
}

// Column-major n x k of positive emission weights.
inline std::vector<double> randomWeights(std::mt19937_64 &rng, int n, int k) {
    std::uniform_real_distribution<double> uniform(0.01, 2.0);
    std::vector<double> phi(static_cast<std::size_t>(n) * k);
    for (auto &x : phi) {
        x = uniform(rng);
    }
    return phi;
}

// Column-major k x k transition matrix whose rows sum to 1.
inline std::vector<double> randomTransitions(std::mt19937_64 &rng, int k) {
    std::vector<double> pi(static_cast<std::size_t>(k) * k);
    for (int i = 0; i < k; ++i) {
        auto row = randomDistribution(rng, k);
        for (int j = 0; j < k; ++j) {
            pi[i + static_cast<std::size_t>(j) * k] = row[j];
        }
    }
    return pi;
}

}  // namespace sarvetku_test

#endif
