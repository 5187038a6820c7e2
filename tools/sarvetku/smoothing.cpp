/*
 * Runs the library's Forward and Backward on one sequence and gathers their results. prepareModel
 * does the work that sequences share; smooth then copies the prepared arrays, lays five result
 * arrays out in one block, passes Forward's F on to Backward and sums the log-likelihoods. A
 * PreparedModel points to its Model, which must outlive it. smooth does not test for numerical
 * breakdown: the two functions at the end scan a finished result for it.
 */
#include "smoothing.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sarvetku.h"

namespace sarvetku::tool {
namespace {

std::vector<double> transitionsColumnMajor(const Model &model) {
    const std::size_t K = static_cast<std::size_t>(model.K);
    std::vector<double> pi(K * K);
    for (std::size_t i = 0; i < K; ++i) {
        for (std::size_t j = 0; j < K; ++j) {
            // With K = 3, the transition from state 1 to state 2 lands at 1 + 2 * 3 = 7.
            pi[i + j * K] = model.transitions[i][j];
        }
    }
    return pi;
}

// The K values of step t lie n apart in matrix; result only supplies the dimensions.
bool rowIsFinite(const double *matrix, const Smoothing &result, int32_t t) {
    for (int32_t k = 0; k < result.K; ++k) {
        if (!std::isfinite(result.at(matrix, t, k))) {
            return false;
        }
    }
    return true;
}

// Storage for a result's five arrays, one block after another: F, G, Tau
// (n x K each), InvScale and InvScaleB (n each).
void allocate(Smoothing &result, int32_t n, int32_t K) {
    // Widened before multiplying, since n * K may not fit in int32_t.
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(K);
    result.n = n;
    result.K = K;
    // Resized before any pointer is taken, because growing may move the block. With n = 4 and K =
    // 2 it holds 32 doubles: invScale starts at 24 and invScaleB at 28.
    result.storage.resize(3 * cells + 2 * static_cast<std::size_t>(n));
    double *at = result.storage.data();
    result.filtered = at;
    result.predicted = at + cells;
    result.smoothed = at + 2 * cells;
    result.invScale = at + 3 * cells;
    result.invScaleB = at + 3 * cells + static_cast<std::size_t>(n);
}

}  // namespace

Smoothing Smoothing::owningCopy() const {
    Smoothing copy;
    allocate(copy, n, K);
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(K);
    // The views are const, so the copy is filled through its storage, at the offsets allocate
    // uses. The source is read through its views, which works even when they point into a group's
    // arrays.
    double *at = copy.storage.data();
    std::copy(filtered, filtered + cells, at);
    std::copy(predicted, predicted + cells, at + cells);
    std::copy(smoothed, smoothed + cells, at + 2 * cells);
    std::copy(invScale, invScale + n, at + 3 * cells);
    std::copy(invScaleB, invScaleB + n, at + 3 * cells + static_cast<std::size_t>(n));
    copy.logLikelihood = logLikelihood;
    copy.logLikelihoodParamB = logLikelihoodParamB;
    return copy;
}

std::vector<double> paramBRows(const Model &model, int32_t &P) {
    const std::size_t K = static_cast<std::size_t>(model.K);
    std::vector<double> rows;
    if (!model.paramB.empty()) {
        P = static_cast<int32_t>(model.paramB.size());
        for (const auto &row : model.paramB) {
            rows.insert(rows.end(), row.begin(), row.end());
        }
        return rows;
    }
    // One row of log init, K of log transitions and four neutral ones: K = 3 gives P = 8 and 24
    // values.
    P = model.K + 5;
    for (const double p : model.init) {
        // A probability of 0 becomes -inf, which exp turns back into 0.
        rows.push_back(std::log(p));
    }
    for (const auto &row : model.transitions) {
        for (const double p : row) {
            rows.push_back(std::log(p));
        }
    }
    const double neutral[4] = {1.0, 0.0, 0.0, 0.0};  // D, Q, C, L
    for (const double value : neutral) {
        rows.insert(rows.end(), K, value);
    }
    return rows;
}

// Adds strictly in step order, since regrouping a floating-point sum can change its last bits.
// Values are not tested: with finite scales, a 0 makes the sum +inf.
double logLikelihoodOf(const double *values, int32_t n, const double *largest) {
    double sum = +0.0;
    for (int32_t t = 0; t < n; ++t) {
        // 0 - log 1 is +0: a sum of such terms stays +0.
        sum += (largest != nullptr ? largest[t] : 0.0) - std::log(values[t]);
    }
    return sum;
}

PreparedModel prepareModel(const Model &model) {
    PreparedModel prepared;
    prepared.model = &model;
    prepared.transitions = transitionsColumnMajor(model);
    prepared.paramB = paramBRows(model, prepared.P);
    return prepared;
}

void addLogLikelihoods(Smoothing &result, const double *largest) {
    result.logLikelihood = logLikelihoodOf(result.invScale, result.n, largest);
    result.logLikelihoodParamB = logLikelihoodOf(result.invScaleB, result.n, largest);
}

Smoothing smooth(const PreparedModel &prepared, double *phi, const double *largest, int32_t n,
                 std::vector<double> storage) {
    const Model &model = *prepared.model;
    Smoothing result;
    result.storage = std::move(storage);
    // Clearing keeps the capacity, so a large enough buffer is reused without allocating, and a
    // growing one has no old contents to move.
    result.storage.clear();
    allocate(result, n, model.K);
    // Writable pointers to the blocks that result views as const; the offsets must match those in
    // allocate.
    double *arrays = result.storage.data();
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(model.K);
    double *filtered = arrays, *predicted = arrays + cells, *smoothed = arrays + 2 * cells;
    double *invScale = arrays + 3 * cells, *invScaleB = invScale + n;
    // Forward leaves exp(ParamB) in its Init and Pi; Backward smooths under
    // the model's transitions: each call gets its own copies.
    std::vector<double> init = model.init;
    std::vector<double> piForward = prepared.transitions;
    std::vector<double> piBackward = prepared.transitions;
    // The library takes its dimensions by address, hence these local variables.
    int32_t P = prepared.P;
    std::vector<double> paramB = prepared.paramB;
    int32_t steps = n;
    int32_t K = model.K;

    std::fill(filtered, filtered + cells, 0.0);
    // invScaleB directly follows invScale, so one fill of 2 * n values covers both.
    std::fill(invScale, invScale + 2 * static_cast<std::size_t>(n), 0.0);
    Forward(phi, init.data(), piForward.data(), paramB.data(), &steps, &K, &P, filtered, invScale,
            invScaleB);

    std::fill(smoothed, smoothed + cells, 0.0);
    // Backward leaves G as passed when n = 1; NaN there is no prediction.
    std::fill(predicted, predicted + cells, std::nan(""));
    Backward(filtered, piBackward.data(), &steps, &K, smoothed, predicted);

    addLogLikelihoods(result, largest);
    return result;
}

int32_t firstForwardBreakdown(const Smoothing &result) {
    for (int32_t t = 0; t < result.n; ++t) {
        const double inv = result.invScale[static_cast<std::size_t>(t)];
        // An inverse scale of zero or below also counts as a breakdown, since its logarithm is not
        // a finite number. Only invScale is examined, so -1 says nothing about invScaleB.
        if (!std::isfinite(inv) || !(inv > 0.0) || !rowIsFinite(result.filtered, result, t)) {
            return t;
        }
    }
    return -1;
}

int32_t firstBackwardBreakdown(const Smoothing &result) {
    for (int32_t t = 0; t < result.n; ++t) {
        // predicted is left out of the scan: its row 0 holds no prediction and stays NaN when n =
        // 1.
        if (!rowIsFinite(result.smoothed, result, t)) {
            return t;
        }
    }
    return -1;
}

}  // namespace sarvetku::tool
