// The run's summary: n, K, both log-likelihoods and the most probable state
// per step as runs; as text for the terminal or as a JSON document.
#ifndef SARVETKU_TOOL_SUMMARY_H
#define SARVETKU_TOOL_SUMMARY_H

#include <string>

#include <nlohmann/json.hpp>

#include "series.h"
#include "smoothing.h"

namespace sarvetku::tool {

// Doubles round-trip; a log-likelihood that is not finite becomes null.
nlohmann::ordered_json summaryJson(const std::string &modelPath, const Smoothing &result,
                           const Series &series);

// A few lines for a person to read.
std::string summaryText(const std::string &modelPath, const Smoothing &result,
                        const Series &series);

}  // namespace sarvetku::tool

#endif
