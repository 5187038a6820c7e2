/*
 * Finds the most probable state path of each sequence in log space, where long products of
 * probabilities become sums that do not underflow. A pass forward keeps each state's best score
 * and the predecessor it came from; a pass back through those predecessors writes the path.
 * Sequences run in parallel, sharing the prepared values and writing their own slots of the
 * outputs, and a failed sequence is reported once the loop is over.
 */
#include "viterbi.h"

#include <cmath>
#include <string>

#include "core/models_error.h"
#include "core/thread_pool.h"
#include "families/family.h"

namespace sarvetku::models {

double viterbiSequence(const HmmModel &model, const std::vector<double> &prepared,
                       const Observations &data, std::size_t s, int32_t *path) {
    const Family &family = familyOf(model.family);
    const int32_t K = model.K;
    const int32_t n = data.lengths[s];
    const int64_t first = data.offsets[s];
    std::vector<double> logPi(static_cast<std::size_t>(K) * K);
    // log(0) is -inf, so an impossible move loses to any possible one without a test of its own.
    for (std::size_t i = 0; i < logPi.size(); ++i) logPi[i] = std::log(model.transitions[i]);
    std::vector<double> delta(K), next(K), logDensity(K, 0.0);
    std::vector<int32_t> from(static_cast<std::size_t>(n) * K, 0);

    auto densities = [&](int32_t t) {
        if (data.missing(first + t)) {
            std::fill(logDensity.begin(), logDensity.end(), 0.0);
        } else {
            family.logDensities(model, prepared, data.row(first + t), logDensity.data());
        }
    };
    densities(0);
    for (int32_t k = 0; k < K; ++k) delta[k] = std::log(model.init[k]) + logDensity[k];
    for (int32_t t = 1; t < n; ++t) {
        densities(t);
        for (int32_t j = 0; j < K; ++j) {
            double best = delta[0] + logPi[j];
            int32_t argBest = 0;
            for (int32_t i = 1; i < K; ++i) {
                const double candidate = delta[i] + logPi[i * K + j];
                // Strict, so equal scores keep the lower state index, as in the choice of the last
                // state below.
                if (candidate > best) {
                    best = candidate;
                    argBest = i;
                }
            }
            next[j] = best + logDensity[j];
            from[static_cast<std::size_t>(t) * K + j] = argBest;
        }
        delta.swap(next);
    }
    int32_t state = 0;
    for (int32_t k = 1; k < K; ++k) {
        if (delta[k] > delta[state]) state = k;
    }
    const double logProbability = delta[state];
    // Written as a negation so that NaN is refused along with -inf.
    if (!(logProbability > -INFINITY)) {
        throw ModelsError(SARVETKU_E_IMPOSSIBLE, "sequence " + std::to_string(s) +
                                                     ": every state path has probability 0");
    }
    // Row 0 of from keeps its initial zeros, so the lookup at t = 0 reads a valid cell and its
    // result is not used.
    for (int32_t t = n - 1; t >= 0; --t) {
        path[first + t] = state;
        state = from[static_cast<std::size_t>(t) * K + state];
    }
    return logProbability;
}

void viterbiAll(const HmmModel &model, const Observations &data, std::vector<int32_t> &states,
                std::vector<double> &logProbability) {
    const std::vector<double> prepared = familyOf(model.family).prepare(model);
    states.assign(static_cast<std::size_t>(data.n), 0);
    logProbability.assign(data.lengths.size(), 0.0);
    // One message per sequence: threads never share a slot, and the lowest failing sequence is the
    // one thrown, whatever order they finish in.
    std::vector<std::string> errors(data.lengths.size());
    parallelFor(data.lengths.size(), [&](std::size_t s, std::size_t) {
        try {
            logProbability[s] = viterbiSequence(model, prepared, data, s, states.data());
        } catch (const ModelsError &error) {
            errors[s] = error.what();
        }
    });
    for (const std::string &error : errors) {
        if (!error.empty()) throw ModelsError(SARVETKU_E_IMPOSSIBLE, error);
    }
}

}  // namespace sarvetku::models
