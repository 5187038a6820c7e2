// The model file: a JSON object with the initial distribution, the
// transitions, optionally the library's ParamB rows and optionally an
// emission model of any family of the modelling layer (gaussian, poisson,
// mvgaussian with full or diagonal covariance, categorical) that turns
// observations into emission weights.
#ifndef SARVETKU_TOOL_MODEL_FILE_H
#define SARVETKU_TOOL_MODEL_FILE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sarvetku::tool {

// An emission model of the modelling layer: its family code
// (SARVETKU_FAMILY_*), D (columns, or symbols of a categorical model) and
// its parameters in the layer's layout (sarvetku_models.h).
struct Emission {
    int32_t family = 0;
    int32_t D = 1;
    std::vector<double> params;
    std::vector<std::string> symbols;  // categorical: the labels of codes 0..D-1

    // Columns of the data file read per step: D, or 1 for a categorical model.
    int32_t columns() const;
};

struct Model {
    std::string path;
    int32_t K = 0;
    std::vector<double> init;                       // K values
    std::vector<std::vector<double>> transitions;   // K rows of K: moves out of state i
    std::vector<std::vector<double>> paramB;        // P rows of K; empty when not given
    std::optional<Emission> emission;
    std::vector<std::string> columns;  // the data columns of a fit ("fit.columns"), if any
};

// The family's name in model files and on the command line ("mvgaussian"
// for both covariance forms).
std::string familyName(int32_t family);

// Reads and checks the model file. Faults throw InputError naming the file
// and the field; an `init` or transition row that does not sum to 1 within
// 1e-9 adds a line to warnings and is kept as it is.
Model readModelFile(const std::string &path, std::vector<std::string> &warnings);

}  // namespace sarvetku::tool

#endif
