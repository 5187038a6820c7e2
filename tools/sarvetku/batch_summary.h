// The summary of a batch run: per sequence its n, both log-likelihoods and
// the most probable state per step as runs, and the totals over all
// sequences; as a JSON document or as a few lines for the terminal.
#ifndef SARVETKU_TOOL_BATCH_SUMMARY_H
#define SARVETKU_TOOL_BATCH_SUMMARY_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch_smoothing.h"

namespace sarvetku::tool {

struct BatchTotals {
    long steps = 0;
    double logLikelihood = 0.0;        // sum over sequences in file order, from +0.0
    double logLikelihoodParamB = 0.0;
};

BatchTotals batchTotals(const std::vector<SequenceResult> &results);

// Doubles round-trip; a log-likelihood that is not finite becomes null.
nlohmann::ordered_json batchSummaryJson(const std::string &modelPath, const BatchData &data,
                                        const std::vector<SequenceResult> &results);

// The totals and the first few sequences, one line each.
std::string batchSummaryText(const std::string &modelPath, const BatchData &data,
                             const std::vector<SequenceResult> &results);

// How many sequences the text shows.
constexpr std::size_t kSequencesInText = 10;

}  // namespace sarvetku::tool

#endif
