// The batch entries: the bits of sarvetku_posteriors and sarvetku_viterbi
// for any thread budget, and their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "brute_force.h"
#include "sarvetku_models_batch.h"

namespace sarvetku::models::testing {
namespace {

// Comparing memory tells -0.0 from +0.0 and lets a NaN equal itself, which == on doubles does not.
// The sizes are compared first so that memcmp stays within both vectors.
bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(BatchInterface, SmoothBatchGivesTheBitsOfPosteriorsAndViterbiOnAnyThreads) {
    // The fields are family, K, D, the initial probabilities, the transitions row after row, and
    // the parameters: here the means 0 and 3, then one spread per state.
    PlainModel m{SARVETKU_FAMILY_GAUSSIAN, 2, 1, {0.6, 0.4}, {0.9, 0.1, 0.3, 0.7}, {0.0, 3.0, 1.0, 1.5}};
    std::vector<double> x;
    // A NaN marks a missing observation. Step 0 is one of them and is also the whole first
    // sequence, so a sequence without any present value is covered.
    for (int t = 0; t < 300; ++t) x.push_back(std::sin(0.37 * t) * 3.0 + (t % 7 == 0 ? NAN : 0.0));
    const std::vector<int32_t> lengths = {1, 120, 79, 100};
    const sarvetku_model model = m.view();
    std::vector<double> posterior(600), loglik(4), logprob(4);
    std::vector<int32_t> path(300);
    // The single-purpose entries give the reference. The posterior has 300 steps times 2 states,
    // while the two likelihood outputs have one value per sequence.
    ASSERT_EQ(sarvetku_posteriors(&model, x.data(), lengths.data(), 4, posterior.data(),
                                  loglik.data()), SARVETKU_OK);
    ASSERT_EQ(sarvetku_viterbi(&model, x.data(), lengths.data(), 4, path.data(), logprob.data()),
              SARVETKU_OK);
    // A budget of 0 is accepted, unlike a negative one. The outputs are made anew for each budget
    // and filled with -1, so values left from an earlier round cannot pass for results.
    for (int32_t threads : {1, 3, 0}) {
        std::vector<double> p(600, -1.0), l(4), lp(4);
        std::vector<int32_t> q(300, -1);
        ASSERT_EQ(sarvetku_smooth_batch(&model, x.data(), lengths.data(), 4, threads, p.data(),
                                        l.data(), q.data(), lp.data()), SARVETKU_OK);
        EXPECT_TRUE(sameBits(p, posterior) && sameBits(l, loglik) && sameBits(lp, logprob));
        EXPECT_EQ(q, path);
    }
    // Any output may be left out.
    std::vector<double> l(4);
    ASSERT_EQ(sarvetku_smooth_batch(&model, x.data(), lengths.data(), 4, 2, nullptr, l.data(),
                                    nullptr, nullptr), SARVETKU_OK);
    EXPECT_TRUE(sameBits(l, loglik));
}

TEST(BatchInterface, SmoothBatchRefusesBadArgumentsAndWritesNothing) {
    PlainModel m{SARVETKU_FAMILY_GAUSSIAN, 2, 1, {0.6, 0.4}, {0.9, 0.1, 0.3, 0.7}, {0.0, 3.0, 1.0, 1.5}};
    const sarvetku_model model = m.view();
    const std::vector<double> x = {0.0, 1.0, INFINITY};
    const int32_t lengths[] = {3};
    std::vector<double> posterior(6, 7.0);
    // The data already hold an infinity here, yet the answer is the argument error: the thread
    // budget is checked before the observations.
    EXPECT_EQ(sarvetku_smooth_batch(&model, x.data(), lengths, 1, -1, posterior.data(), nullptr,
                                    nullptr, nullptr), SARVETKU_E_ARGUMENT);
    EXPECT_NE(std::string(sarvetku_models_last_error()).find("threads"), std::string::npos);
    // Infinity is refused where NaN would count as missing. The message numbers steps from 0, so
    // the third value is step 2.
    EXPECT_EQ(sarvetku_smooth_batch(&model, x.data(), lengths, 1, 1, posterior.data(), nullptr,
                                    nullptr, nullptr), SARVETKU_E_DATA);
    EXPECT_NE(std::string(sarvetku_models_last_error()).find("step 2"), std::string::npos);
    // The filler 7.0 must survive both refusals.
    EXPECT_EQ(posterior, std::vector<double>(6, 7.0));
}

// Five EM iterations over two parts, as a caller of the part entries runs
// them, against sarvetku_fit from the same model: the same bits. With
// `memory`, every E-step runs in it (parts of two sizes, one after another).
void expectPartsGiveTheFit(PlainModel start, const std::vector<double> &x, int32_t columns,
                           const std::vector<int32_t> &lengths, std::size_t split,
                           sarvetku_expect_memory *memory = nullptr) {
    const int32_t iterations = 5, K = start.K;
    PlainModel fitted = start;
    sarvetku_model target = fitted.view();
    sarvetku_fit_options options;
    sarvetku_fit_options_default(&options);
    // The fit has to begin at the given parameters, and a tolerance of 0 is meant to let it run
    // through its five iterations. The variance floor must be the same as the one passed to
    // sarvetku_m_step below, or the two routes would part.
    options.from_model = 1;
    options.tol = 0.0;
    options.max_iter = iterations;
    options.var_floor = 1e-3;
    sarvetku_fit_result result;
    ASSERT_EQ(sarvetku_fit(&target, x.data(), lengths.data(), static_cast<int32_t>(lengths.size()),
                           &options, &result, nullptr), SARVETKU_OK);
    // A fit that stopped early would have done fewer updates than the loop below, and the
    // comparison would mean nothing.
    ASSERT_EQ(result.iterations, iterations);

    // The split counts sequences, not rows, so no sequence is cut. With lengths 150, 1, 99, 150
    // and a split of 2, the parts have 151 and 249 rows.
    const std::vector<std::vector<int32_t>> parts = {
        {lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(split)},
        {lengths.begin() + static_cast<std::ptrdiff_t>(split), lengths.end()}};
    int64_t firstRow = 0;
    for (std::size_t s = 0; s < split; ++s) firstRow += lengths[s];
    // Observations lie row after row, so the second part starts firstRow * columns doubles in. For
    // two columns and 100 rows in the first part that is 200.
    const double *rows[2] = {x.data(), x.data() + firstRow * columns};
    const int64_t counts[2] = {firstRow, static_cast<int64_t>(x.size()) / columns - firstRow};
    int32_t passes = 0;
    int64_t size = 0;
    // Family, K and D alone fix the number of passes and the size of the sums, so one query serves
    // for the whole run.
    ASSERT_EQ(sarvetku_m_step_layout(start.family, K, start.D, &passes, &size), SARVETKU_OK);
    PlainModel current = start;
    // Both parts get their E-step from the same model. Only when their sums are complete does the
    // M-step replace it, and the next round takes a new view of the result.
    for (int32_t iteration = 0; iteration < iterations; ++iteration) {
        sarvetku_model model = current.view();
        // The posteriors stay separate for each part because each pass of the M-step reads them
        // again. The other two are gathered over both parts, one block per sequence.
        std::vector<double> gamma[2], first, moves;
        for (int p = 0; p < 2; ++p) {
            const std::size_t n = parts[p].size();
            // Each sequence gives K values for its first step and K * K for its moves, kept apart
            // and not summed here. Since n is a std::size_t, the products are formed in that type.
            std::vector<double> loglik(n), f(n * K), m(n * K * K);
            gamma[p].resize(static_cast<std::size_t>(counts[p]) * K);
            // The thread budget is 1 for the first part and 2 for the second, so the bits must not
            // depend on it either.
            const int status =
                memory ? sarvetku_expect_part_in(memory, &model, rows[p], parts[p].data(),
                                                 static_cast<int32_t>(n), 1 + p, gamma[p].data(),
                                                 loglik.data(), f.data(), m.data())
                       : sarvetku_expect_part(&model, rows[p], parts[p].data(),
                                              static_cast<int32_t>(n), 1 + p, gamma[p].data(),
                                              loglik.data(), f.data(), m.data());
            ASSERT_EQ(status, SARVETKU_OK);
            // Part 0 is appended before part 1, which keeps the blocks in the order of the
            // sequences. The M-step adds them in that order, and another order could change the
            // last bits.
            first.insert(first.end(), f.begin(), f.end());
            moves.insert(moves.end(), m.begin(), m.end());
        }
        // The sums are cleared once per iteration and not between passes, because a second pass
        // needs the totals of the first.
        std::vector<double> sums(static_cast<std::size_t>(size), 0.0);
        // The passes form the outer loop: pass 1 takes deviations about means from the totals over
        // both parts, so no part may start it before the other has finished pass 0.
        for (int32_t pass = 0; pass < passes; ++pass) {
            for (int p = 0; p < 2; ++p) {
                ASSERT_EQ(sarvetku_m_step_add(&model, rows[p], parts[p].data(),
                                              static_cast<int32_t>(parts[p].size()),
                                              gamma[p].data(), pass, sums.data()), SARVETKU_OK);
            }
        }
        // The count covers the sequences of both parts and must match the number of blocks in
        // first and moves.
        ASSERT_EQ(sarvetku_m_step(&model, static_cast<int64_t>(lengths.size()), first.data(),
                                  moves.data(), sums.data(), 1e-3), SARVETKU_OK);
    }
    EXPECT_TRUE(sameBits(current.init, fitted.init));
    EXPECT_TRUE(sameBits(current.transitions, fitted.transitions));
    EXPECT_TRUE(sameBits(current.params, fitted.params));
}

TEST(BatchInterface, EmInPartsGivesTheBitsOfTheFit) {
    std::vector<double> x;
    for (int t = 0; t < 400; ++t) x.push_back(std::sin(0.21 * t) * 2.0 + std::cos(1.7 * t));
    // The missing step falls inside the first sequence, so the E-step and the sums both have to
    // pass over a row.
    x[17] = NAN;
    std::vector<double> xy;
    // Each step appends its two columns side by side, giving 300 rows that match the lengths 100,
    // 120 and 80.
    for (int t = 0; t < 300; ++t) {
        xy.push_back(std::sin(0.3 * t));
        xy.push_back(std::cos(0.11 * t) + 0.1 * t / 300.0);
    }
    // One memory for both models: the larger part first, then smaller ones.
    sarvetku_expect_memory *memory = sarvetku_expect_memory_new();
    ASSERT_NE(memory, nullptr);
    // The null round goes through sarvetku_expect_part, the other through sarvetku_expect_part_in.
    // In the second, one memory serves models of one and of two columns, so whatever it keeps from
    // an earlier call must not reach a later result.
    for (sarvetku_expect_memory *kept : {static_cast<sarvetku_expect_memory *>(nullptr), memory}) {
        expectPartsGiveTheFit({SARVETKU_FAMILY_GAUSSIAN, 2, 1, {0.6, 0.4}, {0.9, 0.1, 0.3, 0.7},
                               {-1.0, 1.0, 1.0, 1.5}}, x, 1, {150, 1, 99, 150}, 2, kept);
        // The parameters are the two mean vectors, then one full 2 x 2 covariance per state: 4 + 2
        // * 4 = 12 values.
        expectPartsGiveTheFit({SARVETKU_FAMILY_MVGAUSSIAN, 2, 2, {0.5, 0.5}, {0.8, 0.2, 0.2, 0.8},
                               {-0.5, 0.0, 0.5, 0.0, 1.0, 0.2, 0.2, 1.0, 1.0, -0.1, -0.1, 1.0}},
                              xy, 2, {100, 120, 80}, 1, kept);
    }
    // The refusals of sarvetku_expect_part, under the entry's own name.
    PlainModel m{SARVETKU_FAMILY_GAUSSIAN, 2, 1, {0.6, 0.4}, {0.9, 0.1, 0.3, 0.7},
                 {0.0, 3.0, 1.0, 1.5}};
    const sarvetku_model model = m.view();
    const double bad[] = {0.0, 1.0, INFINITY};
    const int32_t three[] = {3};
    std::vector<double> gamma(6), loglik(1), first(2), moves(4);
    // The memory has been through many calls by now and must still report bad data properly. With
    // a null memory the same bad data are passed, so the argument error shows that the pointer is
    // checked first.
    for (sarvetku_expect_memory *given : {memory, static_cast<sarvetku_expect_memory *>(nullptr)}) {
        EXPECT_EQ(sarvetku_expect_part_in(given, &model, bad, three, 1, 1, gamma.data(),
                                          loglik.data(), first.data(), moves.data()),
                  given ? SARVETKU_E_DATA : SARVETKU_E_ARGUMENT);
        EXPECT_EQ(std::string(sarvetku_models_last_error()),
                  given ? "sarvetku_expect_part_in: step 2: infinite value"
                        : "sarvetku_expect_part_in: memory is null");
    }
    sarvetku_expect_memory_free(memory);
    // Freeing null is allowed and does nothing the test could notice; the real memory is freed
    // once, after its last use.
    sarvetku_expect_memory_free(nullptr);
}

// A valid model of the family with K states and D columns (M symbols).
PlainModel plainModel(int32_t family, int32_t K, int32_t D) {
    // Uniform probabilities are valid for any K. The parameters start empty because their number
    // depends on the family.
    PlainModel m{family, K, D, std::vector<double>(K, 1.0 / K),
                 std::vector<double>(static_cast<std::size_t>(K) * K, 1.0 / K), {}};
    const std::size_t cells = static_cast<std::size_t>(K) * D;
    switch (family) {
    case SARVETKU_FAMILY_MVGAUSSIAN:
        // K * D means come first, then K matrices of D * D values, which is cells * D in total.
        m.params.assign(cells + cells * D, 0.0);
        for (std::size_t k = 0; k < static_cast<std::size_t>(K); ++k) {
            // Entry (d, d) of a D x D matrix lies at d * D + d. For K = 3 and D = 2, state 1 and d
            // = 1 give 6 + 4 + 3 = 13, the last cell of the second matrix.
            for (int32_t d = 0; d < D; ++d) m.params[cells + k * D * D + d * (D + 1)] = 1.0;
        }
        break;
    // Each state has D symbol probabilities, which must sum to 1.
    case SARVETKU_FAMILY_CATEGORICAL: m.params.assign(cells, 1.0 / D); break;
    case SARVETKU_FAMILY_POISSON: m.params.assign(cells, 2.0); break;
    default: m.params.assign(2 * cells, 1.0); break;  // means, then sd or var
    }
    return m;
}

// The M-step's sums written out plainly, in the layout of
// sarvetku_m_step_layout, over the present rows: each sum first within each
// sequence in ascending row order from +0.0, then those partials in
// sequence order from +0.0; pass 1 about the means of pass 0's totals.
std::vector<double> plainSums(const PlainModel &m, const std::vector<double> &x,
                              const std::vector<double> &gamma,
                              const std::vector<int32_t> &lengths) {
    const int32_t K = m.K, D = m.D;
    // For the categorical family D is the number of symbols, not of columns: a row holds a single
    // symbol.
    const bool symbols = m.family == SARVETKU_FAMILY_CATEGORICAL;
    const int32_t columns = symbols ? 1 : D;
    const std::size_t cells = static_cast<std::size_t>(K) * D;
    // One NaN is enough to drop the whole row, even if its other columns have values.
    const auto missing = [&](std::size_t t) {
        for (int32_t d = 0; d < columns; ++d) {
            if (std::isnan(x[t * columns + d])) return true;
        }
        return false;
    };
    // partial(first, last) of one pass over one sequence's rows, from +0.0.
    const auto twoLevel = [&](std::size_t count, const auto &partial) {
        // Floating-point addition is not associative, so adding a sequence's partial to the total
        // is not the same as carrying on with the total row by row. The bits match only if both
        // levels are kept.
        std::vector<double> total(count, +0.0);
        std::size_t first = 0;
        for (int32_t length : lengths) {
            const std::vector<double> part = partial(first, first + length);
            for (std::size_t j = 0; j < count; ++j) total[j] += part[j];
            first += length;
        }
        return total;
    };
    if (symbols) {
        return twoLevel(cells, [&](std::size_t first, std::size_t last) {
            std::vector<double> counts(cells, +0.0);
            for (std::size_t t = first; t < last; ++t) {
                // The test has to come before the cast below, since converting a NaN to an integer
                // is undefined.
                if (missing(t)) continue;
                for (int32_t k = 0; k < K; ++k) {
                    // The count of a symbol grows by the posterior of the state. The symbol is
                    // used as an index unchecked, so it must be from 0 to D - 1.
                    counts[k * D + static_cast<std::size_t>(x[t])] += gamma[t * K + k];
                }
            }
            return counts;
        });
    }
    // The layout is K weights, then K * D weighted sums of the observations.
    std::vector<double> sums = twoLevel(K + cells, [&](std::size_t first, std::size_t last) {
        std::vector<double> weight(K, +0.0), total(cells, +0.0);
        for (std::size_t t = first; t < last; ++t) {
            if (missing(t)) continue;
            for (std::size_t c = 0; c < cells; ++c) {
                // Cell c belongs to state c / D and column c % D. The weight is added only at a
                // state's first column, once per row: with D = 2, cell 2 adds to the weight of
                // state 1 and cell 3 does not.
                if (c % D == 0) weight[c / D] += gamma[t * K + c / D];
                total[c] += gamma[t * K + c / D] * x[t * D + c % D];
            }
        }
        weight.insert(weight.end(), total.begin(), total.end());
        return weight;
    });
    // Poisson needs no second moments, so its sums end after pass 0. With K = 2 and D = 1 that
    // makes 4 values.
    if (m.family == SARVETKU_FAMILY_POISSON) return sums;
    const bool full = m.family == SARVETKU_FAMILY_MVGAUSSIAN;
    // A full covariance takes D * D cells per state, the other families one per column.
    const std::size_t count = full ? cells * D : cells;
    const std::vector<double> second = twoLevel(count, [&](std::size_t first, std::size_t last) {
        std::vector<double> partial(count, +0.0);
        for (std::size_t t = first; t < last; ++t) {
            if (missing(t)) continue;
            for (std::size_t k = 0; k < static_cast<std::size_t>(K); ++k) {
                const double g = gamma[t * K + k];
                std::vector<double> e(D);
                // The mean is the state's weighted sum over its weight, both over all sequences. A
                // mean from the current sequence alone would give other deviations, so sums must
                // be finished before this pass begins.
                for (int32_t d = 0; d < D; ++d) e[d] = x[t * D + d] - sums[K + k * D + d] / sums[k];
                for (int32_t i = 0; i < D; ++i) {
                    if (!full) partial[k * D + i] += g * (e[i] * e[i]);
                    // Only the lower triangle is summed and the cells above it stay +0.0. For D =
                    // 2 the offsets 0, 2 and 3 are filled and offset 1 is not. The library's sums
                    // are compared cell by cell, so they must leave it at zero too. The product of
                    // deviations is formed before the weight is applied, which also fixes the
                    // rounding.
                    for (int32_t j = 0; full && j <= i; ++j) {
                        partial[k * D * D + i * D + j] += g * (e[i] * e[j]);
                    }
                }
            }
        }
        return partial;
    });
    sums.insert(sums.end(), second.begin(), second.end());
    return sums;
}

// Three sequences against the plain sums, the same bits three ways:
// sarvetku_m_step_add over two parts (the first sequence, then the other
// two, every pass of the first part, then of the second, as a caller of the
// parts runs them), sarvetku_m_step_partials of each part then
// sarvetku_m_step_add_partials, and sarvetku_m_step_partials of all three
// in one call; for few states (with loops of their own) and many.
TEST(BatchInterface, MStepSumsAreThePlainTwoLevelSumsInParts) {
    struct Case {
        int32_t family, K, D;
    };
    const Case cases[] = {
        {SARVETKU_FAMILY_GAUSSIAN, 1, 1},        {SARVETKU_FAMILY_GAUSSIAN, 3, 1},
        {SARVETKU_FAMILY_GAUSSIAN, 8, 1},        {SARVETKU_FAMILY_GAUSSIAN, 9, 1},
        {SARVETKU_FAMILY_POISSON, 2, 1},         {SARVETKU_FAMILY_POISSON, 11, 1},
        {SARVETKU_FAMILY_MVGAUSSIAN, 3, 2},      {SARVETKU_FAMILY_MVGAUSSIAN, 9, 3},
        {SARVETKU_FAMILY_MVGAUSSIAN_DIAG, 8, 2}, {SARVETKU_FAMILY_MVGAUSSIAN_DIAG, 2, 3},
        {SARVETKU_FAMILY_CATEGORICAL, 3, 3},     {SARVETKU_FAMILY_CATEGORICAL, 9, 4},
    };
    const int32_t n = 203, split = 120;
    // The lengths are 120, 31 and 52, and the first part ends where the first sequence does.
    const std::vector<int32_t> lengths = {split, 31, n - split - 31};
    for (const Case &c : cases) {
        SCOPED_TRACE("family " + std::to_string(c.family) + ", K = " + std::to_string(c.K) +
                     ", D = " + std::to_string(c.D));
        PlainModel m = plainModel(c.family, c.K, c.D);
        const int32_t columns = sarvetku_columns(c.family, c.D);
        std::vector<double> x(static_cast<std::size_t>(n) * columns);
        for (std::size_t i = 0; i < x.size(); ++i) {
            // The wave lies between 0 and 2. The factor 0.999 keeps a symbol below D: for D = 4
            // the largest value is 3.996, which floors to 3. Poisson gets whole counts up to 8.
            // The Gaussian values are inexact on purpose of the check, since exact sums would hide
            // a change in the order of additions.
            const double wave = std::sin(0.37 * static_cast<double>(i)) + 1.0;
            x[i] = c.family == SARVETKU_FAMILY_CATEGORICAL ? std::floor(wave * 0.5 * c.D * 0.999)
                   : c.family == SARVETKU_FAMILY_POISSON   ? std::floor(4.0 * wave)
                                                           : 3.0 * wave - 1.0 / 3.0;
        }
        // The missing rows include both sides of the border between the parts, 119 and 120, and
        // the very first and last row. Only column 0 is NaN, so with several columns the rest of
        // the row holds values that must still be ignored.
        for (int32_t t : {0, 7, 119, 120, 202}) x[static_cast<std::size_t>(t) * columns] = NAN;
        std::vector<double> gamma(static_cast<std::size_t>(n) * c.K);
        for (std::size_t i = 0; i < gamma.size(); ++i) {
            // These weights do not sum to 1 over the states, which the sums do not need. Some are
            // exactly 0, so rows that give a state no weight are covered as well.
            gamma[i] = i % 13 == 0 ? 0.0 : std::fabs(std::cos(1.3 * static_cast<double>(i))) / 3.0;
        }
        int32_t passes = 0;
        int64_t size = 0;
        ASSERT_EQ(sarvetku_m_step_layout(c.family, c.K, c.D, &passes, &size), SARVETKU_OK);
        const std::vector<double> expected = plainSums(m, x, gamma, lengths);
        sarvetku_model model = m.view();
        const std::size_t rows[2] = {0, split};
        // The counts are of sequences. Part p also starts at sequence p, so &lengths[p] is the
        // right start for both: one length from index 0, two from index 1.
        const int32_t counts[2] = {1, 2};
        std::vector<double> added(static_cast<std::size_t>(size), 0.0), joined = added,
                            whole = added;
        for (int32_t pass = 0; pass < passes; ++pass) {
            // The partials of both parts are taken from the same totals, those before this pass,
            // although joined already holds the first part when the second is computed. In pass 1
            // this copy carries the finished sums of pass 0.
            const std::vector<double> before = joined;
            for (int p = 0; p < 2; ++p) {
                const double *px = x.data() + rows[p] * columns, *pg = gamma.data() + rows[p] * c.K;
                ASSERT_EQ(sarvetku_m_step_add(&model, px, &lengths[p], counts[p], pg, pass,
                                              added.data()), SARVETKU_OK)
                    << sarvetku_models_last_error();
                // Each sequence has a block of the full size. The filler -1.0 would spoil the
                // totals if a cell that the pass does not write were added.
                std::vector<double> partials(counts[p] * static_cast<std::size_t>(size), -1.0);
                ASSERT_EQ(sarvetku_m_step_partials(&model, px, &lengths[p], counts[p], pg, pass,
                                                   before.data(), partials.data()), SARVETKU_OK);
                // The parts are joined in sequence order, as the two-level sum requires.
                ASSERT_EQ(sarvetku_m_step_add_partials(&model, counts[p], pass, partials.data(),
                                                       joined.data()), SARVETKU_OK);
            }
            std::vector<double> partials(3 * static_cast<std::size_t>(size), -1.0);
            // No copy is needed here: the partials of the three sequences are complete before
            // whole is added to.
            ASSERT_EQ(sarvetku_m_step_partials(&model, x.data(), lengths.data(), 3, gamma.data(),
                                               pass, whole.data(), partials.data()), SARVETKU_OK);
            ASSERT_EQ(sarvetku_m_step_add_partials(&model, 3, pass, partials.data(), whole.data()),
                      SARVETKU_OK);
        }
        EXPECT_TRUE(sameBits(added, expected));
        EXPECT_TRUE(sameBits(joined, expected));
        EXPECT_TRUE(sameBits(whole, expected));
    }
}

TEST(BatchInterface, EmPartsRefuseBadArguments) {
    PlainModel m{SARVETKU_FAMILY_POISSON, 2, 1, {0.6, 0.4}, {0.9, 0.1, 0.3, 0.7}, {1.0, 3.0}};
    sarvetku_model model = m.view();
    const std::vector<double> x = {1.0, 2.0, 3.0};
    const int32_t lengths[] = {3};
    std::vector<double> gamma(6), sums(4, 0.0), first(2), moves(4);
    // Poisson has a single pass, number 0, so pass 1 is out of range here though it would be valid
    // for a Gaussian model.
    EXPECT_EQ(sarvetku_m_step_add(&model, x.data(), lengths, 1, gamma.data(), 1, sums.data()),
              SARVETKU_E_ARGUMENT);
    EXPECT_NE(std::string(sarvetku_models_last_error()).find("pass must be from 0 to 0"),
              std::string::npos);
    // The sums have K weights and K weighted totals, 4 values, and so does the partial of the one
    // sequence.
    std::vector<double> partials(4, 7.0);
    EXPECT_EQ(sarvetku_m_step_partials(&model, x.data(), lengths, 1, gamma.data(), 1, sums.data(),
                                       partials.data()), SARVETKU_E_ARGUMENT);
    EXPECT_EQ(sarvetku_m_step_add_partials(&model, 1, -1, partials.data(), sums.data()),
              SARVETKU_E_ARGUMENT);
    EXPECT_EQ(sarvetku_m_step_add_partials(&model, 1, 0, nullptr, sums.data()),
              SARVETKU_E_ARGUMENT);
    // The refused calls must leave both arrays as they were, so a caller can correct the argument
    // and go on with the same sums.
    EXPECT_TRUE(sameBits(partials, std::vector<double>(4, 7.0)));
    EXPECT_TRUE(sameBits(sums, std::vector<double>(4, 0.0)));
    // A variance floor of 0 is refused even for Poisson, whose parameters contain no variance.
    EXPECT_EQ(sarvetku_m_step(&model, 1, first.data(), moves.data(), sums.data(), 0.0),
              SARVETKU_E_ARGUMENT);
    EXPECT_NE(std::string(sarvetku_models_last_error()).find("var_floor"), std::string::npos);
    // An unknown family is an argument error here, with both outputs null.
    EXPECT_EQ(sarvetku_m_step_layout(99, 2, 1, nullptr, nullptr), SARVETKU_E_ARGUMENT);
}

}  // namespace
}  // namespace sarvetku::models::testing
