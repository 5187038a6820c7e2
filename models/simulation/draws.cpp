/*
 * Turns uniforms from a RandomStream into normal, Poisson and index draws. The functions keep no
 * state between calls; they only advance the caller's stream. Rejection makes the number of
 * uniforms per draw vary, so the order of calls determines every later value.
 */
#include "draws.h"

#include <cmath>

#include "core/log_gamma.h"

namespace sarvetku::models {

double drawNormal(RandomStream &random) {
    for (;;) {
        const double u = 2.0 * random.uniform() - 1.0;
        const double v = 2.0 * random.uniform() - 1.0;
        const double s = u * u + v * v;
        // Both uniforms at 0.5 give s = 0, which would break the logarithm and the division.
        if (s > 0.0 && s < 1.0) {
            return u * std::sqrt(-2.0 * std::log(s) / s);
        }
    }
}

double drawPoisson(RandomStream &random, double rate) {
    if (rate < 10.0) {
        const double limit = std::exp(-rate);
        double product = random.uniform();
        double count = 0.0;
        // With rate 1 the limit is about 0.368; uniforms 0.8, 0.6, 0.5 give products 0.8, 0.48,
        // 0.24, so the count is 2.
        while (product > limit) {
            product *= random.uniform();
            count += 1.0;
        }
        return count;
    }
    const double root = std::sqrt(rate);
    const double logRate = std::log(rate);
    const double b = 0.931 + 2.53 * root;
    const double a = -0.059 + 0.02483 * b;
    const double inverseAlpha = 1.1239 + 1.1328 / (b - 3.4);
    const double vr = 0.9277 - 3.6224 / (b - 2.0);
    for (;;) {
        const double u = random.uniform() - 0.5;
        const double v = random.uniform();
        const double us = 0.5 - std::fabs(u);
        // A uniform of 0 makes us 0 and k minus infinity, which the k < 0 test rejects.
        const double k = std::floor((2.0 * a / us + b) * u + rate + 0.43);
        if (us >= 0.07 && v <= vr) {
            return k;
        }
        if (k < 0.0 || (us < 0.013 && v > us)) {
            continue;
        }
        // The right side is the Poisson log-probability of k; logs avoid overflowing factorials.
        if (std::log(v) + std::log(inverseAlpha) - std::log(a / (us * us) + b) <=
            -rate + k * logRate - logGamma(k + 1.0)) {
            return k;
        }
    }
}

int32_t drawIndex(RandomStream &random, const double *weights, int32_t count) {
    const double u = random.uniform();
    double sum = +0.0;
    int32_t lastPositive = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (weights[i] > 0.0) {
            lastPositive = i;
        }
        sum += weights[i];
        // Strict comparison skips zero weights: for 0.2, 0, 0.8 and u = 0.2 the result is 2.
        if (u < sum) {
            return i;
        }
    }
    return lastPositive;
}

}  // namespace sarvetku::models
