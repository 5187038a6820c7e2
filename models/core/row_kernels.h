// Loops over rows of doubles that are bound by division, compiled once per
// vector target (Highway) and chosen at run time: every lane does the
// operations of the plain loop in its order, so every target gives the same
// bits as the scalar code.
#ifndef SARVETKU_MODELS_CORE_ROW_KERNELS_H
#define SARVETKU_MODELS_CORE_ROW_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace sarvetku::models {

// out[i] = (-0.5 * (z * z) - logSd) - halfLogTwoPi with z = (x[i] - mean) / sd:
// the Gaussian log-density of each x[i] (a NaN x gives a NaN).
void gaussianLogDensityRow(const double *x, std::size_t count, double mean, double sd,
                           double logSd, double halfLogTwoPi, double *out);

// ratio[i] = tau[i] / g[i], and +0 where both are 0 (a 0/0 that adds nothing).
void ratioRow(const double *tau, const double *g, std::size_t count, double *ratio);

// The cells of K columns of log-densities (column k at logDensity + k*stride,
// rows 0..count-1) that lie below their row's top[i], column by column in
// row order: their differences logDensity - top into `differences` and
// their places k*columnStep + i into `cells`; returns how many. A cell
// equal to its top (whose weight is exactly 1) is left out, a NaN is not.
// Each array needs room for K*count + rowKernelLanes() values: whole
// vectors are stored (a masked store to memory is slow on some CPUs).
std::size_t cellsBelowTop(const double *logDensity, const double *top, std::size_t count,
                          int32_t K, std::size_t stride, int64_t columnStep,
                          double *differences, int64_t *cells);

// Doubles in a vector of the target the loops run on.
std::size_t rowKernelLanes();

// The Highway target the two loops run on ("AVX3", "AVX2", ...).
const char *rowKernelTarget();

}  // namespace sarvetku::models

#endif
