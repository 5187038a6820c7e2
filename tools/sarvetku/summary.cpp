/*
 * Presents one smoothed sequence in two forms, a JSON document and a short text. Both take the
 * likelihoods and the runs from the SequenceResult, and the paths, names and time labels from the
 * Series. Run bounds are step indices that also index the time column, so that column needs a
 * value for every step a run names.
 */
#include "summary.h"

#include <algorithm>

#include <fmt/format.h>

#include "state_runs.h"

namespace sarvetku::tool {

nlohmann::ordered_json runsJson(const std::vector<StateRun> &runs,
                                const std::optional<NamedColumn> &time) {
    // Starting from an explicit array makes an empty list of runs come out as [] and not as null.
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const StateRun &run : runs) {
        nlohmann::ordered_json item = {{"state", run.state},
                                       {"first_step", run.firstStep},
                                       {"last_step", run.lastStep},
                                       {"steps", run.lastStep - run.firstStep + 1}};
        if (time) {
            item["first_time"] = time->values[static_cast<std::size_t>(run.firstStep)];
            item["last_time"] = time->values[static_cast<std::size_t>(run.lastStep)];
        }
        items.push_back(item);
    }
    return items;
}

nlohmann::ordered_json observationNames(const std::vector<std::string> &names) {
    // One name becomes a plain string, any other number an array, so readers of the field have to
    // accept both types.
    return names.size() == 1 ? nlohmann::ordered_json(names.front()) : nlohmann::ordered_json(names);
}

nlohmann::ordered_json summaryJson(const std::string &modelPath, int32_t K,
                                   const SequenceResult &result, const Series &series) {
    // An ordered_json keeps its keys in insertion order, so the order here is the order in the
    // written document; the optional fields follow at the end.
    nlohmann::ordered_json summary = {{"model", modelPath},
                                      {"data", series.dataPath},
                                      {"n", result.n},
                                      {"K", K},
                                      {"log_likelihood", result.logLikelihood},
                                      {"log_likelihood_param_b", result.logLikelihoodParamB},
                                      {"most_probable_states", runsJson(result.runs, series.time)}};
    // A series without observation columns gets no "observations" key at all, rather than an empty
    // one; "time" is treated the same way.
    if (!series.observations.empty()) {
        std::vector<std::string> names;
        for (const NamedColumn &column : series.observations) names.push_back(column.name);
        summary["observations"] = observationNames(names);
    }
    if (series.time) {
        summary["time"] = series.time->name;
    }
    return summary;
}

std::string summaryText(const std::string &modelPath, int32_t K, const SequenceResult &result,
                        const Series &series) {
    std::string text = fmt::format("sarvetku smooth: {} under {}\n", series.dataPath, modelPath);
    text += fmt::format("  n = {} steps, K = {} states\n", result.n, K);
    text += fmt::format("  log-likelihood              {}\n", result.logLikelihood);
    text += fmt::format("  log-likelihood (param_b)    {}\n", result.logLikelihoodParamB);
    text += "  most probable state per step:\n";
    // A series that switches often has hundreds of runs: the first few here,
    // every one in --summary and in the results' state column.
    constexpr std::size_t kRunsInText = 12;
    // The smaller of the two counts bounds the loop, so a short list is printed whole.
    for (std::size_t r = 0; r < std::min(result.runs.size(), kRunsInText); ++r) {
        const StateRun &run = result.runs[r];
        const int32_t steps = run.lastStep - run.firstStep + 1;
        text += fmt::format("    state {}  steps {}-{} ({} step{})", run.state, run.firstStep,
                            run.lastStep, steps, steps == 1 ? "" : "s");
        if (series.time) {
            text += fmt::format(", {} {}-{}", series.time->name,
                                series.time->values[static_cast<std::size_t>(run.firstStep)],
                                series.time->values[static_cast<std::size_t>(run.lastStep)]);
        }
        text += "\n";
    }
    // With 15 runs, 12 are printed above and this line reports 3 more; with exactly 12 it is left
    // out.
    if (result.runs.size() > kRunsInText) {
        text += fmt::format("    ... and {} more runs (--summary lists every one)\n",
                            result.runs.size() - kRunsInText);
    }
    return text;
}

}  // namespace sarvetku::tool
