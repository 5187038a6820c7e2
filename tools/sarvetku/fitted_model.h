// A model in the modelling layer's layout, as the tool hands it to the
// layer's C interface: the family, K and D, the chain row after row and the
// family's parameters, the names of the data columns and the symbols it was
// fitted on, and what the fit reported. fit writes it as a model file, which
// every command reads back through the one model reader (model_file.h).
#ifndef SARVETKU_TOOL_FITTED_MODEL_H
#define SARVETKU_TOOL_FITTED_MODEL_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model_file.h"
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
    sarvetku_model view() const;  // the layer writes through it only in sarvetku_fit
    // Columns of x per step.
    int32_t columnCount() const { return sarvetku_columns(family, D); }
};


// The model file's JSON: "init", "transitions", "emission" and "fit".
nlohmann::json modelJson(const FittedModel &model);

// The layer's form of a model file's model, which has an emission model.
FittedModel layerModel(const Model &model);

// Reads a model file for a command of the modelling layer (decode,
// simulate): it needs an emission model, and init and every transition row
// must sum to 1 within 1e-9 (an error here, not smooth's warning).
Model readLayerModelFile(const std::string &path, const char *command);

}  // namespace sarvetku::tool

#endif
