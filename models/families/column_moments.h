// Moments of the data's columns that the families' floors and starting
// values share: present rows only, sums in ascending row order.
#ifndef SARVETKU_MODELS_FAMILIES_COLUMN_MOMENTS_H
#define SARVETKU_MODELS_FAMILIES_COLUMN_MOMENTS_H

#include <cstdint>
#include <vector>

#include "core/hmm_model.h"
#include "core/observations.h"
#include "families/family.h"
#include "simulation/random_stream.h"

namespace sarvetku::models {

// Mean of column d over the present rows (0 when none).
double columnMean(const Observations &data, int32_t d);

// Variance (divided by the count) of column d over the present rows.
double columnVariance(const Observations &data, int32_t d);

// Indices of the present rows, ordered by column d (ties by row).
std::vector<int64_t> rowsByColumn(const Observations &data, int32_t d);

// Mean of column d over the rows sorted[first..last) (0 when empty).
double meanOfRows(const Observations &data, const std::vector<int64_t> &rows,
                  std::size_t first, std::size_t last, int32_t d);

// K rows for random starts: K present rows drawn uniformly (with
// replacement), ordered by their value in column 0.
std::vector<int64_t> randomRows(const Observations &data, int32_t K, RandomStream &random);

// Starting means, K rows of D at means: start 0 the rows ordered by column
// 0 and cut into K equal bins, the bins' means; other starts K random rows.
void startingMeans(const Observations &data, int32_t K, int32_t D, int32_t startIndex,
                   RandomStream &random, double *means);

// Equal means stay equal under EM: each state's column 0 at least `step`
// above the state before it.
void spreadApart(double *means, int32_t K, int32_t D, double step);

// The M-step's weighted sums over rows [first, last) (present ones only),
// each a running sum in ascending row order from the values passed in;
// gamma(t, k) = gamma[t*K + k], x(t, d) = data.row(t)[d], m = mean[k*D + d]:
//   addWeightedSums:      weight[k] += gamma(t, k), total[k*D + d] += gamma(t, k) x(t, d);
//   addSquaredDeviations: squares[k*D + d] += gamma(t, k) ((x(t, d) - m)(x(t, d) - m));
//   addDeviationProducts: products[k*D*D + i*D + j] (j <= i) += gamma(t, k) (e_i e_j),
//                         e_d = x(t, d) - m.
void addWeightedSums(const Observations &data, const double *gamma, int32_t K, int32_t D,
                     int64_t first, int64_t last, double *weight, double *total);
void addSquaredDeviations(const Observations &data, const double *gamma, int32_t K, int32_t D,
                          int64_t first, int64_t last, const double *mean, double *squares);
void addDeviationProducts(const Observations &data, const double *gamma, int32_t K, int32_t D,
                          int64_t first, int64_t last, const double *mean, double *products);

// The weighted means of those sums: mean[k*D + d] = total[k*D + d] / weight[k].
std::vector<double> weightedMeans(const double *weight, const double *total, int32_t K, int32_t D);

// Pass 0 of the Gaussian families' M-step: sums[0] holds weight[K], then
// total[K*D] (addWeightedSums); passMeans gives their weighted means.
void addMeanPass(const Observations &data, const double *gamma, int32_t K, int32_t D,
                 int64_t first, int64_t last, MStepSums &sums);
std::vector<double> passMeans(const MStepSums &sums, int32_t K, int32_t D);

// The M-step passes of the Gaussian families: pass 0 addMeanPass, pass 1
// `deviations` (addSquaredDeviations or addDeviationProducts) about pass 0's
// means into sums[1]. addDiagonalGaussianPass is it with the squared
// deviations, for the diagonal family and the Gaussian (D = 1).
using DeviationSums = void (*)(const Observations &data, const double *gamma, int32_t K,
                               int32_t D, int64_t first, int64_t last, const double *mean,
                               double *sums);
void addGaussianPass(const HmmModel &model, const Observations &data, const double *gamma,
                     int64_t first, int64_t last, int32_t pass, MStepSums &sums,
                     DeviationSums deviations);
void addDiagonalGaussianPass(const HmmModel &model, const Observations &data,
                             const double *gamma, int64_t first, int64_t last, int32_t pass,
                             MStepSums &sums);

// Floors of the Gaussian families: option >= 0 as it is, else 1e-6 times
// the column's variance, or 1e-12 when that is 0.
std::vector<double> varianceFloors(const Observations &data, int32_t columns, double option);

}  // namespace sarvetku::models

#endif
