// The summary of a run of one series: n, K, both log-likelihoods and the
// most probable state per step as runs; as text for the terminal or as a
// JSON document. (batch_summary.h presents a batch.)
#ifndef SARVETKU_TOOL_SUMMARY_H
#define SARVETKU_TOOL_SUMMARY_H

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch_smoothing.h"
#include "series.h"
#include "state_runs.h"

namespace sarvetku::tool {

// The runs as JSON: state, first_step, last_step, steps, and first_time and
// last_time when there are time labels.
nlohmann::ordered_json runsJson(const std::vector<StateRun> &runs,
                                const std::optional<NamedColumn> &time);

// Doubles round-trip.
// The "observations" field: the column's name, or an array of the names.
nlohmann::ordered_json observationNames(const std::vector<std::string> &names);

nlohmann::ordered_json summaryJson(const std::string &modelPath, int32_t K,
                                   const SequenceResult &result, const Series &series);

// A few lines for a person to read.
std::string summaryText(const std::string &modelPath, int32_t K, const SequenceResult &result,
                        const Series &series);

}  // namespace sarvetku::tool

#endif
