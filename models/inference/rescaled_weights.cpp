#include "rescaled_weights.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/models_error.h"
#include "core/row_kernels.h"
#include "families/family.h"

namespace sarvetku::models {
namespace {

// Rows whose log-densities are formed at once: 2^8, fewer for many states,
// so that a block (at most kBlockCells doubles, or K) is still in the cache
// when the weights are formed.
constexpr int32_t kMostBlockRows = 256;
constexpr int64_t kBlockCells = 4096;

int32_t blockRowsFor(int32_t K) {
    return static_cast<int32_t>(std::clamp<int64_t>(kBlockCells / K, 1, kMostBlockRows));
}

[[noreturn]] void noState(int64_t step) {
    throw ModelsError(SARVETKU_E_IMPOSSIBLE,
                      "step " + std::to_string(step) +
                          ": the observation has probability 0 under every state");
}

}  // namespace

void rescaledWeights(const HmmModel &model, const std::vector<double> &prepared,
                     const Observations &data, int64_t first, int32_t n, std::vector<double> &phi,
                     std::vector<double> &largest) {
    const Family &family = familyOf(model.family);
    const int32_t K = model.K;
    const std::size_t rows = static_cast<std::size_t>(n);
    phi.resize(rows * K);
    largest.resize(rows);
    const int32_t blockRows = blockRowsFor(K);
    const std::size_t blockCells = static_cast<std::size_t>(K) * blockRows;
    std::vector<double> logDensity(blockCells), top(blockRows);
    std::vector<double> differences(blockCells + rowKernelLanes());
    std::vector<int64_t> cells(differences.size());
    for (int32_t start = 0; start < n; start += blockRows) {
        const int32_t count = std::min(blockRows, n - start);
        family.logDensityRows(model, prepared, data, first + start, count, logDensity.data(),
                              blockRows);
        for (int32_t i = 0; i < count; ++i) top[i] = logDensity[i];
        for (int32_t k = 1; k < K; ++k) {
            const double *ld = logDensity.data() + static_cast<std::size_t>(k) * blockRows;
            for (int32_t i = 0; i < count; ++i) top[i] = ld[i] > top[i] ? ld[i] : top[i];
        }
        // A missing row: every log-density and the largest 0, so every weight 1.
        for (int32_t i = 0; i < count; ++i) {
            if (data.missing(first + start + i)) {
                for (int32_t k = 0; k < K; ++k) {
                    logDensity[static_cast<std::size_t>(k) * blockRows + i] = 0.0;
                }
                top[i] = 0.0;
            } else if (!(top[i] > -INFINITY) || !std::isfinite(top[i])) {
                noState(first + start + i);
            }
        }
        // At the largest, logDensity - top is +0.0 and exp(+0.0) is exactly 1:
        // the weights start at 1 and only the cells below their step's
        // largest, listed first, go through exp in a loop without a branch.
        for (int32_t k = 0; k < K; ++k) std::fill_n(phi.data() + k * rows + start, count, 1.0);
        const std::size_t below =
            cellsBelowTop(logDensity.data(), top.data(), static_cast<std::size_t>(count), K,
                          static_cast<std::size_t>(blockRows), static_cast<int64_t>(rows),
                          differences.data(), cells.data());
        double *weights = phi.data() + start;
        for (std::size_t c = 0; c < below; ++c) weights[cells[c]] = std::exp(differences[c]);
        std::copy(top.begin(), top.begin() + count, largest.begin() + start);
    }
}

}  // namespace sarvetku::models
