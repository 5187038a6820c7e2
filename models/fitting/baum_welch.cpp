/*
 * Fits a hidden Markov model by expectation-maximisation. fitModel runs the starts in parallel and
 * keeps the best outcome. Each start goes through runEm, which alternates eStep, giving gamma,
 * per-sequence statistics and the log-likelihood, with mStepChain for the chain and runMStep for
 * the emission parameters. Both M-steps must use the results of the E-step just done, so the old
 * model is kept until they finish. gamma, the statistics and the workspaces belong to one runEm
 * call and are reused between its iterations.
 */
#include "baum_welch.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

#include "core/ascending_sum.h"
#include "core/models_error.h"
#include "core/thread_pool.h"
#include "inference/expectation.h"
#include "inference/lane_expectation.h"
#include "starting_models.h"

namespace sarvetku::models {
namespace {

// A fall of the log-likelihood larger than this (relative) is not rounding.
constexpr double kFallTolerance = 1e-9;

}  // namespace

// Prepares the emission terms once, then takes the sequences in runs through the lanes or one at a
// time. Both ways end in keep, which writes only to the slots of its own sequence, so the workers
// need no lock.
double eStep(const HmmModel &model, const Observations &data, std::vector<double> &gamma,
             Statistics *statistics, std::vector<double> *perSequence, Workspaces &workspaces) {
    const std::vector<double> prepared = familyOf(model.family).prepare(model);
    const std::size_t sequences = data.lengths.size();
    const std::size_t K = static_cast<std::size_t>(model.K);
    std::vector<double> logLikelihood(sequences);
    if (statistics) {
        // Sized before the parallel part, because keep copies into existing slots and a resize
        // during the loop would move them under other workers.
        statistics->first.resize(sequences * K);
        statistics->transitions.resize(sequences * K * K);
    }
    const auto keep = [&](std::size_t s, const SequenceExpectation &expectation) {
        logLikelihood[s] = expectation.logLikelihood;
        if (statistics) {
            std::copy(expectation.first.begin(), expectation.first.end(),
                      statistics->first.begin() + s * K);
            std::copy(expectation.transitions.begin(), expectation.transitions.end(),
                      statistics->transitions.begin() + s * K * K);
        }
    };
    if (lanesFit(model, data)) {
        // Runs of sequences side by side in the lanes; the same bits.
        const std::size_t run = laneRunLength(sequences, workersFor(sequences));
        // Rounded up so that a shorter last run is not lost: 10 sequences in runs of 4 make 3
        // runs, the last with 2.
        const std::size_t runs = (sequences + run - 1) / run;
        const LaneChain chain = expectationChain(model);
        // Each worker owns run consecutive workspaces, starting at worker * run; with runs of 4,
        // worker 2 uses 8 to 11. The max never shrinks the vector, so buffers from earlier
        // iterations stay available.
        workspaces.resize(std::max(workspaces.size(), workersFor(runs) * run));
        parallelFor(runs, [&](std::size_t r, std::size_t worker) {
            const std::size_t first = r * run, count = std::min(run, sequences - first);
            std::vector<SequenceExpectation> expectations(count);
            expectSequences(model, chain, prepared, data, first, count, statistics != nullptr,
                            gamma.data(), expectations.data(), workspaces.data() + worker * run);
            for (std::size_t i = 0; i < count; ++i) keep(first + i, expectations[i]);
        });
    } else {
        workspaces.resize(std::max(workspaces.size(), workersFor(sequences)));
        parallelFor(sequences, [&](std::size_t s, std::size_t worker) {
            SequenceExpectation expectation;
            expectSequence(model, prepared, data, s, statistics != nullptr, gamma.data(),
                           expectation, workspaces[worker]);
            keep(s, expectation);
        });
    }
    if (perSequence) *perSequence = logLikelihood;
    // Added only after all sequences are done, so the order in which workers finish cannot change
    // the total.
    return ascendingSum(logLikelihood.data(), sequences);
}

// New init and transitions from the statistics, folded in sequence order;
// a row with no expected moves out keeps its old values.
void mStepChain(const Statistics &statistics, std::size_t sequences, HmmModel &model) {
    const int32_t K = model.K;
    std::vector<double> first(K, +0.0), moves(static_cast<std::size_t>(K) * K, +0.0);
    for (std::size_t s = 0; s < sequences; ++s) {
        for (int32_t k = 0; k < K; ++k) first[k] += statistics.first[s * K + k];
        for (std::size_t c = 0; c < moves.size(); ++c) {
            moves[c] += statistics.transitions[s * K * K + c];
        }
    }
    // Each sequence contributes its step-0 probabilities, so the total is close to the number of
    // sequences, and dividing by it makes init sum to 1 up to rounding.
    const double total = ascendingSum(first.data(), first.size());
    for (int32_t k = 0; k < K; ++k) model.init[k] = first[k] / total;
    for (int32_t i = 0; i < K; ++i) {
        const double *row = moves.data() + static_cast<std::size_t>(i) * K;
        const double out = ascendingSum(row, static_cast<std::size_t>(K));
        // The negated test also catches NaN. A usable row is divided by its own sum: moves of 1
        // and 3 become 0.25 and 0.75.
        if (!(out > 0.0) || !std::isfinite(out)) continue;
        for (int32_t j = 0; j < K; ++j) model.transitions[i * K + j] = row[j] / out;
    }
}

double expectAll(const HmmModel &model, const Observations &data, std::vector<double> &gamma,
                 std::vector<double> *perSequence) {
    Workspaces workspaces;
    gamma.resize(static_cast<std::size_t>(data.n) * model.K);
    // Null statistics make eStep skip the expected transitions, which are needed only for an
    // M-step.
    return eStep(model, data, gamma, nullptr, perSequence, workspaces);
}

EmOutcome runEm(HmmModel model, const Observations &data, const Floors &floors,
                const sarvetku_fit_options &options, int32_t startIndex) {
    const Family &family = familyOf(model.family);
    Workspaces workspaces;
    Statistics statistics;
    std::vector<double> gamma(static_cast<std::size_t>(data.n) * model.K);
    EmOutcome outcome;
    HmmModel previous;
    double previousLogLikelihood = -std::numeric_limits<double>::infinity();
    // Pass i scores the model after i M-steps. The exit comes before the M-step, so max_iter = 0
    // returns the starting model with its log-likelihood, and reaching max_iter takes one more
    // E-step than M-steps.
    for (int32_t iteration = 0;; ++iteration) {
        const double logLikelihood = eStep(model, data, gamma, &statistics, nullptr, workspaces);
        if (options.progress) {
            options.progress(options.progress_context, startIndex, iteration, logLikelihood);
        }
        if (iteration > 0) {
            const double rise = logLikelihood - previousLogLikelihood;
            // Relative to the previous value but never below 1e-9: at -5000 a fall of up to 5e-6
            // counts as rounding.
            const double rounding = kFallTolerance * std::fmax(1.0, std::fabs(previousLogLikelihood));
            // NaN needs its own test, since a comparison with it is false and would let the loop
            // go on.
            if (rise < -rounding || std::isnan(logLikelihood)) {
                // previous is the model that scored previousLogLikelihood one pass earlier, so
                // model, value and iteration count belong together. The fallen value is not added
                // to history.
                outcome.model = std::move(previous);
                outcome.logLikelihood = previousLogLikelihood;
                outcome.iterations = iteration - 1;
                outcome.fell = true;
                outcome.fellAt = iteration;
                outcome.fall = -rise;
                return outcome;
            }
            outcome.history.push_back(logLikelihood);
            // With a tol of 0 or more, a fall small enough to pass as rounding also ends here as
            // converged.
            if (rise < options.tol) {
                outcome.converged = true;
            }
        } else {
            outcome.history.push_back(logLikelihood);
        }
        if (outcome.converged || iteration == options.max_iter) {
            outcome.model = std::move(model);
            outcome.logLikelihood = logLikelihood;
            outcome.iterations = iteration;
            return outcome;
        }
        // Copied before mStepChain changes model in place. gamma was formed under this old model,
        // and runMStep is given it along with the old parameters.
        previous = model;
        previousLogLikelihood = logLikelihood;
        mStepChain(statistics, data.lengths.size(), model);
        std::vector<double> params;
        runMStep(family, previous, data, gamma.data(), floors, params);
        model.params = std::move(params);
    }
}

EmOutcome fitModel(const HmmModel &shape, const Observations &data,
                   const sarvetku_fit_options &options, int32_t &bestStart) {
    const Family &family = familyOf(shape.family);
    const Floors floors = family.floors(data, shape.D, options.var_floor);
    const int32_t starts = options.from_model ? 1 : options.starts;
    std::vector<EmOutcome> outcomes(starts);
    std::vector<std::exception_ptr> errors(starts);
    withThreads(options.threads, [&] {
        // Each start writes only its own outcome and error slot. Catching the exception here lets
        // the other starts finish, so one failed start does not lose the fit.
        parallelFor(static_cast<std::size_t>(starts), [&](std::size_t s, std::size_t) {
            try {
                const int32_t index = static_cast<int32_t>(s);
                HmmModel start = options.from_model
                                     ? shape
                                     : startingModel(shape.family, shape.K, shape.D, data,
                                                     floors, options.seed, index);
                outcomes[s] = runEm(std::move(start), data, floors, options, index);
            } catch (...) {
                errors[s] = std::current_exception();
            }
            // Iteration -1 marks the end of a start, with NAN if it failed. The callback runs
            // inside the parallel loop, so calls for different starts can overlap.
            if (options.progress) {
                options.progress(options.progress_context, static_cast<int32_t>(s), -1,
                                 errors[s] ? NAN : outcomes[s].logLikelihood);
            }
        });
    });
    bestStart = -1;
    for (int32_t s = 0; s < starts; ++s) {
        if (errors[s]) continue;
        if (bestStart < 0 || outcomes[s].logLikelihood > outcomes[bestStart].logLikelihood) {
            bestStart = s;
        }
    }
    // No start succeeded, so errors[0] is set and the first start's exception stands for them all.
    if (bestStart < 0) {
        std::rethrow_exception(errors[0]);
    }
    // An element of a vector is not moved on return by itself; without the explicit move the model
    // and history would be copied.
    return std::move(outcomes[bestStart]);
}

}  // namespace sarvetku::models
