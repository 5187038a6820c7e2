// Poisson emissions of one column of counts: params rate[K].
#include <cmath>
#include <string>

#include "column_moments.h"
#include "core/log_gamma.h"
#include "core/models_error.h"
#include "family.h"
#include "simulation/draws.h"

namespace sarvetku::models {
namespace {

// Counts up to 2^53: every whole number below is a double.
constexpr double kLargestCount = 9007199254740992.0;

// One rate per state, so K values. D other than 1 gives -1, because a step here holds a single
// count.
int64_t paramCount(int32_t K, int32_t D) { return D == 1 ? int64_t{K} : -1; }
int32_t columns(int32_t) { return 1; }
int64_t freeParameters(int32_t K, int32_t) { return K; }

// Runs over the K rates and throws at the first bad one. The negated comparison also refuses NaN,
// which compares false with everything; infinity passes it and needs the isfinite test. prepare
// relies on rates above 0 when it takes their logs.
void check(const HmmModel &model) {
    for (int32_t k = 0; k < model.K; ++k) {
        const double rate = model.params[k];
        if (!(rate > 0.0) || !std::isfinite(rate)) {
            throw ModelsError(SARVETKU_E_MODEL,
                              "rate[" + std::to_string(k) + "]: must be finite and > 0");
        }
    }
}

void checkRow(const HmmModel &, const double *row, int64_t step) {
    const double x = row[0];
    // NaN fails the first test, and a fraction such as 2.5 differs from its floor of 2. Infinity
    // equals its own floor, so only the upper bound stops it.
    if (!(x >= 0.0) || std::floor(x) != x || x > kLargestCount) {
        throw ModelsError(SARVETKU_E_DATA,
                          "step " + std::to_string(step) +
                              ": a Poisson model takes counts (whole numbers from 0 to 2^53)");
    }
}

// log rate per state.
std::vector<double> prepare(const HmmModel &model) {
    // The logs depend on the model alone, so they are taken once here and reused for every row.
    // They must be formed again whenever the rates change.
    std::vector<double> logRate(model.K);
    for (int32_t k = 0; k < model.K; ++k) {
        logRate[k] = std::log(model.params[k]);
    }
    return logRate;
}

void logDensities(const HmmModel &model, const std::vector<double> &logRate, const double *row,
                  double *out) {
    const double x = row[0];
    // logGamma(x + 1) is log x!, the same for every state, so it stays outside the loop. With x =
    // 2 and rate 3 the result is 2 * 1.0986 - 3 - 0.6931 = -1.4959, the log of 0.224.
    const double logFactorial = logGamma(x + 1.0);
    for (int32_t k = 0; k < model.K; ++k) {
        out[k] = (x * logRate[k] - model.params[k]) - logFactorial;
    }
}

// log x! once per row, then state by state over the rows.
void logDensityRows(const HmmModel &model, const std::vector<double> &logRate,
                    const Observations &data, int64_t first, int32_t count, double *out,
                    std::size_t stride) {
    const double *x = data.row(first);
    std::vector<double> logFactorial(static_cast<std::size_t>(count), 0.0);
    for (int32_t i = 0; i < count; ++i) {
        // A NaN count keeps a log-factorial of 0 but still makes its densities NaN, through the
        // product with x[i] below.
        if (!std::isnan(x[i])) logFactorial[i] = logGamma(x[i] + 1.0);
    }
    for (int32_t k = 0; k < model.K; ++k) {
        const double rate = model.params[k], logRateK = logRate[k];
        // State k fills its own stretch of out, from k * stride on, so stride must be at least
        // count or the states would overwrite each other.
        double *o = out + k * stride;
        // Grouped as in logDensities; another grouping could round differently and make the two
        // disagree in the last bits.
        for (int32_t i = 0; i < count; ++i) o[i] = (x[i] * logRateK - rate) - logFactorial[i];
    }
}

// One pass: weight[K], then sum[K].
MStepSums mStepSums(int32_t K, int32_t) {
    return {std::vector<double>(2 * static_cast<std::size_t>(K), +0.0)};
}

void mStepAdd(const HmmModel &model, const Observations &data, const double *gamma,
              int64_t first, int64_t last, int32_t, MStepSums &sums) {
    const int32_t K = model.K;
    double *weight = sums[0].data();
    // The split at K has to match mStepFinish, which reads the weights from the first half and the
    // weighted counts from the second.
    addWeightedSums(data, gamma, K, 1, first, last, weight, weight + K);
}

void mStepFinish(const HmmModel &model, const MStepSums &sums, const Floors &floors,
                 std::vector<double> &params) {
    const int32_t K = model.K;
    const double *weight = sums[0].data(), *sum = weight + K;
    // Starting from the old rates lets a state without weight keep its own. For such a state the
    // division below may give NaN or infinity, which the test then discards. A weight of 4 and a
    // sum of 10 give a rate of 2.5, raised to the floor if that is higher.
    params = model.params;
    for (int32_t k = 0; k < K; ++k) {
        const double rate = sum[k] / weight[k];
        if (weight[k] > 0.0 && std::isfinite(rate)) {
            params[k] = std::fmax(rate, floors[0]);
        }
    }
}

// Rates below the floor would let a state that sits on zeros take a rate
// of 0, and with it a log-density of -inf for any later count.
Floors floors(const Observations &data, int32_t, double option) {
    // An option of 0 or more is taken as given; a negative one asks for a floor scaled to the
    // data. A mean count of 5 gives 5e-6, and a column of zeros falls back to 1e-12.
    if (option >= 0.0) return {option};
    const double floor = 1e-6 * columnMean(data, 0);
    return {floor > 0.0 ? floor : 1e-12};
}

void start(const Observations &data, int32_t K, int32_t, int32_t startIndex, RandomStream &random,
           const Floors &floors, std::vector<double> &params) {
    params.assign(static_cast<std::size_t>(K), 0.0);
    startingMeans(data, K, 1, startIndex, random, params.data());
    // Rates > 0 and apart: equal rates would stay equal under EM.
    params[0] = std::fmax(params[0], floors[0]);
    // Adding the floor to the mean keeps the gap above 0 even for all-zero counts, as long as the
    // floor is positive. With a mean of 5 the gap is about 0.05.
    spreadApart(params.data(), K, 1, 1e-2 * (columnMean(data, 0) + floors[0]));
}

void draw(const HmmModel &model, const std::vector<double> &, int32_t k, RandomStream &random,
          double *row) {
    row[0] = drawPoisson(random, model.params[k]);
}

}  // namespace

// The entries are matched to Family's fields by position, so their order matters. The leading 1 in
// the inner group is the single pass over the data that mStepSums, mStepAdd and mStepFinish share.
const Family kPoissonFamily = {"poisson", paramCount, columns,      freeParameters, check,
                               checkRow,  prepare,    logDensities,   logDensityRows,
                               {1, mStepSums, mStepAdd, mStepFinish},    floors,
                               start,     draw};

}  // namespace sarvetku::models
