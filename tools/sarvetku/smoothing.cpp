#include "smoothing.h"

#include <cmath>

#include "sarvetku.h"

namespace sarvetku::tool {
namespace {

std::vector<double> columnMajor(const double *rowAfterRow, std::size_t rows, std::size_t cols) {
    std::vector<double> result(rows * cols);
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) {
            result[i + j * rows] = rowAfterRow[i * cols + j];
        }
    }
    return result;
}

std::vector<double> transitionsColumnMajor(const Model &model) {
    const std::size_t K = static_cast<std::size_t>(model.K);
    std::vector<double> pi(K * K);
    for (std::size_t i = 0; i < K; ++i) {
        for (std::size_t j = 0; j < K; ++j) {
            pi[i + j * K] = model.transitions[i][j];
        }
    }
    return pi;
}

bool rowIsFinite(const std::vector<double> &matrix, const Smoothing &result, int32_t t) {
    for (int32_t k = 0; k < result.K; ++k) {
        if (!std::isfinite(result.at(matrix, t, k))) {
            return false;
        }
    }
    return true;
}

}  // namespace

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
    P = model.K + 5;
    for (const double p : model.init) {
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

double logLikelihoodOf(const std::vector<double> &values, const double *largest) {
    double sum = +0.0;
    for (std::size_t t = 0; t < values.size(); ++t) {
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

Smoothing smooth(const PreparedModel &prepared, const double *weights, const double *largest,
                 int32_t n) {
    const Model &model = *prepared.model;
    Smoothing result;
    result.n = n;
    result.K = model.K;
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(model.K);
    std::vector<double> phi = columnMajor(weights, static_cast<std::size_t>(n),
                                          static_cast<std::size_t>(model.K));
    // Forward leaves exp(ParamB) in its Init and Pi; Backward smooths under
    // the model's transitions: each call gets its own copies.
    std::vector<double> init = model.init;
    std::vector<double> piForward = prepared.transitions;
    std::vector<double> piBackward = prepared.transitions;
    int32_t P = prepared.P;
    std::vector<double> paramB = prepared.paramB;
    int32_t steps = n;
    int32_t K = model.K;

    result.filtered.assign(cells, 0.0);
    result.invScale.assign(static_cast<std::size_t>(n), 0.0);
    result.invScaleB.assign(static_cast<std::size_t>(n), 0.0);
    Forward(phi.data(), init.data(), piForward.data(), paramB.data(), &steps, &K, &P,
            result.filtered.data(), result.invScale.data(), result.invScaleB.data());

    result.smoothed.assign(cells, 0.0);
    // Backward leaves G as passed when n = 1; NaN there is no prediction.
    result.predicted.assign(cells, std::nan(""));
    Backward(result.filtered.data(), piBackward.data(), &steps, &K, result.smoothed.data(),
             result.predicted.data());

    result.logLikelihood = logLikelihoodOf(result.invScale, largest);
    result.logLikelihoodParamB = logLikelihoodOf(result.invScaleB, largest);
    return result;
}

int32_t firstForwardBreakdown(const Smoothing &result) {
    for (int32_t t = 0; t < result.n; ++t) {
        const double inv = result.invScale[static_cast<std::size_t>(t)];
        if (!std::isfinite(inv) || !(inv > 0.0) || !rowIsFinite(result.filtered, result, t)) {
            return t;
        }
    }
    return -1;
}

int32_t firstBackwardBreakdown(const Smoothing &result) {
    for (int32_t t = 0; t < result.n; ++t) {
        if (!rowIsFinite(result.smoothed, result, t)) {
            return t;
        }
    }
    return -1;
}

}  // namespace sarvetku::tool
