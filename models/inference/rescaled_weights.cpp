#include "rescaled_weights.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/models_error.h"
#include "families/family.h"

namespace sarvetku::models {
namespace {

// Rows whose log-densities are formed at once: 2^8, fewer for many states,
// so that a block (at most kBlockCells doubles, or K) is still in the cache
// when the weights are formed. A power of two, so that a cell's state and
// row are a shift and a mask.
constexpr int32_t kMostBlockShift = 8;
constexpr int64_t kBlockCells = 4096;

int32_t blockShift(int32_t K) {
    int32_t shift = kMostBlockShift;
    while (shift > 0 && (int64_t{K} << shift) > kBlockCells) --shift;
    return shift;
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
    const int32_t shift = blockShift(K), blockRows = int32_t{1} << shift;
    std::vector<double> logDensity(static_cast<std::size_t>(K) * blockRows), top(blockRows);
    std::vector<int32_t> cells(static_cast<std::size_t>(K) * blockRows);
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
        // largest, listed first without a branch, go through exp.
        int32_t below = 0;
        for (int32_t k = 0; k < K; ++k) {
            const std::size_t column = static_cast<std::size_t>(k) * blockRows;
            std::fill_n(phi.data() + k * rows + start, count, 1.0);
            for (int32_t i = 0; i < count; ++i) {
                cells[below] = static_cast<int32_t>(column) + i;
                below += logDensity[column + i] != top[i] ? 1 : 0;
            }
        }
        for (int32_t c = 0; c < below; ++c) {
            const int32_t k = cells[c] >> shift, i = cells[c] & (blockRows - 1);
            phi[k * rows + start + i] = std::exp(logDensity[cells[c]] - top[i]);
        }
        std::copy(top.begin(), top.begin() + count, largest.begin() + start);
    }
}

}  // namespace sarvetku::models
