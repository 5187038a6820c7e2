// Multivariate Gaussian emissions with a diagonal covariance per state:
// params mean[K*D], then var[K*D]. A row with any NaN is missing.
#include <cmath>
#include <string>

#include "column_moments.h"
#include "core/models_error.h"
#include "family.h"
#include "simulation/draws.h"

namespace sarvetku::models {
namespace {

// Treats the columns as independent within a state, so a row's log-density is a sum of one-column
// terms and no matrix is factored. prepare takes the root and logarithm of each variance;
// logDensities reads both, while draw needs only the roots. The M-step uses the same two summing
// passes as the one-column family, and mStepFinish turns their totals into means and variances.
// Both params and the prepared vector are two halves of K*D, with the same index for a state and
// column in each half.
constexpr double kHalfLogTwoPi = 0.91893853320467274178032973640562;
constexpr int32_t kMaxDims = 1 << 20;

// Called with k = K it gives the size of a half. With K = 2 and D = 3 the variances start at 6,
// and that of state 1, column 2 is at 6 + 3 + 2 = 11.
std::size_t at(int32_t k, int32_t D) { return static_cast<std::size_t>(k) * D; }

int64_t paramCount(int32_t K, int32_t D) { return D >= 1 && D <= kMaxDims ? 2 * int64_t{K} * D : -1; }
int32_t columns(int32_t D) { return D; }
int64_t freeParameters(int32_t K, int32_t D) { return 2 * int64_t{K} * D; }

void check(const HmmModel &model) {
    const std::size_t half = at(model.K, model.D);
    for (std::size_t i = 0; i < half; ++i) {
        // One flat index runs over states and columns: with D = 3, i = 5 is reported as [1][2].
        const std::string where = "[" + std::to_string(i / model.D) + "][" +
                                  std::to_string(i % model.D) + "]";
        if (!std::isfinite(model.params[i])) {
            throw ModelsError(SARVETKU_E_MODEL, "mean" + where + ": not finite");
        }
        const double var = model.params[half + i];
        if (!(var > 0.0) || !std::isfinite(var)) {
            throw ModelsError(SARVETKU_E_MODEL, "var" + where + ": must be finite and > 0");
        }
    }
}

void checkRow(const HmmModel &model, const double *row, int64_t step) {
    for (int32_t d = 0; d < model.D; ++d) {
        if (!std::isfinite(row[d])) {
            throw ModelsError(SARVETKU_E_DATA, "step " + std::to_string(step) + ": infinite value");
        }
    }
}

// sd and log sd per state and column.
std::vector<double> prepare(const HmmModel &model) {
    const std::size_t half = at(model.K, model.D);
    std::vector<double> prepared(2 * half);
    for (std::size_t i = 0; i < half; ++i) {
        prepared[i] = std::sqrt(model.params[half + i]);
        // The logarithm is taken of the stored sd, so a variance of 4 gives 2 and 0.6931.
        prepared[half + i] = std::log(prepared[i]);
    }
    return prepared;
}

void logDensities(const HmmModel &model, const std::vector<double> &prepared, const double *row,
                  double *out) {
    const int32_t D = model.D;
    const std::size_t half = at(model.K, D);
    for (int32_t k = 0; k < model.K; ++k) {
        double sum = +0.0;
        for (int32_t d = 0; d < D; ++d) {
            const double z = (row[d] - model.params[at(k, D) + d]) / prepared[at(k, D) + d];
            // The constant is subtracted once per column, which adds up to D times over the row.
            // Two columns with z = 1 and sd = 2 give -2.1121 each, -4.2242 together.
            sum += (-0.5 * (z * z) - prepared[half + at(k, D) + d]) - kHalfLogTwoPi;
        }
        out[k] = sum;
    }
}

// Pass 0: weight[K], then sums[K*D]; pass 1: squares[K*D] about the means
// of pass 0 (addDiagonalGaussianPass).
MStepSums mStepSums(int32_t K, int32_t D) {
    // The weights take the first K slots of pass 0: K = 2 and D = 3 need 8 doubles there and 6 in
    // pass 1.
    return {std::vector<double>(K + at(K, D), +0.0), std::vector<double>(at(K, D), +0.0)};
}

void mStepFinish(const HmmModel &model, const MStepSums &sums, const Floors &floors,
                 std::vector<double> &params) {
    const int32_t K = model.K, D = model.D;
    const std::size_t half = at(K, D);
    const double *weight = sums[0].data(), *squares = sums[1].data();
    const std::vector<double> mean = passMeans(sums, K, D);
    params = model.params;
    for (int32_t k = 0; k < K; ++k) {
        if (!(weight[k] > 0.0)) continue;
        for (int32_t d = 0; d < D; ++d) {
            const std::size_t i = at(k, D) + d;
            // The choice is made per column: one without a finite mean keeps its old mean and
            // variance while the state's other columns move on. This works because no parameter
            // here ties two columns together.
            if (!std::isfinite(mean[i])) continue;
            params[i] = mean[i];
            // Stored as a variance, without a root; prepare takes the root later.
            params[half + i] = std::fmax(squares[i] / weight[k], floors[d]);
        }
    }
}

Floors floors(const Observations &data, int32_t D, double option) {
    return varianceFloors(data, D, option);
}

void start(const Observations &data, int32_t K, int32_t D, int32_t startIndex,
           RandomStream &random, const Floors &floors, std::vector<double> &params) {
    const std::size_t half = at(K, D);
    params.assign(2 * half, 0.0);
    startingMeans(data, K, D, startIndex, random, params.data());
    for (int32_t d = 0; d < D; ++d) {
        // Every state starts with the same variances, so only the means tell the states apart.
        const double var = std::fmax(columnVariance(data, d), floors[d]);
        for (int32_t k = 0; k < K; ++k) params[half + at(k, D) + d] = var;
    }
    // params[half] is the variance of column 0 in state 0, so this must follow the loop that fills
    // it.
    spreadApart(params.data(), K, D, 1e-3 * std::sqrt(params[half]));
}

void draw(const HmmModel &model, const std::vector<double> &prepared, int32_t k,
          RandomStream &random, double *row) {
    for (int32_t d = 0; d < model.D; ++d) {
        // The first half of prepared holds the sds. Columns draw in ascending order, so changing
        // the loop order would change which draw each column gets.
        row[d] = model.params[at(k, model.D) + d] + prepared[at(k, model.D) + d] * drawNormal(random);
    }
}

}  // namespace

// addDiagonalGaussianPass already has the signature of MStep's add, so it needs no wrapper here,
// unlike the full-covariance family's pass.
const Family kMvGaussianDiagFamily = {
    "mvgaussian-diag", paramCount, columns, freeParameters, check, checkRow, prepare,
    logDensities,      densitiesRowByRow<logDensities>, {2, mStepSums, addDiagonalGaussianPass, mStepFinish},      floors,  start,          draw};

}  // namespace sarvetku::models
