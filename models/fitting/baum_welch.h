// Baum-Welch EM over one or many sequences, from one start or from several
// seeded starts run side by side.
#ifndef SARVETKU_MODELS_FITTING_BAUM_WELCH_H
#define SARVETKU_MODELS_FITTING_BAUM_WELCH_H

#include <cstdint>
#include <vector>

#include "core/hmm_model.h"
#include "core/observations.h"
#include "families/family.h"
#include "inference/expectation.h"
#include "sarvetku_models.h"

namespace sarvetku::models {

struct EmOutcome {
    HmmModel model;
    double logLikelihood = 0.0;
    int32_t iterations = 0;
    bool converged = false;
    bool fell = false;
    int32_t fellAt = 0;
    double fall = 0.0;
    std::vector<double> history;  // log-likelihood before each iteration and after the last
};

// Per-sequence statistics of the E-step, flat: each sequence writes only its
// own slots.
struct Statistics {
    std::vector<double> logLikelihood;  // n_seq
    std::vector<double> first;          // n_seq x K: Tau of step 0
    std::vector<double> transitions;    // n_seq x K x K: expected moves i -> j at i*K + j
};

using Workspaces = std::vector<ExpectationWorkspace>;

// The E-step of every sequence (in parallel on the calling thread's
// budget): gamma (n x K) receives Tau; statistics (may be null) the
// per-sequence statistics, perSequence (may be null) the log-likelihoods.
// Returns their sum in sequence order.
double eStep(const HmmModel &model, const Observations &data, std::vector<double> &gamma,
             Statistics *statistics, std::vector<double> *perSequence, Workspaces &workspaces);

// New init and transitions from the statistics of `sequences` sequences,
// folded in sequence order; a row with no expected moves out keeps its
// old values.
void mStepChain(const Statistics &statistics, std::size_t sequences, HmmModel &model);

// Log-likelihood of every sequence and the smoothed probabilities (gamma,
// n x K) under model, summed in sequence order; sequences in parallel.
double expectAll(const HmmModel &model, const Observations &data, std::vector<double> &gamma,
                 std::vector<double> *perSequence);

// EM from one model until the rise of the log-likelihood is below tol or
// maxIter iterations are done. A fall beyond rounding stops it with the
// model before the fall.
EmOutcome runEm(HmmModel model, const Observations &data, const Floors &floors,
                const sarvetku_fit_options &options, int32_t startIndex);

// The whole fit: the starts (options.from_model: the start given), each
// run by runEm on the shared threads, and the best kept (the lower start
// on a tie). Returns the best start's index through bestStart.
EmOutcome fitModel(const HmmModel &shape, const Observations &data,
                   const sarvetku_fit_options &options, int32_t &bestStart);

}  // namespace sarvetku::models

#endif
