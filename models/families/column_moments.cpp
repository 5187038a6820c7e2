#include "column_moments.h"

#include <algorithm>
#include <numeric>

#include "core/models_error.h"
#include "sarvetku_models.h"

namespace sarvetku::models {

double columnMean(const Observations &data, int32_t d) {
    double sum = +0.0;
    int64_t count = 0;
    for (int64_t t = 0; t < data.n; ++t) {
        if (!data.missing(t)) {
            sum += data.row(t)[d];
            ++count;
        }
    }
    return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

double columnVariance(const Observations &data, int32_t d) {
    const double mean = columnMean(data, d);
    double sum = +0.0;
    int64_t count = 0;
    for (int64_t t = 0; t < data.n; ++t) {
        if (!data.missing(t)) {
            const double deviation = data.row(t)[d] - mean;
            sum += deviation * deviation;
            ++count;
        }
    }
    return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

std::vector<int64_t> rowsByColumn(const Observations &data, int32_t d) {
    std::vector<int64_t> rows;
    for (int64_t t = 0; t < data.n; ++t) {
        if (!data.missing(t)) {
            rows.push_back(t);
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [&](int64_t a, int64_t b) {
        return data.row(a)[d] < data.row(b)[d];
    });
    return rows;
}

double meanOfRows(const Observations &data, const std::vector<int64_t> &rows, std::size_t first,
                  std::size_t last, int32_t d) {
    double sum = +0.0;
    for (std::size_t i = first; i < last; ++i) {
        sum += data.row(rows[i])[d];
    }
    return last > first ? sum / static_cast<double>(last - first) : 0.0;
}

std::vector<int64_t> randomRows(const Observations &data, int32_t K, RandomStream &random) {
    std::vector<int64_t> present;
    for (int64_t t = 0; t < data.n; ++t) {
        if (!data.missing(t)) {
            present.push_back(t);
        }
    }
    if (present.empty()) {
        throw ModelsError(SARVETKU_E_DATA, "every observation is missing");
    }
    std::vector<int64_t> rows;
    for (int32_t k = 0; k < K; ++k) {
        rows.push_back(present[random.below(present.size())]);
    }
    std::stable_sort(rows.begin(), rows.end(), [&](int64_t a, int64_t b) {
        return data.row(a)[0] < data.row(b)[0];
    });
    return rows;
}

void startingMeans(const Observations &data, int32_t K, int32_t D, int32_t startIndex,
                   RandomStream &random, double *means) {
    if (startIndex == 0) {
        const std::vector<int64_t> rows = rowsByColumn(data, 0);
        for (int32_t k = 0; k < K; ++k) {
            for (int32_t d = 0; d < D; ++d) {
                means[k * D + d] =
                    meanOfRows(data, rows, rows.size() * k / K, rows.size() * (k + 1) / K, d);
            }
        }
        return;
    }
    const std::vector<int64_t> rows = randomRows(data, K, random);
    for (int32_t k = 0; k < K; ++k) {
        for (int32_t d = 0; d < D; ++d) means[k * D + d] = data.row(rows[k])[d];
    }
}

void spreadApart(double *means, int32_t K, int32_t D, double step) {
    for (int32_t k = 1; k < K; ++k) {
        if (!(means[k * D] >= means[(k - 1) * D] + step)) means[k * D] = means[(k - 1) * D] + step;
    }
}

void addWeightedSums(const Observations &data, const double *gamma, int32_t K, int32_t D,
                     int64_t first, int64_t last, double *weight, double *total) {
    for (int64_t t = first; t < last; ++t) {
        if (data.missing(t)) continue;
        const double *x = data.row(t);
        for (int32_t k = 0; k < K; ++k) {
            const double g = gamma[t * K + k];
            weight[k] += g;
            for (int32_t d = 0; d < D; ++d) total[static_cast<std::size_t>(k) * D + d] += g * x[d];
        }
    }
}

std::vector<double> weightedMeans(const double *weight, const double *total, int32_t K,
                                  int32_t D) {
    std::vector<double> mean(static_cast<std::size_t>(K) * D);
    for (std::size_t i = 0; i < mean.size(); ++i) mean[i] = total[i] / weight[i / D];
    return mean;
}

std::vector<double> varianceFloors(const Observations &data, int32_t columns, double option) {
    std::vector<double> floors;
    for (int32_t d = 0; d < columns; ++d) {
        if (option >= 0.0) {
            floors.push_back(option);
        } else {
            const double floor = 1e-6 * columnVariance(data, d);
            floors.push_back(floor > 0.0 ? floor : 1e-12);
        }
    }
    return floors;
}

}  // namespace sarvetku::models
