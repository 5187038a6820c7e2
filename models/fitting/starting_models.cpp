/*
 * Builds one starting model from a seed and a start index: uniform init, row-normalised
 * transitions, then the family's parameters, which get the same random stream after the
 * transitions.
 */
#include "starting_models.h"

#include "core/ascending_sum.h"
#include "simulation/random_stream.h"

namespace sarvetku::models {
namespace {

void normaliseRow(double *row, int32_t K) {
    const double total = ascendingSum(row, static_cast<std::size_t>(K));
    for (int32_t k = 0; k < K; ++k) row[k] /= total;
}

}  // namespace

HmmModel startingModel(int32_t family, int32_t K, int32_t D, const Observations &data,
                       const Floors &floors, uint64_t seed, int32_t startIndex) {
    HmmModel model;
    model.family = family;
    model.K = K;
    model.D = D;
    model.init.assign(K, 1.0 / K);
    model.transitions.assign(static_cast<std::size_t>(K) * K, 0.0);
    RandomStream random(seed);
    // One jump per index sets the starts' streams apart, so a start's draws do not depend on which
    // starts ran before it.
    for (int32_t s = 0; s < startIndex; ++s) random.jump();
    for (int32_t i = 0; i < K; ++i) {
        double *row = model.transitions.data() + static_cast<std::size_t>(i) * K;
        if (K == 1) {
            row[0] = 1.0;
            continue;
        }
        for (int32_t j = 0; j < K; ++j) {
            if (startIndex == 0) {
                row[j] = i == j ? 0.9 : 0.1 / (K - 1);
            } else {
                // With uniform() in [0, 1) and K = 3, the diagonal lies in 3 to 9 and the others
                // in 0.05 to 1.05: staying is favoured and no move starts at 0, which EM could not
                // raise.
                row[j] = i == j ? 2.0 * K * (0.5 + random.uniform()) : random.uniform() + 0.05;
            }
        }
        normaliseRow(row, K);
    }
    familyOf(family).start(data, K, D, startIndex, random, floors, model.params);
    return model;
}

}  // namespace sarvetku::models
