/*
 * Converts models between the nested form of the model file and the flat arrays of the C
 * interface. A fit starts from shaped, is filled through view and is turned into JSON by
 * modelJson. A model read from a file goes the other way, through readLayerModelFile and
 * layerModel, and is then passed to the library through view. The order of the values in params
 * depends on the family, and emissionJson has to follow it exactly.
 */
#include "fitted_model.h"


#include <fmt/format.h>

#include "input_error.h"

namespace sarvetku::tool {
namespace {

using nlohmann::json;

// Cuts count rows out of a flat array: {1,2,3,4,5,6} with width 2, first 2 and count 2 gives {3,4}
// and {5,6}. The caller keeps first + count * width within the array.
std::vector<std::vector<double>> rowsOf(const std::vector<double> &values, std::size_t width,
                                        std::size_t first, std::size_t count) {
    std::vector<std::vector<double>> rows;
    for (std::size_t r = 0; r < count; ++r) {
        const auto begin = values.begin() + static_cast<std::ptrdiff_t>(first + r * width);
        rows.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(width));
    }
    return rows;
}

json emissionJson(const FittedModel &m) {
    const std::size_t K = m.K, D = m.D;
    switch (m.family) {
    case SARVETKU_FAMILY_GAUSSIAN:
        // The K means come first and the K standard deviations after them.
        return {{"family", "gaussian"},
                {"mean", std::vector<double>(m.params.begin(), m.params.begin() + K)},
                {"sd", std::vector<double>(m.params.begin() + K, m.params.end())}};
    case SARVETKU_FAMILY_POISSON:
        return {{"family", "poisson"}, {"rate", m.params}};
    case SARVETKU_FAMILY_MVGAUSSIAN: {
        json cov = json::array();
        // The K * D means come first, then one D by D matrix per state. With K = 2 and D = 3,
        // state 1's matrix starts at 6 + 9 = 15 and the array ends at 24.
        for (std::size_t k = 0; k < K; ++k) cov.push_back(rowsOf(m.params, D, K * D + k * D * D, D));
        return {{"family", "mvgaussian"}, {"covariance", "full"},
                {"mean", rowsOf(m.params, D, 0, K)}, {"cov", cov}};
    }
    case SARVETKU_FAMILY_MVGAUSSIAN_DIAG:
        return {{"family", "mvgaussian"}, {"covariance", "diag"},
                {"mean", rowsOf(m.params, D, 0, K)}, {"var", rowsOf(m.params, D, K * D, K)}};
    // A family without its own case would be written as categorical.
    default:
        return {{"family", "categorical"}, {"symbols", m.symbols},
                {"prob", rowsOf(m.params, D, 0, K)}};
    }
}

}  // namespace

FittedModel FittedModel::shaped(int32_t family, int32_t K, int32_t D) {
    FittedModel m;
    m.family = family;
    m.K = K;
    m.D = D;
    m.init.assign(K, 0.0);
    m.transitions.assign(static_cast<std::size_t>(K) * K, 0.0);
    // The library gives the length, so the array matches what it will write for this family. The
    // zeros only reserve space: they are not a valid model until a fit fills them.
    m.params.assign(static_cast<std::size_t>(sarvetku_param_count(family, K, D)), 0.0);
    return m;
}

// Borrows the vectors: the view is valid only while this object lives and none of them is resized.
sarvetku_model FittedModel::view() const {
    // The C interface takes non-const arrays for the fit's outputs.
    return {family, K, D, const_cast<double *>(init.data()), const_cast<double *>(transitions.data()),
            const_cast<double *>(params.data())};
}

json modelJson(const FittedModel &model) {
    json document = {{"init", model.init},
                     {"transitions", rowsOf(model.transitions, model.K, 0, model.K)},
                     {"emission", emissionJson(model)}};
    // A model that did not come from a fit has a null record and gets no \"fit\" key.
    if (!model.fit.is_null()) document["fit"] = model.fit;
    return document;
}

// Requires model.emission to be set, as it is dereferenced unchecked. The values are copied, so
// the result does not depend on model.
FittedModel layerModel(const Model &model) {
    FittedModel m;
    const Emission &emission = *model.emission;
    m.family = emission.family;
    m.K = model.K;
    m.D = emission.D;
    m.init = model.init;
    // Joins the rows end to end: {{a,b},{c,d}} becomes a, b, c, d.
    for (const auto &row : model.transitions) m.transitions.insert(m.transitions.end(), row.begin(), row.end());
    m.params = emission.params;
    m.columns = model.columns;
    m.symbols = emission.symbols;
    return m;
}

Model readLayerModelFile(const std::string &path, const char *command) {
    std::vector<std::string> warnings;  // the sums, checked below as errors
    Model model = readModelFile(path, warnings);
    // Has to precede layerModel, which dereferences the emission.
    if (!model.emission) {
        throw InputError(
            fmt::format("{}: emission: missing: {} needs an emission model", path, command));
    }
    const FittedModel layer = layerModel(model);
    const sarvetku_model view = layer.view();
    if (sarvetku_check_model(&view) != SARVETKU_OK) {
        std::string message = sarvetku_models_last_error();
        const std::size_t colon = message.find(": ");
        // Drops the text up to the first \": \", so \"name: reason\" becomes \"reason\" and the
        // file's path takes its place.
        if (colon != std::string::npos) message = message.substr(colon + 2);
        throw InputError(fmt::format("{}: {}", path, message));
    }
    return model;
}

}  // namespace sarvetku::tool
