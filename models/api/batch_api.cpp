// Batch entries with a thread budget per call (include/sarvetku_models_batch.h):
// the same E-step and Viterbi as the entries of c_api.cpp.
#include <algorithm>
#include <string>
#include <vector>

#include "checked_arguments.h"
#include "core/models_error.h"
#include "core/thread_pool.h"
#include "fitting/baum_welch.h"
#include "inference/viterbi.h"
#include "last_error.h"
#include "sarvetku_models_batch.h"

namespace sarvetku::models {
namespace {

void requireThreads(int32_t threads) { require(threads >= 0, "threads must be >= 0"); }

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
        const Observations data = checkedData(copy, x, lengths, n_seq);
        std::vector<double> gamma, perSequence, logProbability;
        std::vector<int32_t> states;
        withThreads(threads, [&] {
            if (posterior || loglik) expectAll(copy, data, gamma, &perSequence);
            if (path || logprob) viterbiAll(copy, data, states, logProbability);
        });
        if (posterior) std::copy(gamma.begin(), gamma.end(), posterior);
        if (loglik) std::copy(perSequence.begin(), perSequence.end(), loglik);
        if (path) std::copy(states.begin(), states.end(), path);
        if (logprob) std::copy(logProbability.begin(), logProbability.end(), logprob);
    });
}

}  // extern "C"
