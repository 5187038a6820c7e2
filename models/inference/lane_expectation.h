// The E-step of a run of sequences at once: each sequence's weights as
// expectSequence forms them, Forward and Backward through the lanes
// (lanes/lane_batch.h), which give each sequence the bits of its own calls,
// and then each sequence's log-likelihood and expectations as before.
#ifndef SARVETKU_MODELS_INFERENCE_LANE_EXPECTATION_H
#define SARVETKU_MODELS_INFERENCE_LANE_EXPECTATION_H

#include <cstddef>
#include <vector>

#include "core/hmm_model.h"
#include "core/observations.h"
#include "inference/expectation.h"
#include "lanes/lane_batch.h"

namespace sarvetku::models {

// Whether the E-step of these sequences under this model takes the lanes
// (where they were measured faster than one sequence at a time).
bool lanesFit(const HmmModel &model, const Observations &data);

// Sequences per run of expectSequences: enough to fill the lanes, few
// enough that every worker gets runs.
std::size_t laneRunLength(std::size_t sequences, std::size_t workers);

// The chain the E-step's Forward and Backward read (no ParamB).
LaneChain expectationChain(const HmmModel &model);

// expectSequence for sequences first .. first + count - 1, out[i] and
// work[i] for sequence first + i. Throws what expectSequence would throw for
// the first sequence that fails, after the sequences before it are done.
void expectSequences(const HmmModel &model, const LaneChain &chain,
                     const std::vector<double> &prepared, const Observations &data,
                     std::size_t first, std::size_t count, bool wantTransitions, double *gamma,
                     SequenceExpectation *out, ExpectationWorkspace *work);

}  // namespace sarvetku::models

#endif
