// One forward-backward run through the library's host entries, in the
// host's layout: Forward, then Backward under the model's transitions.
#ifndef SARVETKU_TOOL_SMOOTHING_H
#define SARVETKU_TOOL_SMOOTHING_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model_file.h"

namespace sarvetku::tool {

// The results of one sequence. Column-major n x K, as the library writes
// them: (t, k) at t + k * n. The arrays are views: of the result's own
// storage, or of the arrays a group of sequences was smoothed into; a
// result moves with its storage, and owningCopy() gives one that no longer
// needs the group's.
struct Smoothing {
    Smoothing() = default;
    Smoothing(Smoothing &&) = default;  // a moved vector keeps its buffer
    Smoothing &operator=(Smoothing &&) = default;
    Smoothing(const Smoothing &) = delete;
    Smoothing &operator=(const Smoothing &) = delete;

    int32_t n = 0;
    int32_t K = 0;
    const double *filtered = nullptr;   // F
    const double *predicted = nullptr;  // G; row 0 holds no prediction
    const double *smoothed = nullptr;   // Tau
    const double *invScale = nullptr;   // InvScale, n values
    const double *invScaleB = nullptr;  // InvScaleB, n values
    double logLikelihood = 0.0;        // sum of (largest[t] - log InvScale[t])
    double logLikelihoodParamB = 0.0;  // sum of (largest[t] - log InvScaleB[t])

    double at(const double *matrix, int32_t t, int32_t k) const {
        return matrix[static_cast<std::size_t>(t) + static_cast<std::size_t>(k) * n];
    }

    // The same results in storage of their own.
    Smoothing owningCopy() const;

    std::vector<double> storage;  // the arrays above when they are the result's own
};

// ParamB row after row: the model's param_b when it has one, otherwise
// log init, log transitions and the neutral factor rows D = 1, Q = 0, C = 0,
// L = 0 (P = K + 5), under which both likelihoods agree up to the rounding
// of log and exp.
std::vector<double> paramBRows(const Model &model, int32_t &P);

// A model in the library's layout, prepared once for every sequence of a
// run: the transitions column-major and the ParamB rows (their logarithms
// taken once).
struct PreparedModel {
    const Model *model = nullptr;
    std::vector<double> transitions;  // K x K, column-major
    std::vector<double> paramB;       // P rows of K, row after row
    int32_t P = 0;
};

PreparedModel prepareModel(const Model &model);

// The sum over ascending t < n, from +0.0, of (largest[t] - log v[t]): the
// log-likelihood of weights rescaled by exp(-largest[t]), as the modelling
// layer sums it. largest may be null (raw weights: every largest[t] is 0).
// A sum of +0 (every v[t] 1, as with K = 1) gives +0, not -0.
double logLikelihoodOf(const double *values, int32_t n, const double *largest);

// Fills in the log-likelihoods of a result from its InvScale and InvScaleB.
void addLogLikelihoods(Smoothing &result, const double *largest);

// Runs Forward on (phi, init, transitions, ParamB), then Backward on F and
// the model's transitions. phi: the n x K weights in the library's layout,
// column-major, which Forward writes back unchanged (so it must be no other
// call's); largest: the log of each step's scale (see logLikelihoodOf), or
// null. Safe from many threads at once on different phi: the library gets
// copies of the model's arrays it rewrites. The results are stored in
// storage (its contents dropped), grown when it is too small.
Smoothing smooth(const PreparedModel &model, double *phi, const double *largest, int32_t n,
                 std::vector<double> storage = {});

// The first step whose forward quantities are not finite numbers (every
// state's weight zero, or overflow), or -1.
int32_t firstForwardBreakdown(const Smoothing &result);

// The first step whose smoothed probabilities are not finite numbers, or -1.
int32_t firstBackwardBreakdown(const Smoothing &result);

}  // namespace sarvetku::tool

#endif
