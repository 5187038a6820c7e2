/*
 * Computes means, variances, starting means and floors of the data's columns, and the weighted
 * sums of the M-step. For those sums withStates and withColumns turn K and D into Count types, the
 * matching template is instantiated for them, and forPresentRows feeds it the rows. The two
 * Gaussian passes share one MStepSums: pass 0 fills sums[0] and pass 1 takes its means from there,
 * so pass 0 has to be totalled over all the data before pass 1 begins.
 */
#include "column_moments.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/fixed_states.h"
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

// Goes over the rows twice, first for the mean and then for the squares about it. A single present
// row gives 0, and so does a column without any.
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
    // The rows come in ascending order, so a stable sort leaves equal values in row order and the
    // result does not depend on the library's sorting method.
    std::stable_sort(rows.begin(), rows.end(), [&](int64_t a, int64_t b) {
        return data.row(a)[d] < data.row(b)[d];
    });
    return rows;
}

// Adds in the order of the rows list, not by row index. startingMeans relies on the 0 for an empty
// range.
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
    // Has to come before the draws: an empty list has no element to pick.
    if (present.empty()) {
        throw ModelsError(SARVETKU_E_DATA, "every observation is missing");
    }
    std::vector<int64_t> rows;
    for (int32_t k = 0; k < K; ++k) {
        rows.push_back(present[random.below(present.size())]);
    }
    // Sorted by column 0, so that a higher state number starts with a higher or equal value there,
    // as with the bins of start 0.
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
                // Multiplying before dividing spreads the remainder and leaves no gap between
                // bins: 10 rows and K = 3 give the bounds 0, 3, 6 and 10. With fewer rows than
                // states some bins are empty and their means 0: 2 rows and K = 3 give 0, 0, 1 and
                // 2. The bins follow column 0 for every d.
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

// Goes upwards and compares with the state before after that one has moved, so equal means fan
// out: 2, 2, 2 with a step of 0.5 become 2, 2.5, 3. The other columns are left alone.
void spreadApart(double *means, int32_t K, int32_t D, double step) {
    for (int32_t k = 1; k < K; ++k) {
        if (!(means[k * D] >= means[(k - 1) * D] + step)) means[k * D] = means[(k - 1) * D] + step;
    }
}

namespace {

// Calls row(x, g) for each present row t of [first, last) in ascending
// order, with its values x and its K weights g = gamma + t*K.
template <int FixedD, class Row>
void forPresentRows(const Observations &data, const double *gamma, int32_t K,
                    Count<FixedD> columns, int64_t first, int64_t last, Row row) {
    for (int64_t t = first; t < last; ++t) {
        const double *x = data.row(t);
        bool missing = false;
        // One NaN leaves out the whole row, for every state and column, so that weights and totals
        // cover the same rows.
        for (int32_t d = 0; d < columns.value(); ++d) missing = missing || std::isnan(x[d]);
        if (!missing) row(x, gamma + t * K);
    }
}

// If FixedK or FixedD is 0 their product is 0 too, the form that categorical.cpp uses for a size
// known only at run time.
template <int FixedK, int FixedD>
void addWeightedSumsOf(const Observations &data, const double *gamma, Count<FixedK> states,
                       Count<FixedD> columns, int64_t first, int64_t last, double *weight,
                       double *total) {
    const int32_t K = states.value(), D = columns.value();
    LocalSums<FixedK> weights(weight, static_cast<std::size_t>(K));
    LocalSums<FixedK * FixedD> totals(total, static_cast<std::size_t>(K) * D);
    double *w = weights.data(), *sum = totals.data();
    forPresentRows(data, gamma, K, columns, first, last, [&](const double *x, const double *g) {
        for (int32_t k = 0; k < K; ++k) {
            w[k] += g[k];
            for (int32_t d = 0; d < D; ++d) sum[k * D + d] += g[k] * x[d];
        }
    });
    weights.storeTo(weight);
    totals.storeTo(total);
}

template <int FixedK, int FixedD>
void addSquaredDeviationsOf(const Observations &data, const double *gamma, Count<FixedK> states,
                            Count<FixedD> columns, int64_t first, int64_t last,
                            const double *mean, double *squares) {
    const int32_t K = states.value(), D = columns.value();
    const std::size_t cells = static_cast<std::size_t>(K) * D;
    // A const buffer of the means, which is read in the loop and not stored back.
    const LocalSums<FixedK * FixedD> means(mean, cells);
    LocalSums<FixedK * FixedD> sums(squares, cells);
    const double *m = means.data();
    double *sum = sums.data();
    forPresentRows(data, gamma, K, columns, first, last, [&](const double *x, const double *g) {
        for (int32_t k = 0; k < K; ++k) {
            for (int32_t d = 0; d < D; ++d) {
                const double deviation = x[d] - m[k * D + d];
                // The parentheses fix the rounding: the square is formed first and then weighted,
                // the same grouping as on the diagonal in addDeviationProductsOf.
                sum[k * D + d] += g[k] * (deviation * deviation);
            }
        }
    });
    sums.storeTo(squares);
}

template <int FixedK, int FixedD>
void addDeviationProductsOf(const Observations &data, const double *gamma, Count<FixedK> states,
                            Count<FixedD> columns, int64_t first, int64_t last,
                            const double *mean, double *products) {
    const int32_t K = states.value(), D = columns.value();
    const LocalSums<FixedK * FixedD> means(mean, static_cast<std::size_t>(K) * D);
    LocalSums<FixedK * FixedD * FixedD> sums(products, static_cast<std::size_t>(K) * D * D);
    const double *m = means.data();
    double *sum = sums.data();
    // Room for one state's deviations, filled anew for each row and state before the products read
    // it.
    LocalSums<FixedD> deviations{static_cast<std::size_t>(D)};
    double *deviation = deviations.data();
    forPresentRows(data, gamma, K, columns, first, last, [&](const double *x, const double *g) {
        for (int32_t k = 0; k < K; ++k) {
            for (int32_t d = 0; d < D; ++d) deviation[d] = x[d] - m[k * D + d];
            double *p = sum + static_cast<std::size_t>(k) * D * D;
            for (int32_t i = 0; i < D; ++i) {
                // The products are symmetric, so the lower triangle is enough: 6 of 9 cells for D
                // = 3. Cells above the diagonal get nothing added, and choleskyFactor does not
                // read them.
                for (int32_t j = 0; j <= i; ++j) p[i * D + j] += g[k] * (deviation[i] * deviation[j]);
            }
        }
    });
    sums.storeTo(products);
}

}  // namespace

void addWeightedSums(const Observations &data, const double *gamma, int32_t K, int32_t D,
                     int64_t first, int64_t last, double *weight, double *total) {
    // The nested lambdas give one instance per pair of Count types; K and D reach the loops
    // through states and columns.
    withStates(K, [&](auto states) {
        withColumns(D, [&](auto columns) {
            addWeightedSumsOf(data, gamma, states, columns, first, last, weight, total);
        });
    });
}

void addSquaredDeviations(const Observations &data, const double *gamma, int32_t K, int32_t D,
                          int64_t first, int64_t last, const double *mean, double *squares) {
    withStates(K, [&](auto states) {
        withColumns(D, [&](auto columns) {
            addSquaredDeviationsOf(data, gamma, states, columns, first, last, mean, squares);
        });
    });
}

void addDeviationProducts(const Observations &data, const double *gamma, int32_t K, int32_t D,
                          int64_t first, int64_t last, const double *mean, double *products) {
    withStates(K, [&](auto states) {
        withColumns(D, [&](auto columns) {
            addDeviationProductsOf(data, gamma, states, columns, first, last, mean, products);
        });
    });
}

std::vector<double> weightedMeans(const double *weight, const double *total, int32_t K,
                                  int32_t D) {
    std::vector<double> mean(static_cast<std::size_t>(K) * D);
    // i / D is the state of cell i: with D = 3 cells 3 to 5 are divided by weight[1]. A state
    // whose weight and totals are 0 gets NaN means, which in pass 1 reach that state's cells
    // alone.
    for (std::size_t i = 0; i < mean.size(); ++i) mean[i] = total[i] / weight[i / D];
    return mean;
}

// The totals begin right after the K weights: for K = 2 and D = 3 the weights are at 0 and 1, the
// totals at 2 to 7.
std::vector<double> passMeans(const MStepSums &sums, int32_t K, int32_t D) {
    return weightedMeans(sums[0].data(), sums[0].data() + K, K, D);
}

void addMeanPass(const Observations &data, const double *gamma, int32_t K, int32_t D,
                 int64_t first, int64_t last, MStepSums &sums) {
    double *weight = sums[0].data();
    addWeightedSums(data, gamma, K, D, first, last, weight, weight + K);
}

void addGaussianPass(const HmmModel &model, const Observations &data, const double *gamma,
                     int64_t first, int64_t last, int32_t pass, MStepSums &sums,
                     DeviationSums deviations) {
    const int32_t K = model.K, D = model.D;
    if (pass == 0) {
        addMeanPass(data, gamma, K, D, first, last, sums);
        return;
    }
    // Worked out again on each call. Under runMStep sums[0] holds the totals of all sequences by
    // now, so the deviations are taken about the overall means, not about those of the rows being
    // added.
    const std::vector<double> mean = passMeans(sums, K, D);
    deviations(data, gamma, K, D, first, last, mean.data(), sums[1].data());
}

void addDiagonalGaussianPass(const HmmModel &model, const Observations &data,
                             const double *gamma, int64_t first, int64_t last, int32_t pass,
                             MStepSums &sums) {
    addGaussianPass(model, data, gamma, first, last, pass, sums, addSquaredDeviations);
}

std::vector<double> varianceFloors(const Observations &data, int32_t columns, double option) {
    std::vector<double> floors;
    for (int32_t d = 0; d < columns; ++d) {
        // A negative option asks for a floor from the data, while 0 is taken as given and means no
        // floor above 0.
        if (option >= 0.0) {
            floors.push_back(option);
        } else {
            const double floor = 1e-6 * columnVariance(data, d);
            // A variance of 4 gives 4e-6. The fallback serves a constant column, or one with no
            // present rows, whose variance is 0.
            floors.push_back(floor > 0.0 ? floor : 1e-12);
        }
    }
    return floors;
}

}  // namespace sarvetku::models
