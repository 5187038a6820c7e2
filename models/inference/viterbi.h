// Viterbi decoding in log space.
#ifndef SARVETKU_MODELS_INFERENCE_VITERBI_H
#define SARVETKU_MODELS_INFERENCE_VITERBI_H

#include <cstdint>
#include <vector>

#include "core/hmm_model.h"
#include "core/observations.h"

namespace sarvetku::models {

// Most probable path of sequence s into path (its rows of the n_total
// array); returns its joint log-probability with the observations.
// delta_0(k) = log init_k + ld_0(k); delta_t(j) = max_i (delta_t-1(i) +
// log Pi(i, j)) + ld_t(j), with ld = 0 on a missing row; among equal
// candidates the lower state wins. Throws ModelsError(E_IMPOSSIBLE) when
// every path has probability 0.
double viterbiSequence(const HmmModel &model, const std::vector<double> &prepared,
                       const Observations &data, std::size_t s, int32_t *path);

// Every sequence's path (states, n_total) and log-probability, sequences in
// parallel on the calling thread's budget; the first impossible sequence's
// error is thrown once all have run.
void viterbiAll(const HmmModel &model, const Observations &data, std::vector<int32_t> &states,
                std::vector<double> &logProbability);

}  // namespace sarvetku::models

#endif
