// An emission family: what it checks, its log-density, its weighted M-step,
// its starting values, its draws and its count of free parameters. Each
// family is one file that fills one table of these functions.
#ifndef SARVETKU_MODELS_FAMILIES_FAMILY_H
#define SARVETKU_MODELS_FAMILIES_FAMILY_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/hmm_model.h"
#include "core/observations.h"
#include "simulation/random_stream.h"

namespace sarvetku::models {

// Per-column floors of the M-step: the smallest variance (Gaussian
// families) or rate (Poisson) an estimate may take.
using Floors = std::vector<double>;

// The sums of the M-step, one vector per pass, each from +0.0.
using MStepSums = std::vector<std::vector<double>>;

// The weighted M-step in pieces. Every sum of a pass runs in two levels, so
// that its bits do not depend on how the sequences are cut into parts:
// within each sequence over its rows in ascending order from +0.0 (the
// sequence's partial), then the partials of the sequences in sequence order
// from +0.0 (the pass's total; a single sequence's total is its partial).
// add adds rows [first, last) (one sequence's, each with its gamma, K per
// row) to sums[p], reading the totals of the passes before it; finish forms
// the new params from the totals (missing rows add nothing; a state with no
// weight keeps its params).
struct MStep {
    int32_t passes;
    MStepSums (*sums)(int32_t K, int32_t D);
    void (*add)(const HmmModel &model, const Observations &data, const double *gamma,
                int64_t first, int64_t last, int32_t pass, MStepSums &sums);
    void (*finish)(const HmmModel &model, const MStepSums &sums, const Floors &floors,
                   std::vector<double> &params);
};

struct Family {
    const char *name;
    // Doubles in params for K states and D dims; -1 for a D the family cannot have.
    int64_t (*paramCount)(int32_t K, int32_t D);
    // Columns of x per step.
    int32_t (*columns)(int32_t D);
    // Free parameters of the emission part.
    int64_t (*freeParameters)(int32_t K, int32_t D);
    // Throws ModelsError(E_MODEL) naming the field.
    void (*check)(const HmmModel &model);
    // Throws ModelsError(E_DATA) for a present row the family cannot take.
    void (*checkRow)(const HmmModel &model, const double *row, int64_t step);
    // Per-run constants (logarithms, Cholesky factors) computed once.
    std::vector<double> (*prepare)(const HmmModel &model);
    // log-density of one present row under each of the K states.
    void (*logDensities)(const HmmModel &model, const std::vector<double> &prepared,
                         const double *row, double *out);
    // The same for rows first .. first + count - 1 at once, state by state:
    // out[k*stride + i] for row first + i, every bit as logDensities gives
    // it. What a missing row gets is left open (its caller sets it).
    void (*logDensityRows)(const HmmModel &model, const std::vector<double> &prepared,
                           const Observations &data, int64_t first, int32_t count, double *out,
                           std::size_t stride);
    // New params from the posterior weights (see MStep and runMStep).
    MStep mStep;
    // Floors from the data; option >= 0 is used as it is for every column.
    Floors (*floors)(const Observations &data, int32_t D, double option);
    // Starting params: start 0 from quantiles of the data, others from random rows.
    void (*start)(const Observations &data, int32_t K, int32_t D, int32_t startIndex,
                  RandomStream &random, const Floors &floors, std::vector<double> &params);
    // One draw of a row under state k.
    void (*draw)(const HmmModel &model, const std::vector<double> &prepared, int32_t k,
                 RandomStream &random, double *row);
};

// logDensityRows for a family whose densities go row by row: its
// logDensities on each present row, written state by state.
template <void (*rowDensities)(const HmmModel &, const std::vector<double> &, const double *,
                               double *)>
void densitiesRowByRow(const HmmModel &model, const std::vector<double> &prepared,
                       const Observations &data, int64_t first, int32_t count, double *out,
                       std::size_t stride) {
    std::vector<double> row(static_cast<std::size_t>(model.K));
    for (int32_t i = 0; i < count; ++i) {
        if (data.missing(first + i)) continue;
        rowDensities(model, prepared, data.row(first + i), row.data());
        for (int32_t k = 0; k < model.K; ++k) out[k * stride + i] = row[k];
    }
}

// The family's table; throws ModelsError(E_ARGUMENT) for an unknown family.
const Family &familyOf(int32_t family);

// Pass `pass` of sequence `sequence` alone: its partial into scratch[pass]
// (cleared to +0.0 first); scratch holds the totals of the passes before it.
void sequencePartial(const Family &family, const HmmModel &model, const Observations &data,
                     const double *gamma, std::size_t sequence, int32_t pass,
                     MStepSums &scratch);

// total[j] += partial[j] for each of the pass's sums: one step of the
// sequence-ordered total.
void addPartial(const double *partial, std::size_t count, double *total);

// New params from the posterior weights gamma (n rows of K) of every row of
// data: each pass of the family's M-step in the two-level order above, then
// its finish.
void runMStep(const Family &family, const HmmModel &model, const Observations &data,
              const double *gamma, const Floors &floors, std::vector<double> &params);

// Tables of the families, one per file.
extern const Family kGaussianFamily;
extern const Family kPoissonFamily;
extern const Family kMvGaussianFamily;
extern const Family kMvGaussianDiagFamily;
extern const Family kCategoricalFamily;

}  // namespace sarvetku::models

#endif
