// Moments of the data's columns that the families' floors and starting
// values share: present rows only, sums in ascending row order.
#ifndef SARVETKU_MODELS_FAMILIES_COLUMN_MOMENTS_H
#define SARVETKU_MODELS_FAMILIES_COLUMN_MOMENTS_H

#include <cstdint>
#include <vector>

#include "core/observations.h"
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

// Adds rows [first, last) (present ones) to the posterior-weighted sums of
// the M-step: weight[k] += gamma(t, k), total[k*D + d] += gamma(t, k) x(t, d).
void addWeightedSums(const Observations &data, const double *gamma, int32_t K, int32_t D,
                     int64_t first, int64_t last, double *weight, double *total);

// The weighted means of those sums: mean[k*D + d] = total[k*D + d] / weight[k].
std::vector<double> weightedMeans(const double *weight, const double *total, int32_t K, int32_t D);

// Floors of the Gaussian families: option >= 0 as it is, else 1e-6 times
// the column's variance, or 1e-12 when that is 0.
std::vector<double> varianceFloors(const Observations &data, int32_t columns, double option);

}  // namespace sarvetku::models

#endif
