// Batch entries with a thread budget per call, and EM over data held in
// parts (include/sarvetku_models_batch.h): the E-step, M-step and Viterbi
// code of sarvetku_fit and the entries of c_api.cpp, called in pieces.
#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "checked_arguments.h"
#include "core/models_error.h"
#include "core/thread_pool.h"
#include "families/family.h"
#include "fitting/baum_welch.h"
#include "inference/viterbi.h"
#include "last_error.h"
#include "sarvetku_models_batch.h"

// The E-step's scratch, kept by the caller between calls.
struct sarvetku_expect_memory {
    // Both buffers hold results of the latest call until they are copied out: rows the posterior
    // weights (n x K), perSequence one log-likelihood per sequence.
    std::vector<double> rows, perSequence;
    sarvetku::models::Statistics statistics;
    sarvetku::models::Workspaces workspaces;
};

namespace sarvetku::models {
namespace {

// 0 passes because it stands for every core; only negative budgets are refused.
void requireThreads(int32_t threads) { require(threads >= 0, "threads must be >= 0"); }

// Families that refuse a present row for an infinite value and for nothing else.
bool refusesOnlyInfinities(int32_t family) {
    return family == SARVETKU_FAMILY_GAUSSIAN || family == SARVETKU_FAMILY_MVGAUSSIAN ||
           family == SARVETKU_FAMILY_MVGAUSSIAN_DIAG;
}

// Scans to the end without an early exit and gives false for zero values. NaN is not infinite, so
// missing observations do not trip it.
bool anyInfinite(const double *values, int64_t count) {
    bool found = false;
    for (int64_t i = 0; i < count; ++i) found |= std::isinf(values[i]);
    return found;
}

// The observations checked as checkedData checks them. A part goes through
// these entries once per pass of every iteration, and the row-by-row check
// would cost a third of an M-step pass: for the Gaussian families one scan
// for infinities stands in for it, and the row-by-row check runs (naming
// the step) only when the scan finds one.
Observations checkedPart(const HmmModel &model, const double *x, const int32_t *lengths,
                         int32_t sequences) {
    // Poisson and categorical rows can be refused for other reasons, such as a fraction or a code
    // out of range, so the scan cannot stand in for their full check.
    if (!refusesOnlyInfinities(model.family)) return checkedData(model, x, lengths, sequences);
    Observations data = observationsOf(model, x, lengths, sequences);
    // The scan looks at raw values and ignores whether a row is missing as a whole, so a hit is
    // not yet an error: checkedData decides, and either raises the error or returns the
    // observations.
    return anyInfinite(x, data.n * data.columns) ? checkedData(model, x, lengths, sequences)
                                                 : data;
}

// The M-step's sums from one flat array.
MStepSums unflatten(const Family &family, const HmmModel &model, const double *flat) {
    // The family supplies one vector per pass, already of the right size; the flat array must hold
    // at least their total, laid end to end in pass order.
    MStepSums sums = family.mStep.sums(model.K, model.D);
    for (std::vector<double> &pass : sums) {
        std::copy(flat, flat + pass.size(), pass.begin());
        flat += pass.size();
    }
    return sums;
}

std::size_t flatSize(const MStepSums &sums) {
    std::size_t size = 0;
    for (const std::vector<double> &pass : sums) size += pass.size();
    return size;
}

// Where pass `pass`'s sums start in the flat array.
std::size_t passOffset(const MStepSums &sums, int32_t pass) {
    // Adds up the sizes of the earlier passes. With passes of 3 and 4 doubles, pass 0 starts at 0
    // and pass 1 at 3, while flatSize gives 7.
    std::size_t at = 0;
    for (int32_t p = 0; p < pass; ++p) at += sums[p].size();
    return at;
}

// Must run before pass indexes the sums or reaches passOffset, since neither checks the range
// itself.
void requirePass(const Family &family, int32_t pass) {
    require(pass >= 0 && pass < family.mStep.passes,
            "pass must be from 0 to " + std::to_string(family.mStep.passes - 1));
}

void requireStatistics(int64_t n_seq, const double *first, const double *transitions,
                       const double *sums) {
    require(first && transitions && sums, "first, transitions and sums must not be null");
    require(n_seq >= 1, "n_seq must be at least 1");
}

// The next model of an iteration into *model, with the floors that
// floorsOf(the iteration's model) gives.
template <typename FloorsOf>
void nextModel(sarvetku_model *model, int64_t n_seq, const double *first,
               const double *transitions, const double *sums, FloorsOf floorsOf) {
    // The work is done on a checked copy; the caller's model is written only by storeModel at the
    // end, so an error on the way leaves it as it was.
    HmmModel next = checkedModel(model);
    // mStepChain changes next, while the floors and the family's finish step need the iteration's
    // own model, hence this second copy.
    const HmmModel previous = next;
    const Floors floors = floorsOf(previous);
    // Widened before multiplying: K * K with K = 65535 is 4294836225, which does not fit in
    // int32_t.
    const std::size_t K = static_cast<std::size_t>(next.K), count = static_cast<std::size_t>(n_seq);
    Statistics statistics;
    statistics.first.assign(first, first + count * K);
    statistics.transitions.assign(transitions, transitions + count * K * K);
    mStepChain(statistics, count, next);
    const Family &family = familyOf(next.family);
    std::vector<double> params;
    // The parameters are built in a separate vector from the previous model and the completed sums
    // of every pass, and replace next.params only once finish has returned.
    family.mStep.finish(previous, unflatten(family, previous, sums), floors, params);
    next.params = std::move(params);
    storeModel(next, *model);
}

// sarvetku_expect_part's work with its scratch in `memory`: every vector
// starts as a fresh one would (cleared, then sized), only its capacity kept.
int expectPart(const char *entry, sarvetku_expect_memory &memory, const sarvetku_model *model,
               const double *x, const int32_t *lengths, int32_t n_seq, int32_t threads,
               double *gamma, double *loglik, double *first, double *transitions) {
    // Everything that can throw runs inside guarded, under the name of the calling entry, so
    // failures become a status code and a message rather than an exception crossing the C
    // interface.
    return guarded(entry, [&] {
        requireThreads(threads);
        require(gamma && loglik && first && transitions,
                "gamma, loglik, first and transitions must not be null");
        const HmmModel copy = checkedModel(model);
        const Observations data = checkedPart(copy, x, lengths, n_seq);
        std::vector<double> &rows = memory.rows, &perSequence = memory.perSequence;
        Statistics &statistics = memory.statistics;
        // assign overwrites every element, so no value of an earlier call survives, yet it reuses
        // the capacity when the new part is no larger than an earlier one.
        rows.assign(static_cast<std::size_t>(data.n) * copy.K, 0.0);
        // Clearing keeps the capacity but drops the old elements: a resize from empty initialises
        // every element, whereas one from the old size would keep stale values in front.
        for (std::vector<double> *cleared : {&perSequence, &statistics.logLikelihood,
                                              &statistics.first, &statistics.transitions}) {
            cleared->clear();
        }
        withThreads(threads, [&] {
            eStep(copy, data, rows, &statistics, &perSequence, memory.workspaces);
        });
        // The caller's arrays are touched only after the whole E-step has succeeded, which keeps
        // the rule that a failed call writes no output in part.
        std::copy(rows.begin(), rows.end(), gamma);
        std::copy(perSequence.begin(), perSequence.end(), loglik);
        std::copy(statistics.first.begin(), statistics.first.end(), first);
        std::copy(statistics.transitions.begin(), statistics.transitions.end(), transitions);
    });
}

}  // namespace
}  // namespace sarvetku::models

using namespace sarvetku::models;

extern "C" {

int sarvetku_smooth_batch(const sarvetku_model *model, const double *x, const int32_t *lengths,
                          int32_t n_seq, int32_t threads, double *posterior, double *loglik,
                          int32_t *path, double *logprob) {
    return guarded("sarvetku_smooth_batch", [&] {
        requireThreads(threads);
        const HmmModel copy = checkedModel(model);
        const Observations data = checkedPart(copy, x, lengths, n_seq);
        std::vector<double> gamma, perSequence, logProbability;
        std::vector<int32_t> states;
        withThreads(threads, [&] {
            // The posteriors and the log-likelihoods come from the same pass, so asking for either
            // one runs it in full; when both are null it is skipped. The Viterbi pair below works
            // the same way.
            if (posterior || loglik) expectAll(copy, data, gamma, &perSequence);
            if (path || logprob) viterbiAll(copy, data, states, logProbability);
        });
        // Copying waits until both computations are done, so a failure in Viterbi cannot leave
        // posterior already filled.
        if (posterior) std::copy(gamma.begin(), gamma.end(), posterior);
        if (loglik) std::copy(perSequence.begin(), perSequence.end(), loglik);
        if (path) std::copy(states.begin(), states.end(), path);
        if (logprob) std::copy(logProbability.begin(), logProbability.end(), logprob);
    });
}

int sarvetku_m_step_layout(int32_t family, int32_t n_states, int32_t n_dims, int32_t *passes,
                           int64_t *sums) {
    return guarded("sarvetku_m_step_layout", [&] {
        // sarvetku_param_count gives -1 for an unknown family or bad sizes, which makes it the
        // check that must precede familyOf and the sizing of the sums.
        require(sarvetku_param_count(family, n_states, n_dims) >= 0,
                "unknown family or sizes out of range");
        const Family &f = familyOf(family);
        int64_t count = 0;
        // Builds the family's empty sums just to measure them, so the count agrees with the layout
        // that unflatten and passOffset use.
        for (const std::vector<double> &pass : f.mStep.sums(n_states, n_dims)) {
            count += static_cast<int64_t>(pass.size());
        }
        if (passes) *passes = f.mStep.passes;
        if (sums) *sums = count;
    });
}

int sarvetku_expect_part(const sarvetku_model *model, const double *x, const int32_t *lengths,
                         int32_t n_seq, int32_t threads, double *gamma, double *loglik,
                         double *first, double *transitions) {
    // Scratch that lives for this call alone; sarvetku_expect_part_in runs the same code on
    // scratch the caller keeps.
    sarvetku_expect_memory memory;
    return expectPart("sarvetku_expect_part", memory, model, x, lengths, n_seq, threads, gamma,
                      loglik, first, transitions);
}

sarvetku_expect_memory *sarvetku_expect_memory_new(void) {
    // The nothrow form yields null when the allocation fails, which is how this entry reports it,
    // having no status code to return.
    return new (std::nothrow) sarvetku_expect_memory;
}

void sarvetku_expect_memory_free(sarvetku_expect_memory *memory) { delete memory; }

int sarvetku_expect_part_in(sarvetku_expect_memory *memory, const sarvetku_model *model,
                            const double *x, const int32_t *lengths, int32_t n_seq,
                            int32_t threads, double *gamma, double *loglik, double *first,
                            double *transitions) {
    // Tested before the reference is formed below; the failing require inside guarded gives this
    // error the same code and message path as the others.
    if (memory == nullptr) {
        return guarded("sarvetku_expect_part_in", [] { require(false, "memory is null"); });
    }
    return expectPart("sarvetku_expect_part_in", *memory, model, x, lengths, n_seq, threads,
                      gamma, loglik, first, transitions);
}

int sarvetku_m_step_partials(const sarvetku_model *model, const double *x,
                             const int32_t *lengths, int32_t n_seq, const double *gamma,
                             int32_t pass, const double *sums, double *partials) {
    return guarded("sarvetku_m_step_partials", [&] {
        require(gamma && sums && partials, "gamma, sums and partials must not be null");
        const HmmModel copy = checkedModel(model);
        const Observations data = checkedPart(copy, x, lengths, n_seq);
        const Family &family = familyOf(copy.family);
        requirePass(family, pass);
        // A private copy of the totals: the passes before this one stay readable for
        // sequencePartial, while the slot of the current pass serves as its output.
        MStepSums scratch = unflatten(family, copy, sums);
        const std::size_t size = flatSize(scratch), at = passOffset(scratch, pass);
        for (std::size_t s = 0; s < data.lengths.size(); ++s) {
            // After this call scratch[pass] holds the sums of sequence s alone, which is why it
            // can be copied out at once and reused for the next sequence.
            sequencePartial(family, copy, data, gamma, s, pass, scratch);
            double *row = partials + s * size;
            // The whole row is cleared first so that the slots of other passes read +0.0. With
            // size 7 and pass 1 at offset 3, sequence 2's row begins at 14 and its sums at 17.
            std::fill(row, row + size, +0.0);
            std::copy(scratch[pass].begin(), scratch[pass].end(), row + at);
        }
    });
}

int sarvetku_m_step_add_partials(const sarvetku_model *model, int64_t n_seq, int32_t pass,
                                 const double *partials, double *sums) {
    return guarded("sarvetku_m_step_add_partials", [&] {
        require(partials && sums, "partials and sums must not be null");
        // Zero sequences are accepted and leave sums unchanged, unlike in the M-step itself, which
        // needs at least one.
        require(n_seq >= 0, "n_seq must be >= 0");
        const HmmModel copy = checkedModel(model);
        const Family &family = familyOf(copy.family);
        requirePass(family, pass);
        const MStepSums layout = family.mStep.sums(copy.K, copy.D);
        const std::size_t size = flatSize(layout), at = passOffset(layout, pass);
        for (int64_t s = 0; s < n_seq; ++s) {
            // Only the slots of this pass are added, one sequence after another. Floating-point
            // addition is not associative, so a different order or grouping could change the last
            // bits.
            addPartial(partials + static_cast<std::size_t>(s) * size + at, layout[pass].size(),
                       sums + at);
        }
    });
}

int sarvetku_m_step_add(const sarvetku_model *model, const double *x, const int32_t *lengths,
                        int32_t n_seq, const double *gamma, int32_t pass, double *sums) {
    return guarded("sarvetku_m_step_add", [&] {
        require(gamma && sums, "gamma and sums must not be null");
        const HmmModel copy = checkedModel(model);
        const Observations data = checkedPart(copy, x, lengths, n_seq);
        const Family &family = familyOf(copy.family);
        requirePass(family, pass);
        MStepSums scratch = unflatten(family, copy, sums);
        // Points into the caller's array, whereas scratch is a copy, so the growing totals never
        // feed back into the sums of a later sequence.
        double *total = sums + passOffset(scratch, pass);
        for (std::size_t s = 0; s < data.lengths.size(); ++s) {
            sequencePartial(family, copy, data, gamma, s, pass, scratch);
            // Each sequence goes straight into the running total. Summing the part first would
            // group the additions as (a + b) + (c + d) instead of ((a + b) + c) + d, and the bits
            // would then depend on where the parts are cut.
            addPartial(scratch[pass].data(), scratch[pass].size(), total);
        }
    });
}

int sarvetku_m_step(sarvetku_model *model, int64_t n_seq, const double *first,
                    const double *transitions, const double *sums, double var_floor) {
    return guarded("sarvetku_m_step", [&] {
        requireStatistics(n_seq, first, transitions, sums);
        // NaN fails the comparison with 0 and infinity fails isfinite, so both are refused along
        // with zero and negative floors.
        require(var_floor > 0.0 && std::isfinite(var_floor), "var_floor must be finite and > 0");
        nextModel(model, n_seq, first, transitions, sums, [&](const HmmModel &next) {
            // No observations are at hand here, so an empty set is passed; the explicit positive
            // floor takes the place of a default derived from the data.
            return familyOf(next.family).floors(Observations{}, next.D, var_floor);
        });
    });
}

int sarvetku_m_step_floors(sarvetku_model *model, int64_t n_seq, const double *first,
                           const double *transitions, const double *sums, const double *floors) {
    return guarded("sarvetku_m_step_floors", [&] {
        requireStatistics(n_seq, first, transitions, sums);
        nextModel(model, n_seq, first, transitions, sums, [&](const HmmModel &next) {
            // Returns before the null check because the categorical family uses no floors, so
            // floors may be null for it alone.
            if (next.family == SARVETKU_FAMILY_CATEGORICAL) return Floors{};
            require(floors != nullptr, "floors must not be null");
            // The number of floors read follows the columns of x, so the caller's array must hold
            // at least that many.
            const int32_t columns = familyOf(next.family).columns(next.D);
            for (int32_t d = 0; d < columns; ++d) {
                require(floors[d] > 0.0 && std::isfinite(floors[d]),
                        "floors[" + std::to_string(d) + "] must be finite and > 0");
            }
            return Floors(floors, floors + columns);
        });
    });
}

}  // extern "C"
