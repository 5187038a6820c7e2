// A model of the modelling layer as the tool keeps it: the family, K and D,
// the chain and the family's parameters, the names of the data columns and
// the symbols it was fitted on, and what the fit reported. Read from and
// written to the model file; `smooth` reads the Gaussian and Poisson ones
// as they are (it ignores the "fit" block).
#ifndef SARVETKU_TOOL_FITTED_MODEL_H
#define SARVETKU_TOOL_FITTED_MODEL_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sarvetku_models.h"

namespace sarvetku::tool {

struct FittedModel {
    int32_t family = SARVETKU_FAMILY_GAUSSIAN;
    int32_t K = 0;
    int32_t D = 1;
    std::vector<double> init;
    std::vector<double> transitions;  // K*K, row after row
    std::vector<double> params;       // the layout of sarvetku_models.h
    std::vector<std::string> columns; // data columns it was fitted on (may be empty)
    std::vector<std::string> symbols; // categorical labels of codes 0..M-1
    nlohmann::json fit;               // the "fit" block, null when absent

    // An empty model of the given shape (parameters all 0).
    static FittedModel shaped(int32_t family, int32_t K, int32_t D);
    sarvetku_model view();
    // Columns of x per step.
    int32_t columnCount() const { return sarvetku_columns(family, D); }
};

// The family's name in model files and on the command line
// ("mvgaussian" for both covariance forms).
std::string familyName(int32_t family);

// The model file's JSON: "init", "transitions", "emission" and "fit".
nlohmann::json modelJson(const FittedModel &model);

// Reads a model file of any family; faults throw InputError naming the
// file and the field. Values are checked by the modelling layer.
FittedModel readFittedModel(const std::string &path);

}  // namespace sarvetku::tool

#endif
