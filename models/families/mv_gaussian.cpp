// Multivariate Gaussian emissions with a full covariance matrix per state:
// params mean[K*D], then cov[K*D*D]. A row with any NaN is missing.
#include <cmath>
#include <string>

#include "cholesky.h"
#include "column_moments.h"
#include "core/models_error.h"
#include "family.h"
#include "simulation/draws.h"

namespace sarvetku::models {
namespace {

// Fills the table for Gaussians with full covariance, built around the Cholesky factor: check uses
// it to test a matrix, prepare stores one per state with the density's constant, logDensities
// solves against it and draw multiplies by it. The M-step gathers weighted sums in two passes, and
// mStepFinish writes a new matrix only once it has factored. meanAt and covAt give each state's
// place in params.
constexpr double kHalfLogTwoPi = 0.91893853320467274178032973640562;
// Keeps D * D at or below 1048576, so int32_t index arithmetic such as i * D + j cannot overflow.
constexpr int32_t kMaxDims = 1024;

std::size_t meanAt(int32_t k, int32_t D) { return static_cast<std::size_t>(k) * D; }
std::size_t covAt(int32_t K, int32_t k, int32_t D) {
    // The matrices start after all K means. With K = 2 and D = 3, state 1 starts at 6 + 9 = 15.
    // The casts widen before the products are formed.
    return static_cast<std::size_t>(K) * D + static_cast<std::size_t>(k) * D * D;
}

int64_t paramCount(int32_t K, int32_t D) {
    return D >= 1 && D <= kMaxDims ? int64_t{K} * D + int64_t{K} * D * D : -1;
}
int32_t columns(int32_t D) { return D; }
int64_t freeParameters(int32_t K, int32_t D) {
    // A symmetric matrix has only one free triangle: D = 3 gives 3 + 6 = 9 per state, though 12
    // values are stored.
    return int64_t{K} * (D + int64_t{D} * (D + 1) / 2);
}

void check(const HmmModel &model) {
    const int32_t D = model.D;
    std::vector<double> factor(static_cast<std::size_t>(D) * D);
    for (int32_t k = 0; k < model.K; ++k) {
        for (int32_t d = 0; d < D; ++d) {
            if (!std::isfinite(model.params[meanAt(k, D) + d])) {
                throw ModelsError(SARVETKU_E_MODEL, "mean[" + std::to_string(k) + "][" +
                                                        std::to_string(d) + "]: not finite");
            }
        }
        const double *cov = model.params.data() + covAt(model.K, k, D);
        for (int32_t i = 0; i < D; ++i) {
            for (int32_t j = 0; j < i; ++j) {
                // choleskyFactor reads only the lower triangle, so a different upper one would go
                // unnoticed without this test. The comparison is exact, so code that writes params
                // must give both halves the same bits.
                if (cov[i * D + j] != cov[j * D + i]) {
                    throw ModelsError(SARVETKU_E_MODEL,
                                      "cov[" + std::to_string(k) + "]: not symmetric");
                }
            }
        }
        // Only the verdict matters here; the factor is overwritten for the next state, and prepare
        // computes it again.
        if (!choleskyFactor(cov, D, factor.data())) {
            throw ModelsError(SARVETKU_E_MODEL,
                              "cov[" + std::to_string(k) + "]: not positive definite");
        }
    }
}

void checkRow(const HmmModel &model, const double *row, int64_t step) {
    for (int32_t d = 0; d < model.D; ++d) {
        // A row with a NaN counts as missing, so in a present row a value that is not finite is an
        // infinity.
        if (!std::isfinite(row[d])) {
            throw ModelsError(SARVETKU_E_DATA,
                              "step " + std::to_string(step) + ": infinite value");
        }
    }
}

// Per state: the Cholesky factor (D*D), then the constant
// -(half log-determinant) - D * log(2 pi) / 2.
std::vector<double> prepare(const HmmModel &model) {
    const int32_t D = model.D;
    // The extra slot at the end of each block holds the state's constant. logDensities and draw
    // compute the same block size, so the three must change together.
    const std::size_t block = static_cast<std::size_t>(D) * D + 1;
    std::vector<double> prepared(block * model.K);
    for (int32_t k = 0; k < model.K; ++k) {
        double *factor = prepared.data() + block * k;
        // The result is not tested, so this relies on matrices that factor, which is what check
        // enforces.
        choleskyFactor(model.params.data() + covAt(model.K, k, D), D, factor);
        // The logarithms of the factor's diagonal already sum to half the log-determinant. For D =
        // 1 and variance 4 the factor is 2 and the constant is -0.6931 - 0.9189 = -1.6121.
        factor[block - 1] = -halfLogDeterminant(factor, D) - D * kHalfLogTwoPi;
    }
    return prepared;
}

void logDensities(const HmmModel &model, const std::vector<double> &prepared, const double *row,
                  double *out) {
    const int32_t D = model.D;
    const std::size_t block = static_cast<std::size_t>(D) * D + 1;
    std::vector<double> deviation(D), solved(D);
    for (int32_t k = 0; k < model.K; ++k) {
        const double *mean = model.params.data() + meanAt(k, D);
        for (int32_t d = 0; d < D; ++d) deviation[d] = row[d] - mean[d];
        const double *factor = prepared.data() + block * k;
        // The squared norm of the solved vector equals the quadratic form with the inverse
        // covariance, so no matrix is inverted. For D = 1, variance 4 and deviation 2, y is 1 and
        // the result is -0.5 - 1.6121 = -2.1121.
        out[k] = -0.5 * mahalanobis(factor, D, deviation.data(), solved.data()) + factor[block - 1];
    }
}

// Weighted means, then weighted covariances about them; the diagonal is
// floored, and a matrix that is still not positive definite gets the floor
// added to its diagonal until it is (or keeps the state's old one).
// Pass 0: weight[K], then sums[K*D]; pass 1: products[K*D*D] (lower
// triangles) of the deviations from the means of pass 0.
MStepSums mStepSums(int32_t K, int32_t D) {
    return {std::vector<double>(static_cast<std::size_t>(K) * (1 + D), +0.0),
            std::vector<double>(static_cast<std::size_t>(K) * D * D, +0.0)};
}

void mStepAdd(const HmmModel &model, const Observations &data, const double *gamma,
              int64_t first, int64_t last, int32_t pass, MStepSums &sums) {
    addGaussianPass(model, data, gamma, first, last, pass, sums, addDeviationProducts);
}

void mStepFinish(const HmmModel &model, const MStepSums &sums, const Floors &floors,
                 std::vector<double> &params) {
    const int32_t K = model.K, D = model.D;
    params = model.params;
    const double *weight = sums[0].data();
    // A state with weight 0 can have unusable means here; the loop skips it before they are read.
    const std::vector<double> mean = passMeans(sums, K, D);
    const std::vector<double> &products = sums[1];
    std::vector<double> cov(static_cast<std::size_t>(D) * D), factor(cov.size());
    for (int32_t k = 0; k < K; ++k) {
        if (!(weight[k] > 0.0)) continue;
        const double *p = products.data() + static_cast<std::size_t>(k) * D * D;
        for (int32_t i = 0; i < D; ++i) {
            for (int32_t j = 0; j <= i; ++j) {
                // Both halves take the same quotient, which satisfies the exact symmetry test in
                // check.
                cov[i * D + j] = cov[j * D + i] = p[i * D + j] / weight[k];
            }
            cov[i * D + i] = std::fmax(cov[i * D + i], floors[i]);
        }
        bool definite = choleskyFactor(cov.data(), D, factor.data());
        // Floored variances alone do not make a matrix definite: with two fully correlated columns
        // of variance 1 and covariance 1, the second pivot is 1 - 1 = 0. Each round adds the
        // floors once more, and the limit ends the loop for a matrix this cannot mend, such as one
        // with a NaN off the diagonal.
        for (int attempt = 0; !definite && attempt < 60; ++attempt) {
            for (int32_t i = 0; i < D; ++i) cov[i * D + i] += floors[i];
            definite = choleskyFactor(cov.data(), D, factor.data());
        }
        bool finite = definite;
        // The factorization says nothing about the mean, so it is tested separately. Mean and
        // covariance are then replaced together or not at all.
        for (int32_t d = 0; d < D; ++d) finite = finite && std::isfinite(mean[meanAt(k, D) + d]);
        if (!finite) continue;
        std::copy(mean.begin() + meanAt(k, D), mean.begin() + meanAt(k, D) + D,
                  params.begin() + meanAt(k, D));
        std::copy(cov.begin(), cov.end(), params.begin() + covAt(K, k, D));
    }
}

Floors floors(const Observations &data, int32_t D, double option) {
    return varianceFloors(data, D, option);
}

// The data's covariance matrix, diagonal floored.
std::vector<double> dataCovariance(const Observations &data, int32_t D, const Floors &floors) {
    std::vector<double> mean(D), cov(static_cast<std::size_t>(D) * D, +0.0);
    for (int32_t d = 0; d < D; ++d) mean[d] = columnMean(data, d);
    int64_t count = 0;
    for (int64_t t = 0; t < data.n; ++t) {
        if (data.missing(t)) continue;
        const double *x = data.row(t);
        for (int32_t i = 0; i < D; ++i) {
            for (int32_t j = 0; j < D; ++j) cov[i * D + j] += (x[i] - mean[i]) * (x[j] - mean[j]);
        }
        ++count;
    }
    // With no present rows the divisor 1 leaves the sums at 0, and the diagonal then comes from
    // the floors.
    for (double &value : cov) value /= static_cast<double>(count > 0 ? count : 1);
    for (int32_t d = 0; d < D; ++d) cov[d * D + d] = std::fmax(cov[d * D + d], floors[d]);
    return cov;
}

// Start 0: the rows ordered by their first column, cut into K equal bins,
// the bins' means; others: K random rows. Every state: the data's covariance.
void start(const Observations &data, int32_t K, int32_t D, int32_t startIndex,
           RandomStream &random, const Floors &floors, std::vector<double> &params) {
    // paramCount returns -1 for a D outside its range, so D must be a supported one before this
    // call.
    params.assign(static_cast<std::size_t>(paramCount(K, D)), 0.0);
    startingMeans(data, K, D, startIndex, random, params.data());
    const std::vector<double> cov = dataCovariance(data, D, floors);
    std::vector<double> factor(cov.size());
    std::vector<double> usable = cov;
    // The factorization is tried before the limit is tested, so the matrix is also tried after its
    // last addition: at most 60 additions and 61 factorizations.
    for (int attempt = 0; !choleskyFactor(usable.data(), D, factor.data()) && attempt < 60; ++attempt) {
        for (int32_t d = 0; d < D; ++d) usable[d * D + d] += floors[d];
    }
    for (int32_t k = 0; k < K; ++k) {
        std::copy(usable.begin(), usable.end(), params.begin() + covAt(K, k, D));
    }
    // usable[0] is the variance of column 0, the column spreadApart separates. A variance of 4
    // asks for steps of 0.002.
    spreadApart(params.data(), K, D, 1e-3 * std::sqrt(usable[0]));
}

void draw(const HmmModel &model, const std::vector<double> &prepared, int32_t k,
          RandomStream &random, double *row) {
    const int32_t D = model.D;
    const std::size_t block = static_cast<std::size_t>(D) * D + 1;
    const double *factor = prepared.data() + block * k;
    std::vector<double> z(D);
    // All D normals are drawn first because row i of the factor combines z[0] to z[i].
    for (int32_t d = 0; d < D; ++d) z[d] = drawNormal(random);
    for (int32_t i = 0; i < D; ++i) {
        double value = +0.0;
        // Multiplying independent normals by L gives them covariance L L'. Factor rows (2, 0) and
        // (1, 1) turn z = (1, -1) into (2, 0), and their covariance is 4, 2, 2, 2.
        for (int32_t j = 0; j <= i; ++j) value += factor[i * D + j] * z[j];
        row[i] = model.params[meanAt(k, D) + i] + value;
    }
}

}  // namespace

const Family kMvGaussianFamily = {"mvgaussian", paramCount, columns,      freeParameters, check,
                                  checkRow,     prepare,    logDensities, densitiesRowByRow<logDensities>,
                                  {2, mStepSums, mStepAdd, mStepFinish},       floors,
                                  start,        draw};

}  // namespace sarvetku::models
