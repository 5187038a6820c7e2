// Categorical emissions of one column of symbol codes 0..M-1 (M = D):
// params prob[K*M], state k's row at k*M.
#include <cmath>
#include <limits>
#include <string>

#include "core/ascending_sum.h"
#include "core/fixed_states.h"
#include "core/hmm_model.h"
#include "core/models_error.h"
#include "family.h"
#include "simulation/draws.h"

namespace sarvetku::models {
namespace {

// Upper limit of M. With it K * M stays below 2^55 for an int32_t K, so the product fits an
// int64_t.
constexpr int32_t kMaxSymbols = 1 << 24;

// k is widened before the product, which is thus not formed in int32_t. With M = 4 the row of
// state 2 starts at 8.
std::size_t at(int32_t k, int32_t M) { return static_cast<std::size_t>(k) * M; }

// -1 marks an M outside 1..kMaxSymbols.
int64_t paramCount(int32_t K, int32_t M) { return M >= 1 && M <= kMaxSymbols ? int64_t{K} * M : -1; }
int32_t columns(int32_t) { return 1; }
// A row sums to 1, so its last entry follows from the others: K = 2 and M = 3 give 4.
int64_t freeParameters(int32_t K, int32_t M) { return int64_t{K} * (M - 1); }

void check(const HmmModel &model) {
    for (int32_t k = 0; k < model.K; ++k) {
        const double *row = model.params.data() + at(k, model.D);
        for (int32_t m = 0; m < model.D; ++m) {
            // An entry above 1 is not caught here but by the sum below, since no entry can be
            // negative to make up for it.
            if (!std::isfinite(row[m]) || row[m] < 0.0) {
                throw ModelsError(SARVETKU_E_MODEL, "prob[" + std::to_string(k) + "][" +
                                                        std::to_string(m) + "]: not a probability");
            }
        }
        const double sum = ascendingSum(row, static_cast<std::size_t>(model.D));
        if (!(std::fabs(sum - 1.0) <= kProbabilitySumTolerance)) {
            throw ModelsError(SARVETKU_E_MODEL, "prob[" + std::to_string(k) + "]: sums to " +
                                                    std::to_string(sum) + ", not 1 within 1e-9");
        }
    }
}

void checkRow(const HmmModel &model, const double *row, int64_t step) {
    const double x = row[0];
    // The negated test turns away a NaN as well. With D = 3 the values 0, 1 and 2 pass; 1.5 fails
    // the floor test, 3 and infinity the last one. The casts from a value to an index in
    // logDensities and addCounts rely on this range.
    if (!(x >= 0.0) || std::floor(x) != x || x >= model.D) {
        throw ModelsError(SARVETKU_E_DATA, "step " + std::to_string(step) +
                                               ": not a symbol code from 0 to " +
                                               std::to_string(model.D - 1));
    }
}

// log prob per state and symbol (log 0 = -inf).
std::vector<double> prepare(const HmmModel &model) {
    // Laid out like params, so at(k, M) + symbol finds the same cell in both.
    std::vector<double> logProb(model.params.size());
    for (std::size_t i = 0; i < logProb.size(); ++i) logProb[i] = std::log(model.params[i]);
    return logProb;
}

void logDensities(const HmmModel &model, const std::vector<double> &logProb, const double *row,
                  double *out) {
    // No test here: the row must hold a code that checkRow accepts, because a NaN has no index.
    const std::size_t symbol = static_cast<std::size_t>(row[0]);
    for (int32_t k = 0; k < model.K; ++k) out[k] = logProb[at(k, model.D) + symbol];
}

// One pass: the expected counts of each state and symbol.
MStepSums mStepSums(int32_t K, int32_t M) { return {std::vector<double>(at(K, M), +0.0)}; }

// Adds the weights of rows [first, last) into the sums buffer and hands them to counts once, after
// the last row.
template <int FixedK>
void addCounts(const Observations &data, const double *gamma, Count<FixedK> states, int32_t M,
               int64_t first, int64_t last, double *counts) {
    const int32_t K = states.value();
    LocalSums<0> sums(counts, at(K, M));
    double *count = sums.data();
    for (int64_t t = first; t < last; ++t) {
        const double x = data.row(t)[0];
        // A missing step counts for no symbol, and has to be skipped before the cast to an index.
        if (std::isnan(x)) continue;
        const std::size_t symbol = static_cast<std::size_t>(x);
        const double *g = gamma + t * K;
        // One cell per state: symbol 2 with M = 4 adds to cells 2, 6, 10 and so on.
        for (int32_t k = 0; k < K; ++k) count[at(k, M) + symbol] += g[k];
    }
    sums.storeTo(counts);
}

void mStepAdd(const HmmModel &model, const Observations &data, const double *gamma,
              int64_t first, int64_t last, int32_t, MStepSums &sums) {
    // The type of states carries FixedK, from which the matching addCounts is deduced.
    withStates(model.K, [&](auto states) {
        addCounts(data, gamma, states, model.D, first, last, sums[0].data());
    });
}

void mStepFinish(const HmmModel &model, const MStepSums &sums, const Floors &,
                 std::vector<double> &params) {
    const int32_t K = model.K, M = model.D;
    const std::vector<double> &counts = sums[0];
    // Starts from the model's own rows, so that a state skipped below keeps its old probabilities.
    params = model.params;
    for (int32_t k = 0; k < K; ++k) {
        const double total = ascendingSum(counts.data() + at(k, M), static_cast<std::size_t>(M));
        // A total of 0 would make every quotient 0/0. Otherwise counts of 3, 1 and 0 become 0.75,
        // 0.25 and 0.
        if (!(total > 0.0)) continue;
        for (int32_t m = 0; m < M; ++m) params[at(k, M) + m] = counts[at(k, M) + m] / total;
    }
}

// Empty, as mStepFinish and start ignore the floors they are given: a symbol without weight may
// get probability 0.
Floors floors(const Observations &, int32_t, double) { return {}; }

// Each state's row: the symbols' frequencies (plus a little for unseen ones)
// tilted differently per state, so that the states start apart.
void start(const Observations &data, int32_t K, int32_t M, int32_t startIndex,
           RandomStream &random, const Floors &, std::vector<double> &params) {
    std::vector<double> frequency(M, +0.0);
    for (int64_t t = 0; t < data.n; ++t) {
        const double x = data.row(t)[0];
        if (!std::isnan(x)) frequency[static_cast<std::size_t>(x)] += 1.0;
    }
    const double present = ascendingSum(frequency.data(), frequency.size());
    params.assign(at(K, M), 0.0);
    for (int32_t k = 0; k < K; ++k) {
        double *row = params.data() + at(k, M);
        for (int32_t m = 0; m < M; ++m) {
            // The addition comes to 0.01 over the whole row, 0.0025 per symbol for M = 4. Without
            // it an unseen symbol would start at 0 and its log at -inf.
            const double base = frequency[m] / present + 1e-2 / M;
            // Start 0 draws nothing and is the same on every run. For M = 3 state 0 gets the
            // factors 4/3, 5/3 and 2, state 1 gets 5/3, 1 and 5/3. The other starts take one draw
            // per cell, by state and then by symbol, so the loop order is part of the result.
            const double tilt = startIndex == 0
                                    ? 1.0 + static_cast<double>((k + 1) * (m + 1) % (M + 1)) / M
                                    : 0.5 + random.uniform();
            row[m] = base * tilt;
        }
        // The tilts change the row's sum, so it is scaled back to 1 as check demands.
        const double total = ascendingSum(row, static_cast<std::size_t>(M));
        for (int32_t m = 0; m < M; ++m) row[m] /= total;
    }
}

void draw(const HmmModel &model, const std::vector<double> &, int32_t k, RandomStream &random,
          double *row) {
    row[0] = drawIndex(random, model.params.data() + at(k, model.D), model.D);
}

}  // namespace

// The entries are matched by position. The 1 is the number of M-step passes runMStep makes: the
// counts need no second look at the data.
const Family kCategoricalFamily = {"categorical", paramCount, columns,      freeParameters, check,
                                   checkRow,      prepare,    logDensities, densitiesRowByRow<logDensities>,
                                   {1, mStepSums, mStepAdd, mStepFinish},        floors,
                                   start,         draw};

}  // namespace sarvetku::models
