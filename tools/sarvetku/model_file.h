// The model file: a JSON object with the initial distribution, the
// transitions, optionally the library's ParamB rows and optionally an
// emission model that turns observations into emission weights.
#ifndef SARVETKU_TOOL_MODEL_FILE_H
#define SARVETKU_TOOL_MODEL_FILE_H

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sarvetku::tool {

struct GaussianEmission {
    std::vector<double> mean;  // per state
    std::vector<double> sd;    // per state, > 0
};

struct PoissonEmission {
    std::vector<double> rate;  // per state, > 0
};

using Emission = std::variant<GaussianEmission, PoissonEmission>;

struct Model {
    std::string path;
    int32_t K = 0;
    std::vector<double> init;                       // K values
    std::vector<std::vector<double>> transitions;   // K rows of K: moves out of state i
    std::vector<std::vector<double>> paramB;        // P rows of K; empty when not given
    std::optional<Emission> emission;
};

// Reads and checks the model file. Faults throw InputError naming the file
// and the field; an `init` or transition row that does not sum to 1 within
// 1e-9 adds a line to warnings and is kept as it is.
Model readModelFile(const std::string &path, std::vector<std::string> &warnings);

}  // namespace sarvetku::tool

#endif
