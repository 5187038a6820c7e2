/*
 * Turns the results of a batch run into a JSON document or a few lines for the terminal. Both
 * forms take their totals from batchTotals, then walk the results by index beside
 * data.sequences.spans, so results[i] must belong to spans[i], as smoothSequences leaves them.
 * Neither looks at a result's error: a failed or skipped sequence would count as 0 steps with
 * log-likelihood 0, so failures have to be rethrown before a summary is made.
 */
#include "batch_summary.h"

#include "summary.h"

#include <cmath>

#include <fmt/format.h>

#include "summary.h"

namespace sarvetku::tool {
namespace {

// JSON has no notation for infinity or NaN, and a default-constructed value is null: -12.5 stays a
// number, -inf becomes null.
nlohmann::ordered_json finiteOrNull(double value) {
    return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json();
}

}  // namespace

// Adds in the order of the vector, not in the order the threads finished, so the rounding of the
// sums does not depend on the number of threads. No results give zeros.
BatchTotals batchTotals(const std::vector<SequenceResult> &results) {
    BatchTotals totals;
    for (const SequenceResult &result : results) {
        totals.steps += result.n;
        totals.logLikelihood += result.logLikelihood;
        totals.logLikelihoodParamB += result.logLikelihoodParamB;
    }
    return totals;
}

nlohmann::ordered_json batchSummaryJson(const std::string &modelPath, const BatchData &data,
                                        const std::vector<SequenceResult> &results) {
    const BatchTotals totals = batchTotals(results);
    nlohmann::ordered_json sequences = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < results.size(); ++i) {
        const SequenceSpan &span = data.sequences.spans[i];
        // The Series is built just for its time labels and lives until this statement ends.
        sequences.push_back({{"id", span.id},
                             {"n", results[i].n},
                             {"first_line", span.firstLine},
                             {"log_likelihood", finiteOrNull(results[i].logLikelihood)},
                             {"log_likelihood_param_b", finiteOrNull(results[i].logLikelihoodParamB)},
                             {"most_probable_states",
                              runsJson(results[i].runs, sequenceSeries(data, span).time)}});
    }
    // One sequence without a finite log-likelihood makes the total null too, while the other
    // sequences keep their own numbers.
    nlohmann::ordered_json summary = {{"model", modelPath},
                                      {"data", data.dataPath},
                                      {"id_column", data.sequences.name},
                                      {"K", data.model.K},
                                      {"sequence_count", results.size()},
                                      {"n_total", totals.steps},
                                      {"log_likelihood", finiteOrNull(totals.logLikelihood)},
                                      {"log_likelihood_param_b", finiteOrNull(totals.logLikelihoodParamB)},
                                      {"sequences", sequences}};
    // With emission weights as data, both keys are absent rather than null.
    if (data.observations) {
        summary["observations"] = observationNames(data.observations->names);
        if (data.observations->timeName) {
            summary["time"] = *data.observations->timeName;
        }
    }
    return summary;
}

std::string batchSummaryText(const std::string &modelPath, const BatchData &data,
                             const std::vector<SequenceResult> &results) {
    const BatchTotals totals = batchTotals(results);
    std::string text = fmt::format("sarvetku smooth: {} under {}, {} sequence{} by \"{}\"\n",
                                   data.dataPath, modelPath, results.size(),
                                   results.size() == 1 ? "" : "s", data.sequences.name);
    text += fmt::format("  n = {} steps in all, K = {} states\n", totals.steps, data.model.K);
    text += fmt::format("  total log-likelihood              {}\n", totals.logLikelihood);
    text += fmt::format("  total log-likelihood (param_b)    {}\n", totals.logLikelihoodParamB);
    // With 12 sequences, 10 get a line and the closing line counts the other 2.
    const std::size_t shown = std::min(results.size(), kSequencesInText);
    for (std::size_t i = 0; i < shown; ++i) {
        const SequenceResult &result = results[i];
        text += fmt::format("  {}: n = {}, log-likelihood {}, most probable state in {} run{}:",
                            data.sequences.spans[i].id, result.n, result.logLikelihood,
                            result.runs.size(), result.runs.size() == 1 ? "" : "s");
        // The line gives the full number of runs but lists the first 4: with 6 runs it says "in 6
        // runs", shows four and ends in " ...".
        constexpr std::size_t kRunsInText = 4;
        for (std::size_t r = 0; r < std::min(result.runs.size(), kRunsInText); ++r) {
            const StateRun &run = result.runs[r];
            text += fmt::format(" {} (steps {}-{})", run.state, run.firstStep, run.lastStep);
        }
        text += result.runs.size() > kRunsInText ? " ...\n" : "\n";
    }
    if (shown < results.size()) {
        text += fmt::format("  ... and {} more sequences (--summary writes every one)\n",
                            results.size() - shown);
    }
    return text;
}

}  // namespace sarvetku::tool
