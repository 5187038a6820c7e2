#include "fitted_model.h"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "input_error.h"

namespace sarvetku::tool {
namespace {

using nlohmann::json;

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
        return {{"family", "gaussian"},
                {"mean", std::vector<double>(m.params.begin(), m.params.begin() + K)},
                {"sd", std::vector<double>(m.params.begin() + K, m.params.end())}};
    case SARVETKU_FAMILY_POISSON:
        return {{"family", "poisson"}, {"rate", m.params}};
    case SARVETKU_FAMILY_MVGAUSSIAN: {
        json cov = json::array();
        for (std::size_t k = 0; k < K; ++k) cov.push_back(rowsOf(m.params, D, K * D + k * D * D, D));
        return {{"family", "mvgaussian"}, {"covariance", "full"},
                {"mean", rowsOf(m.params, D, 0, K)}, {"cov", cov}};
    }
    case SARVETKU_FAMILY_MVGAUSSIAN_DIAG:
        return {{"family", "mvgaussian"}, {"covariance", "diag"},
                {"mean", rowsOf(m.params, D, 0, K)}, {"var", rowsOf(m.params, D, K * D, K)}};
    default:
        return {{"family", "categorical"}, {"symbols", m.symbols},
                {"prob", rowsOf(m.params, D, 0, K)}};
    }
}

class Reader {
public:
    explicit Reader(std::string path) : path_(std::move(path)) {}

    [[noreturn]] void fail(const std::string &field, const std::string &what) const {
        throw InputError(fmt::format("{}: {}: {}", path_, field, what));
    }

    const json &field(const json &object, const char *key, const std::string &name) const {
        const auto found = object.find(key);
        if (found == object.end()) fail(name, "missing");
        return *found;
    }

    // Appends `count` numbers; nested arrays are read in order, each level
    // of the given length.
    void numbers(const json &value, const std::string &name, const std::vector<std::size_t> &shape,
                 std::size_t level, std::vector<double> &out) const {
        if (level == shape.size()) {
            if (!value.is_number()) fail(name, fmt::format("expected a number, found {}", value.dump()));
            out.push_back(value.get<double>());
            return;
        }
        if (!value.is_array() || value.size() != shape[level]) {
            fail(name, fmt::format("expected an array of {}", shape[level]));
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            numbers(value[i], fmt::format("{}[{}]", name, i), shape, level + 1, out);
        }
    }

    std::vector<std::string> strings(const json &value, const std::string &name) const {
        if (!value.is_array()) fail(name, "expected an array of strings");
        std::vector<std::string> out;
        for (const json &item : value) {
            if (!item.is_string()) fail(name, "expected an array of strings");
            out.push_back(item.get<std::string>());
        }
        return out;
    }

    std::size_t width(const json &value, const std::string &name) const {
        if (!value.is_array() || value.empty() || !value[0].is_array() || value[0].empty()) {
            fail(name, "expected an array of rows of numbers");
        }
        return value[0].size();
    }

private:
    std::string path_;
};

json parseFile(const std::string &path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw InputError(fmt::format("{}: cannot open", path));
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    try {
        return json::parse(text);
    } catch (const json::exception &error) {
        throw InputError(fmt::format("{}: invalid JSON: {}", path, error.what()));
    }
}

void readEmission(const Reader &reader, const json &emission, FittedModel &m) {
    const std::size_t K = m.K;
    const json &family = reader.field(emission, "family", "emission.family");
    if (family == "gaussian") {
        m.family = SARVETKU_FAMILY_GAUSSIAN;
        reader.numbers(reader.field(emission, "mean", "emission.mean"), "emission.mean", {K}, 0, m.params);
        reader.numbers(reader.field(emission, "sd", "emission.sd"), "emission.sd", {K}, 0, m.params);
    } else if (family == "poisson") {
        m.family = SARVETKU_FAMILY_POISSON;
        reader.numbers(reader.field(emission, "rate", "emission.rate"), "emission.rate", {K}, 0, m.params);
    } else if (family == "mvgaussian") {
        const json &mean = reader.field(emission, "mean", "emission.mean");
        m.D = static_cast<int32_t>(reader.width(mean, "emission.mean"));
        const std::size_t D = m.D;
        reader.numbers(mean, "emission.mean", {K, D}, 0, m.params);
        const auto covariance = emission.find("covariance");
        const bool diagonal = covariance != emission.end() && *covariance == "diag";
        if (covariance != emission.end() && !diagonal && *covariance != "full") {
            reader.fail("emission.covariance", "expected \"full\" or \"diag\"");
        }
        m.family = diagonal ? SARVETKU_FAMILY_MVGAUSSIAN_DIAG : SARVETKU_FAMILY_MVGAUSSIAN;
        if (diagonal) {
            reader.numbers(reader.field(emission, "var", "emission.var"), "emission.var", {K, D}, 0, m.params);
        } else {
            reader.numbers(reader.field(emission, "cov", "emission.cov"), "emission.cov", {K, D, D}, 0, m.params);
        }
    } else if (family == "categorical") {
        m.family = SARVETKU_FAMILY_CATEGORICAL;
        const json &prob = reader.field(emission, "prob", "emission.prob");
        m.D = static_cast<int32_t>(reader.width(prob, "emission.prob"));
        reader.numbers(prob, "emission.prob", {K, static_cast<std::size_t>(m.D)}, 0, m.params);
        if (const auto symbols = emission.find("symbols"); symbols != emission.end()) {
            m.symbols = reader.strings(*symbols, "emission.symbols");
        }
        if (m.symbols.empty()) {
            for (int32_t s = 0; s < m.D; ++s) m.symbols.push_back(std::to_string(s));
        }
        if (m.symbols.size() != static_cast<std::size_t>(m.D)) {
            reader.fail("emission.symbols", fmt::format("expected {} symbols, one per column of prob", m.D));
        }
    } else {
        reader.fail("emission.family", fmt::format("expected \"gaussian\", \"poisson\", \"mvgaussian\" "
                                                   "or \"categorical\", found {}", family.dump()));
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
    m.params.assign(static_cast<std::size_t>(sarvetku_param_count(family, K, D)), 0.0);
    return m;
}

sarvetku_model FittedModel::view() {
    return {family, K, D, init.data(), transitions.data(), params.data()};
}

std::string familyName(int32_t family) {
    switch (family) {
    case SARVETKU_FAMILY_GAUSSIAN: return "gaussian";
    case SARVETKU_FAMILY_POISSON: return "poisson";
    case SARVETKU_FAMILY_CATEGORICAL: return "categorical";
    default: return "mvgaussian";
    }
}

json modelJson(const FittedModel &model) {
    json document = {{"init", model.init},
                     {"transitions", rowsOf(model.transitions, model.K, 0, model.K)},
                     {"emission", emissionJson(model)}};
    if (!model.fit.is_null()) document["fit"] = model.fit;
    return document;
}

FittedModel readFittedModel(const std::string &path) {
    const json document = parseFile(path);
    const Reader reader(path);
    if (!document.is_object()) reader.fail("model", "expected a JSON object");
    FittedModel m;
    const json &init = reader.field(document, "init", "init");
    if (!init.is_array() || init.empty() || init.size() > 65535) {
        reader.fail("init", "expected an array of 1 to 65535 numbers (one per state)");
    }
    m.K = static_cast<int32_t>(init.size());
    const std::size_t K = m.K;
    reader.numbers(init, "init", {K}, 0, m.init);
    reader.numbers(reader.field(document, "transitions", "transitions"), "transitions", {K, K}, 0,
                   m.transitions);
    const auto emission = document.find("emission");
    if (emission == document.end() || !emission->is_object()) {
        reader.fail("emission", "missing: decode and simulate need an emission model");
    }
    readEmission(reader, *emission, m);
    if (const auto fit = document.find("fit"); fit != document.end()) {
        m.fit = *fit;
        if (const auto columns = fit->find("columns"); columns != fit->end()) {
            m.columns = reader.strings(*columns, "fit.columns");
        }
    }
    sarvetku_model view = m.view();
    if (sarvetku_check_model(&view) != SARVETKU_OK) {
        std::string message = sarvetku_models_last_error();
        const std::string prefix = "sarvetku_check_model: ";
        if (message.rfind(prefix, 0) == 0) message = message.substr(prefix.size());
        throw InputError(fmt::format("{}: {}", path, message));
    }
    return m;
}

}  // namespace sarvetku::tool
