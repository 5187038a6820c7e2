// The C interface of libSarvetkuModels: checks every argument, copies the
// caller's model, runs the layer and writes the outputs only on success.
#include <cmath>
#include <string>

#include "checked_arguments.h"
#include "core/hmm_model.h"
#include "core/models_error.h"
#include "core/observations.h"
#include "core/thread_pool.h"
#include "families/family.h"
#include "fitting/baum_welch.h"
#include "fitting/information_criteria.h"
#include "inference/rescaled_weights.h"
#include "inference/viterbi.h"
#include "last_error.h"
#include "sarvetku_models.h"
#include "simulation/simulate.h"

namespace sarvetku::models {
namespace {

// The ranges are tested before the model or the data are looked at, so a bad option is reported
// ahead of anything else but a null pointer.
void checkOptions(const sarvetku_fit_options &options) {
    require(options.starts >= 1 && options.starts <= 1000000,
            "options.starts must be from 1 to 1000000");
    // NaN fails the first comparison and infinity the second; a tolerance of exactly 0 is
    // accepted.
    require(options.tol >= 0.0 && std::isfinite(options.tol), "options.tol must be finite and >= 0");
    require(options.max_iter >= 0, "options.max_iter must be >= 0");
    require(options.threads >= 0, "options.threads must be >= 0");
    // Only zero, NaN and the infinities are refused here: 1e-3 passes as a floor, and so does
    // -1.0, the value sarvetku_fit_options_default sets.
    require(!(options.var_floor == 0.0) && !std::isnan(options.var_floor) &&
                std::isfinite(options.var_floor),
            "options.var_floor must be > 0 (or < 0 for the default)");
}

}  // namespace
}  // namespace sarvetku::models

using namespace sarvetku::models;

extern "C" {

// Also serves as the test of family and sizes: copyModel and sarvetku_information_criteria take a
// negative count to mean an unknown family or sizes out of range. It runs outside guarded, so a -1
// leaves no message.
int64_t sarvetku_param_count(int32_t family, int32_t n_states, int32_t n_dims) {
    if (n_states < 1 || n_states > 65535 || n_dims < 1) return -1;
    // familyOf is reached only for the families listed, so a new family needs a case here before
    // any entry that takes a model will accept it.
    switch (family) {
    case SARVETKU_FAMILY_GAUSSIAN:
    case SARVETKU_FAMILY_POISSON:
    case SARVETKU_FAMILY_MVGAUSSIAN:
    case SARVETKU_FAMILY_MVGAUSSIAN_DIAG:
    case SARVETKU_FAMILY_CATEGORICAL:
        return familyOf(family).paramCount(n_states, n_dims);
    default:
        return -1;
    }
}

int32_t sarvetku_columns(int32_t family, int32_t n_dims) {
    // One state is enough for this test, since the number of columns depends on the family and
    // n_dims alone.
    if (sarvetku_param_count(family, 1, n_dims) < 0) return -1;
    return familyOf(family).columns(n_dims);
}

// The pointer leads into the calling thread's own string: copy the text before that thread makes
// another call that may fail.
const char *sarvetku_models_last_error(void) { return lastError(); }

// The checked copy is dropped; only whether checkedModel throws matters.
int sarvetku_check_model(const sarvetku_model *model) {
    return guarded("sarvetku_check_model", [&] { checkedModel(model); });
}

int sarvetku_log_likelihood(const sarvetku_model *model, const double *x, const int32_t *lengths,
                            int32_t n_seq, double *loglik, double *total) {
    return guarded("sarvetku_log_likelihood", [&] {
        const HmmModel copy = checkedModel(model);
        const Observations data = checkedData(copy, x, lengths, n_seq);
        std::vector<double> gamma, perSequence;
        double sum = 0.0;
        // expectAll returns the sum over the sequences and fills one value per sequence; gamma is
        // a by-product that this entry discards.
        withThreads(0, [&] { sum = expectAll(copy, data, gamma, &perSequence); });
        if (loglik) std::copy(perSequence.begin(), perSequence.end(), loglik);
        if (total) *total = sum;
    });
}

// Calls copyModel and the family's own check instead of checkedModel, so init and transitions must
// be non-null but are not put through the probability checks of checkModel.
int sarvetku_rescaled_weights(const sarvetku_model *model, const double *x, int32_t n,
                              double *phi, double *largest) {
    return guarded("sarvetku_rescaled_weights", [&] {
        require(model != nullptr, "model is null");
        require(n >= 0, "n must be >= 0, found " + std::to_string(n));
        const HmmModel copy = copyModel(*model);
        const Family &family = familyOf(copy.family);
        family.check(copy);
        // Zero rows succeed once the model has passed, and x, phi and largest may then be null.
        // The return must come before checkedData, which refuses a length below 1.
        if (n == 0) return;
        require(phi != nullptr && largest != nullptr, "phi and largest must not be null");
        // All rows form a single sequence, with &n serving as a lengths array of one entry.
        const Observations data = checkedData(copy, x, &n, 1);
        std::vector<double> columnMajor, top;
        rescaledWeights(copy, family.prepare(copy), data, 0, n, columnMajor, top);
        const std::size_t K = static_cast<std::size_t>(copy.K);
        // The weights arrive state after state and leave row after row. With K = 2 and n = 3, row
        // 1 of state 1 moves from columnMajor[4] to phi[3].
        for (std::size_t t = 0; t < static_cast<std::size_t>(n); ++t) {
            for (std::size_t k = 0; k < K; ++k) phi[t * K + k] = columnMajor[t + k * n];
        }
        std::copy(top.begin(), top.end(), largest);
    });
}

int sarvetku_posteriors(const sarvetku_model *model, const double *x, const int32_t *lengths,
                        int32_t n_seq, double *posterior, double *loglik) {
    return guarded("sarvetku_posteriors", [&] {
        require(posterior != nullptr, "posterior is null");
        const HmmModel copy = checkedModel(model);
        const Observations data = checkedData(copy, x, lengths, n_seq);
        std::vector<double> gamma, perSequence;
        withThreads(0, [&] { expectAll(copy, data, gamma, &perSequence); });
        // gamma is copied whole and in the order expectAll leaves it, so posterior needs room for
        // gamma.size() values.
        std::copy(gamma.begin(), gamma.end(), posterior);
        if (loglik) std::copy(perSequence.begin(), perSequence.end(), loglik);
    });
}

int sarvetku_viterbi(const sarvetku_model *model, const double *x, const int32_t *lengths,
                     int32_t n_seq, int32_t *path, double *logprob) {
    return guarded("sarvetku_viterbi", [&] {
        // The path is required, while logprob may be null when only the states are wanted.
        require(path != nullptr, "path is null");
        const HmmModel copy = checkedModel(model);
        const Observations data = checkedData(copy, x, lengths, n_seq);
        std::vector<int32_t> states;
        std::vector<double> logProbability;
        withThreads(0, [&] { viterbiAll(copy, data, states, logProbability); });
        std::copy(states.begin(), states.end(), path);
        if (logprob) std::copy(logProbability.begin(), logProbability.end(), logprob);
    });
}

int sarvetku_simulate(const sarvetku_model *model, const int32_t *lengths, int32_t n_seq,
                      uint64_t seed, int32_t *states, double *x) {
    return guarded("sarvetku_simulate", [&] {
        require(states != nullptr && x != nullptr, "states and x must not be null");
        const HmmModel copy = checkedModel(model);
        // checkedLengths is evaluated as an argument, so it throws before simulate starts; states
        // and x are then handed over directly, with no buffer in between.
        simulate(copy, checkedLengths(lengths, n_seq), seed, states, x);
    });
}

// Each value set here passes checkOptions, so a caller can start from these and change single
// fields. A null pointer is ignored.
void sarvetku_fit_options_default(sarvetku_fit_options *options) {
    if (!options) return;
    options->starts = 10;
    options->seed = 1;
    options->tol = 1e-8;
    options->max_iter = 1000;
    options->threads = 0;
    options->var_floor = -1.0;
    options->from_model = 0;
    options->progress = nullptr;
    options->progress_context = nullptr;
}

int sarvetku_fit(sarvetku_model *model, const double *x, const int32_t *lengths, int32_t n_seq,
                 const sarvetku_fit_options *options, sarvetku_fit_result *result,
                 double *history) {
    return guarded("sarvetku_fit", [&] {
        require(model != nullptr && options != nullptr && result != nullptr,
                "model, options and result must not be null");
        checkOptions(*options);
        HmmModel shape = copyModel(*model);
        // Without from_model the probabilities and parameters passed in are not checked, but the
        // three arrays must still exist: copyModel reads them and storeModel writes the fitted
        // model into them.
        if (options->from_model) checkModel(shape);
        const Observations data = checkedData(shape, x, lengths, n_seq);
        // Rows with a NaN do not count as observations, so n_obs and the criteria rest on this
        // number and not on data.n.
        const int64_t present = data.presentRows();
        if (present == 0) throw ModelsError(SARVETKU_E_DATA, "every observation is missing");
        int32_t bestStart = 0;
        EmOutcome outcome = fitModel(shape, data, *options, bestStart);
        const InformationCriteria criteria =
            informationCriteria(shape.family, shape.K, shape.D, outcome.logLikelihood, present);
        // The first write to the caller's memory. Every step that can throw stands above it, and a
        // new one belongs there too, or a failed fit could leave model and result half written.
        storeModel(outcome.model, *model);
        result->log_likelihood = outcome.logLikelihood;
        result->iterations = outcome.iterations;
        result->converged = outcome.converged ? 1 : 0;
        result->best_start = bestStart;
        result->fell = outcome.fell ? 1 : 0;
        result->fell_at = outcome.fellAt;
        result->fall = outcome.fall;
        result->n_params = criteria.parameters;
        result->n_obs = present;
        result->aic = criteria.aic;
        result->bic = criteria.bic;
        if (history) {
            // history must hold max_iter + 1 values, and unused places become NaN: with max_iter =
            // 5 and 3 recorded values, history[3] to history[5] are NaN. The 64-bit index lets the
            // loop end even when max_iter is the largest int32_t.
            for (int64_t i = 0; i <= options->max_iter; ++i) {
                history[i] = static_cast<std::size_t>(i) < outcome.history.size()
                                 ? outcome.history[i]
                                 : NAN;
            }
        }
    });
}

int sarvetku_information_criteria(int32_t family, int32_t n_states, int32_t n_dims,
                                  double log_likelihood, int64_t n_obs, int64_t *n_params,
                                  double *aic, double *bic) {
    return guarded("sarvetku_information_criteria", [&] {
        // The sizes must pass before informationCriteria sees them. sarvetku_fit uses that same
        // function, so equal inputs give equal criteria from both entries.
        require(sarvetku_param_count(family, n_states, n_dims) >= 0,
                "unknown family or sizes out of range");
        require(n_obs >= 1, "n_obs must be at least 1");
        const InformationCriteria criteria =
            informationCriteria(family, n_states, n_dims, log_likelihood, n_obs);
        if (n_params) *n_params = criteria.parameters;
        if (aic) *aic = criteria.aic;
        if (bic) *bic = criteria.bic;
    });
}

}  // extern "C"
