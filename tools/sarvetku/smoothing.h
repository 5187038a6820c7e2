// One forward-backward run through the library's host entries, in the
// host's layout: Forward, then Backward under the model's transitions.
#ifndef SARVETKU_TOOL_SMOOTHING_H
#define SARVETKU_TOOL_SMOOTHING_H

#include <cstdint>
#include <vector>

#include "model_file.h"

namespace sarvetku::tool {

struct Smoothing {
    int32_t n = 0;
    int32_t K = 0;
    // Column-major n x K, as the library writes them: (t, k) at t + k * n.
    std::vector<double> filtered;   // F
    std::vector<double> predicted;  // G; row 0 holds no prediction
    std::vector<double> smoothed;   // Tau
    std::vector<double> invScale;   // InvScale
    std::vector<double> invScaleB;  // InvScaleB
    double logLikelihood = 0.0;        // sum of (largest[t] - log InvScale[t])
    double logLikelihoodParamB = 0.0;  // sum of (largest[t] - log InvScaleB[t])

    double at(const std::vector<double> &matrix, int32_t t, int32_t k) const {
        return matrix[static_cast<std::size_t>(t) + static_cast<std::size_t>(k) * n];
    }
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

// The sum over ascending t, from +0.0, of (largest[t] - log v[t]): the
// log-likelihood of weights rescaled by exp(-largest[t]), as the modelling
// layer sums it. largest may be null (raw weights: every largest[t] is 0).
// A sum of +0 (every v[t] 1, as with K = 1) gives +0, not -0.
double logLikelihoodOf(const std::vector<double> &values, const double *largest);

// Runs Forward on (weights, init, transitions, ParamB), then Backward on F
// and the model's transitions. weights: n rows of K, row after row;
// largest: the log of each row's scale (see logLikelihoodOf), or null. Safe
// from many threads at once: the library gets copies of what it rewrites.
Smoothing smooth(const PreparedModel &model, const double *weights, const double *largest,
                 int32_t n);

// The first step whose forward quantities are not finite numbers (every
// state's weight zero, or overflow), or -1.
int32_t firstForwardBreakdown(const Smoothing &result);

// The first step whose smoothed probabilities are not finite numbers, or -1.
int32_t firstBackwardBreakdown(const Smoothing &result);

}  // namespace sarvetku::tool

#endif
