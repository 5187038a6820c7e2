// The E-step of one sequence, by the library's Forward and Backward on the
// rescaled weights: the log-likelihood, the smoothed probabilities and the
// expected transitions.
#ifndef SARVETKU_MODELS_INFERENCE_EXPECTATION_H
#define SARVETKU_MODELS_INFERENCE_EXPECTATION_H

#include <cstdint>
#include <vector>

#include "core/hmm_model.h"
#include "core/observations.h"

namespace sarvetku::models {

// What the E-step of one sequence gives beyond its smoothed probabilities.
struct SequenceExpectation {
    double logLikelihood = 0.0;
    std::vector<double> first;        // K: Tau of step 0
    std::vector<double> transitions;  // K*K: sum over t of xi_t(i, j), at i*K + j
};

// Buffers of one thread, reused from sequence to sequence.
struct ExpectationWorkspace {
    std::vector<double> phi, largest, init, pi, paramB, f, invScale, invScaleB, tau, g;
};

// E-step of sequence s. gamma: the caller's n_total x K array (row after
// row); the sequence's rows receive Tau. With wantTransitions false only the
// log-likelihood and gamma are formed. Log-likelihood: running sum over t of
// (largest[t] - log InvScale[t]). xi_t(i, j) = (F_t(i) Pi(i, j)) (Tau_t+1(j)
// / G_t+1(j)), summed over ascending t; a 0/0 adds nothing. Throws
// ModelsError(E_IMPOSSIBLE) when a normaliser of Forward is 0.
void expectSequence(const HmmModel &model, const std::vector<double> &prepared,
                    const Observations &data, std::size_t s, bool wantTransitions, double *gamma,
                    SequenceExpectation &out, ExpectationWorkspace &work);

// The two halves of expectSequence around Forward and Backward, for callers
// that run those another way with the same bits (inference/lane_expectation.h):
// prepareSequence fills phi and largest and sizes f, invScale, invScaleB, tau
// and g (whose values Backward overwrites where they are read); finishSequence
// reads f, invScale, tau and g.
void prepareSequence(const HmmModel &model, const std::vector<double> &prepared,
                     const Observations &data, std::size_t s, ExpectationWorkspace &work);
void finishSequence(const HmmModel &model, const Observations &data, std::size_t s,
                    bool wantTransitions, double *gamma, SequenceExpectation &out,
                    ExpectationWorkspace &work);

}  // namespace sarvetku::models

#endif
