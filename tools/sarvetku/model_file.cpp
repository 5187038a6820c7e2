/*
 * Turns a model file into a Model: the text is loaded, parsed as JSON under a structural check,
 * then taken apart field by field. The length of init sets K, and the other tables are measured
 * against it, so init is read first. The first unusable value ends the reading with an InputError
 * that names the field, while probabilities that do not sum to 1 only add a warning. Emission
 * parameters are flattened into one vector in the modelling layer's order, and that layer checks
 * them last.
 */
#include "model_file.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <climits>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "input_error.h"
#include "input_file.h"
#include "message_text.h"
#include "probability_sum.h"
#include "sarvetku_models.h"

namespace sarvetku::tool {
namespace {

using nlohmann::json;

// The largest model file read: the transitions of several thousand states.
// Anything longer (a device such as /dev/zero, a wrong file) is refused
// before memory runs out.
constexpr std::size_t kMaxModelBytes = std::size_t{256} << 20;

// The deepest nesting of arrays and objects read; a model needs 3. Deeper
// text is refused while it is parsed, so no value of unbounded depth is
// ever built, printed or destroyed.
constexpr std::size_t kMaxModelDepth = 32;

// Checks, while the text is parsed, that no object gives a key twice and
// that nothing is nested deeper than kMaxModelDepth.
class StructureCheck {
public:
    // Keeps a reference, so the path string must outlive the parse.
    explicit StructureCheck(const std::string &path) : path_(path) {}

    // The JSON parser calls this for each event. open_ mirrors the containers open at that moment,
    // innermost last; returning true keeps the parsed value.
    bool operator()(int, json::parse_event_t event, const json &parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            open_.push_back({event == json::parse_event_t::object_start, {}, {}});
            // The new level is already counted, so 32 levels pass and the 33rd is refused.
            if (open_.size() > kMaxModelDepth) {
                throw InputError(fmt::format(
                    "{}: arrays and objects nested more than {} deep; a model needs 3", path_,
                    kMaxModelDepth));
            }
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            open_.pop_back();
            break;
        case json::parse_event_t::key: {
            Level &level = open_.back();
            // Stored before the duplicate test, so that fieldPath ends with the key that is
            // reported.
            level.key = parsed.get<std::string>();
            if (!level.keys.insert(level.key).second) {
                throw InputError(fmt::format("{}: {}: given twice", path_, fieldPath()));
            }
            break;
        }
        case json::parse_event_t::value:
            break;
        }
        return true;
    }

private:
    // One open object or array. keys and key stay empty for an array.
    struct Level {
        bool object;
        std::set<std::string> keys;
        std::string key;  // the key being read
    };

    // The keys of the enclosing objects, as the messages name fields.
    std::string fieldPath() const {
        // A key b in an object inside the array a is shown as "a[].b"; array positions are not
        // tracked.
        std::string path;
        for (const Level &level : open_) {
            if (level.object) {
                path += (path.empty() ? "" : ".") + shownText(level.key);
            } else {
                path += "[]";
            }
        }
        return path;
    }

    const std::string &path_;
    std::vector<Level> open_;
};

// The JSON library's reason quotes the token it stopped at, which may be a
// whole long string or number: keep its start.
constexpr std::size_t kReasonBytes = 160;

// An InputError thrown by StructureCheck is not a JSON exception, so it passes both handlers
// unchanged. parse_error derives from json::exception and must be caught first.
json parseJson(const std::string &path, const std::string &text) {
    try {
        return json::parse(text, StructureCheck(path));
    } catch (const json::parse_error &error) {
        // The library's message starts with its own id and position; keep
        // only the reason after them and give the position as file:line:column.
        std::string reason = error.what();
        // The search starts at "parse error" with a space, which skips the id, where the words are
        // joined by an underscore. If either search finds nothing, the whole message is kept.
        const std::size_t colon = reason.find(": ", reason.find("parse error"));
        if (colon != std::string::npos) {
            reason = reason.substr(colon + 2);
        }
        // error.byte counts from 1 and points just past the offending character.
        const std::size_t offset = error.byte > 0 ? error.byte - 1 : 0;
        const auto [line, column] = lineAndColumn(text, offset);
        throw InputError(fmt::format("{}:{}:{}: invalid JSON: {}", path, line, column,
                                     shownText(reason, kReasonBytes)));
    } catch (const json::exception &error) {
        // A number beyond the range of a double; the library gives no position.
        std::string reason = error.what();
        // The library's id stands in square brackets before the reason, and only the text after it
        // is kept.
        const std::size_t bracket = reason.find("] ");
        if (bracket != std::string::npos) {
            reason = reason.substr(bracket + 2);
        }
        throw InputError(fmt::format("{}: invalid JSON: {}", path, shownText(reason, kReasonBytes)));
    }
}

// A value as a message shows it: short, whatever its size.
std::string describe(const json &value) {
    // Containers are described, not printed, and strings are cut by quotedText. Only short scalars
    // such as numbers, true and null reach dump.
    switch (value.type()) {
    case json::value_t::string: return quotedText(value.get_ref<const std::string &>());
    case json::value_t::array: return fmt::format("an array of {} values", value.size());
    case json::value_t::object: return "an object";
    case json::value_t::binary: return "binary data";
    default: return value.dump();
    }
}

// Checks and converts JSON values for one file. Each reading method returns a value of the right
// shape or throws through fail; the field argument is only the name shown in the message, and the
// caller builds it to match the value's place in the document.
class FieldReader {
public:
    explicit FieldReader(std::string path) : path_(std::move(path)) {}

    [[noreturn]] void fail(const std::string &field, const std::string &what) const {
        throw InputError(fmt::format("{}: {}: {}", path_, field, what));
    }

    double number(const json &value, const std::string &field) const {
        // Integers and fractions both pass; a number written as a string does not.
        if (!value.is_number()) {
            fail(field, fmt::format("expected a number, found {}", describe(value)));
        }
        return value.get<double>();
    }

    // size names what the count is, for the message: "K" or "D".
    std::vector<double> numbers(const json &value, const std::string &field,
                                std::size_t expected, const char *size = "K") const {
        if (!value.is_array()) {
            fail(field, fmt::format("expected an array of {} numbers", expected));
        }
        // The length is tested before the elements, so a row that is too short or too long is
        // reported as such even if it also holds a wrong value.
        if (value.size() != expected) {
            fail(field, fmt::format("expected {} numbers ({} = {}), found {}", expected, size,
                                    expected, value.size()));
        }
        std::vector<double> result;
        for (std::size_t i = 0; i < value.size(); ++i) {
            result.push_back(number(value[i], fmt::format("{}[{}]", field, i)));
        }
        return result;
    }

    // Only the width of each row is checked here. The number of rows is left to the caller,
    // because param_b may have more rows than K while the other tables need an exact count.
    std::vector<std::vector<double>> rows(const json &value, const std::string &field,
                                          std::size_t columns, const char *size = "K") const {
        if (!value.is_array()) {
            fail(field, fmt::format("expected an array of rows of {} numbers", columns));
        }
        std::vector<std::vector<double>> result;
        for (std::size_t r = 0; r < value.size(); ++r) {
            result.push_back(numbers(value[r], fmt::format("{}[{}]", field, r), columns, size));
        }
        return result;
    }

    void nonNegative(const std::vector<double> &values, const std::string &field) const {
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Zero is allowed, for a state that is never the start or a transition that never
            // happens.
            if (values[i] < 0.0) {
                fail(fmt::format("{}[{}]", field, i),
                     fmt::format("negative probability {}", values[i]));
            }
        }
    }

    void positive(const std::vector<double> &values, const std::string &field) const {
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Written as a negation so that a NaN would be refused too.
            if (!(values[i] > 0.0)) {
                fail(fmt::format("{}[{}]", field, i),
                     fmt::format("must be greater than 0, found {}", values[i]));
            }
        }
    }

    // A misspelt optional field is reported instead of being ignored. where is empty for the top
    // level, which gives "key" instead of "emission.key".
    void onlyFields(const json &object, const std::string &where,
                    const std::set<std::string> &allowed) const {
        for (const auto &item : object.items()) {
            if (allowed.count(item.key()) == 0) {
                const std::string key = shownText(item.key());
                fail(where.empty() ? key : where + "." + key, "unknown field");
            }
        }
    }

    std::vector<std::string> strings(const json &value, const std::string &field) const {
        if (!value.is_array()) fail(field, "expected an array of strings");
        std::vector<std::string> result;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (!value[i].is_string()) {
                fail(fmt::format("{}[{}]", field, i),
                     fmt::format("expected a string, found {}", describe(value[i])));
            }
            result.push_back(value[i].get<std::string>());
        }
        return result;
    }

    // Returns a reference into object, so the parsed document must stay alive while the result is
    // used. The key is what is looked up; field is its full name for the message.
    const json &required(const json &object, const std::string &key,
                         const std::string &field) const {
        const auto found = object.find(key);
        if (found == object.end()) {
            fail(field, "missing");
        }
        return *found;
    }

private:
    std::string path_;
};

void warnUnlessSumsToOne(const std::string &path, const std::vector<double> &values,
                         const std::string &field, std::vector<std::string> &warnings) {
    const double sum = runningSum(values);
    // The negated comparison also warns when the sum is NaN. Values such as 0.5 and 0.4, which sum
    // to 0.9, add a warning and reading goes on.
    if (!(std::fabs(sum - 1.0) <= kProbabilitySumTolerance)) {
        warnings.push_back(fmt::format(
            "{}: warning: {} sums to {}, not 1 within 1e-9; the values are used as they are",
            path, field, sum));
    }
}

// mean[K] and sd[K] (sd > 0).
void readGaussian(const FieldReader &reader, const json &value, std::size_t K, Emission &emission) {
    reader.onlyFields(value, "emission", {"family", "mean", "sd"});
    emission.params = reader.numbers(reader.required(value, "mean", "emission.mean"),
                                     "emission.mean", K);
    const std::vector<double> sd =
        reader.numbers(reader.required(value, "sd", "emission.sd"), "emission.sd", K);
    reader.positive(sd, "emission.sd");
    // The layout is all K means, then all K deviations: mean [0, 5] and sd [1, 2] become 0, 5, 1,
    // 2.
    emission.params.insert(emission.params.end(), sd.begin(), sd.end());
}

void readPoisson(const FieldReader &reader, const json &value, std::size_t K, Emission &emission) {
    reader.onlyFields(value, "emission", {"family", "rate"});
    emission.params = reader.numbers(reader.required(value, "rate", "emission.rate"),
                                     "emission.rate", K);
    // A rate of 0 is refused as well as a negative one.
    reader.positive(emission.params, "emission.rate");
}

// The width of the first row of a K-row table: D.
std::size_t rowWidth(const FieldReader &reader, const json &value, const std::string &field) {
    // The tests run left to right, so value[0] is touched only once value is known to be an array
    // that is not empty. Only the first row is measured here; appendRows then holds every row to
    // that width.
    if (!value.is_array() || value.empty() || !value[0].is_array() || value[0].empty()) {
        reader.fail(field, "expected an array of K rows of numbers");
    }
    return value[0].size();
}

// count rows of `columns` numbers each; size names the width ("D", or "M"
// for symbols) in a message.
void appendRows(const FieldReader &reader, const json &value, const std::string &field,
                std::size_t K, std::size_t columns, const char *size, std::vector<double> &out) {
    // Rows are flattened one after another: 2 rows of 3 numbers add 6 values to out, row 0 first.
    // Nothing is added until the whole table has passed, and earlier contents of out stay in
    // front.
    const auto rows = reader.rows(value, field, columns, size);
    if (rows.size() != K) {
        reader.fail(field, fmt::format("expected {} rows, found {}", K, rows.size()));
    }
    for (const auto &row : rows) out.insert(out.end(), row.begin(), row.end());
}

// mean: K rows of D; then cov: K matrices of D rows of D ("covariance":
// "full", the default) or var: K rows of D ("covariance": "diag").
void readMvGaussian(const FieldReader &reader, const json &value, std::size_t K, Emission &emission) {
    reader.onlyFields(value, "emission", {"family", "covariance", "mean", "cov", "var"});
    const json &mean = reader.required(value, "mean", "emission.mean");
    const std::size_t D = rowWidth(reader, mean, "emission.mean");
    // Checked before D is narrowed to 32 bits and before the tables are read. Exactly 4096 columns
    // are accepted.
    if (D > 4096) reader.fail("emission.mean", "more than 4096 columns");
    emission.D = static_cast<int32_t>(D);
    appendRows(reader, mean, "emission.mean", K, D, "D", emission.params);
    const auto covariance = value.find("covariance");
    // Comparing a JSON value of another type with a string is simply false, so a number here falls
    // through to the error below.
    const bool diagonal = covariance != value.end() && *covariance == "diag";
    if (covariance != value.end() && !diagonal && *covariance != "full") {
        reader.fail("emission.covariance",
                    fmt::format("expected \"full\" or \"diag\", found {}", describe(*covariance)));
    }
    emission.family = diagonal ? SARVETKU_FAMILY_MVGAUSSIAN_DIAG : SARVETKU_FAMILY_MVGAUSSIAN;
    if (diagonal) {
        // For K = 2 and D = 3 the diagonal layout holds 6 means and 6 variances, 12 values in all.
        appendRows(reader, reader.required(value, "var", "emission.var"), "emission.var", K, D,
                   "D", emission.params);
        return;
    }
    const json &cov = reader.required(value, "cov", "emission.cov");
    if (!cov.is_array() || cov.size() != K) {
        reader.fail("emission.cov", fmt::format("expected {} matrices (K = {})", K, K));
    }
    // D is passed both as the row count and as the width, so each matrix must be square. For K = 2
    // and D = 3 this adds 18 values after the 6 means, matrix after matrix.
    for (std::size_t k = 0; k < K; ++k) {
        appendRows(reader, cov[k], fmt::format("emission.cov[{}]", k), D, D, "D", emission.params);
    }
}

// prob: K rows of M symbol probabilities; symbols: their M labels (0 to
// M-1 when absent).
void readCategorical(const FieldReader &reader, const json &value, std::size_t K, Emission &emission) {
    reader.onlyFields(value, "emission", {"family", "symbols", "prob"});
    const json &prob = reader.required(value, "prob", "emission.prob");
    const std::size_t M = rowWidth(reader, prob, "emission.prob");
    // For this family D holds the number of symbols M. The clamp keeps the narrowing in range; the
    // checks below go on using the full M.
    emission.D = static_cast<int32_t>(std::min<std::size_t>(M, INT32_MAX));
    appendRows(reader, prob, "emission.prob", K, M, "M", emission.params);
    if (const auto symbols = value.find("symbols"); symbols != value.end()) {
        emission.symbols = reader.strings(*symbols, "emission.symbols");
        if (emission.symbols.size() != M) {
            reader.fail("emission.symbols",
                        fmt::format("expected {} labels, one per column of prob, found {}", M,
                                    emission.symbols.size()));
        }
        // The set drops repeats, so labels a, b, a leave 2 entries against M = 3 and are refused.
        // Labels must be distinct for each to stand for one code.
        const std::set<std::string> distinct(emission.symbols.begin(), emission.symbols.end());
        if (distinct.size() != M) reader.fail("emission.symbols", "a label given twice");
    } else {
        // The label of a code is then its own number: M = 3 gives "0", "1" and "2".
        for (std::size_t m = 0; m < M; ++m) emission.symbols.push_back(std::to_string(m));
    }
}

// The values the modelling layer checks itself (a covariance matrix that is
// not positive definite, a row of prob that does not sum to 1).
void checkWithTheLayer(const FieldReader &reader, std::size_t K, const Emission &emission) {
    // The file's init and transitions are not passed; zero-filled arrays of the right size take
    // their place, since readModelFile checks those fields itself. The parameters are copied, so
    // the caller's emission cannot change through the view.
    std::vector<double> init(K, 0.0), transitions(K * K, 0.0);
    std::vector<double> params = emission.params;
    const sarvetku_model view{emission.family, static_cast<int32_t>(K), emission.D, init.data(),
                              transitions.data(), params.data()};
    if (sarvetku_rescaled_weights(&view, nullptr, 0, nullptr, nullptr) != SARVETKU_OK) {
        std::string message = sarvetku_models_last_error();
        // Drops the text up to the first ": " of the layer's message, because fail puts the file
        // and field in front.
        const std::size_t colon = message.find(": ");
        reader.fail("emission", colon == std::string::npos ? message : message.substr(colon + 2));
    }
}

// The family decides which fields are allowed and how params is laid out. The family's reader must
// fill params and D before checkWithTheLayer looks at them.
Emission readEmission(const FieldReader &reader, const json &value, std::size_t K) {
    if (!value.is_object()) {
        reader.fail("emission", "expected an object with a \"family\"");
    }
    const json &family = reader.required(value, "family", "emission.family");
    Emission emission;
    if (family == "gaussian") {
        emission.family = SARVETKU_FAMILY_GAUSSIAN;
        readGaussian(reader, value, K, emission);
    } else if (family == "poisson") {
        emission.family = SARVETKU_FAMILY_POISSON;
        readPoisson(reader, value, K, emission);
    } else if (family == "mvgaussian") {
        // This reader sets the family itself, because one name in the file covers two codes,
        // chosen by "covariance".
        readMvGaussian(reader, value, K, emission);
    } else if (family == "categorical") {
        emission.family = SARVETKU_FAMILY_CATEGORICAL;
        readCategorical(reader, value, K, emission);
    } else {
        // A family that is not a string equals none of the names and ends here too.
        reader.fail("emission.family",
                    fmt::format("expected \"gaussian\", \"poisson\", \"mvgaussian\" or "
                                "\"categorical\", found {}",
                                describe(family)));
    }
    // Reported on init because its length is what sets K. The limit applies only with an emission;
    // a model without one may have more states.
    if (K > 65535) reader.fail("init", "more than 65535 states for an emission model");
    checkWithTheLayer(reader, K, emission);
    return emission;
}

// The columns a fit was made on, when the "fit" block names them.
std::vector<std::string> fitColumns(const FieldReader &reader, const json &fit) {
    // Only "columns" is looked at; other fields of the block are accepted unchecked. Without it
    // the list is empty, meaning that no names were recorded.
    if (!fit.is_object()) reader.fail("fit", "expected an object");
    const auto columns = fit.find("columns");
    return columns == fit.end() ? std::vector<std::string>()
                                : reader.strings(*columns, "fit.columns");
}

}  // namespace

// Warnings are appended to the caller's list and not printed, and those already added stay there
// if a later field throws. document lives until the return, which keeps the references taken from
// it valid.
Model readModelFile(const std::string &path, std::vector<std::string> &warnings) {
    const json document = parseJson(path, readInputFile(path, kMaxModelBytes));
    const FieldReader reader(path);
    if (!document.is_object()) {
        throw InputError(fmt::format("{}: expected a JSON object with \"init\" and \"transitions\"",
                                     path));
    }
    reader.onlyFields(document, "", {"init", "transitions", "param_b", "emission", "fit"});

    Model model;
    model.path = path;
    const json &init = reader.required(document, "init", "init");
    if (!init.is_array() || init.empty()) {
        reader.fail("init", "expected an array of at least one number (one per state)");
    }
    // Guards the narrowing of K to int32_t below.
    if (init.size() > static_cast<std::size_t>(INT32_MAX)) {
        reader.fail("init", "more states than a 32-bit size holds");
    }
    const std::size_t K = init.size();
    model.K = static_cast<int32_t>(K);
    model.init = reader.numbers(init, "init", K);
    reader.nonNegative(model.init, "init");

    const json &transitions = reader.required(document, "transitions", "transitions");
    // rows makes every row K wide and the next test makes the count K, so the table is square
    // before it is indexed by state.
    model.transitions = reader.rows(transitions, "transitions", K);
    if (model.transitions.size() != K) {
        reader.fail("transitions", fmt::format("expected {} rows (K = {}), found {}", K, K,
                                               model.transitions.size()));
    }
    for (std::size_t i = 0; i < K; ++i) {
        reader.nonNegative(model.transitions[i], fmt::format("transitions[{}]", i));
    }

    // Sums are looked at only after shape and sign have passed for both fields, so an unusable
    // table gives an error without warnings about its sums.
    warnUnlessSumsToOne(path, model.init, "init", warnings);
    for (std::size_t i = 0; i < K; ++i) {
        warnUnlessSumsToOne(path, model.transitions[i], fmt::format("transitions[{}]", i),
                            warnings);
    }

    if (const auto found = document.find("param_b"); found != document.end()) {
        model.paramB = reader.rows(*found, "param_b", K);
        // Both minimums must hold: K = 2 needs 4 rows, K = 5 needs 6. More rows are accepted, up
        // to what a 32-bit count holds.
        const std::size_t needed = std::max<std::size_t>(4, K + 1);
        if (model.paramB.size() < needed || model.paramB.size() > static_cast<std::size_t>(INT32_MAX)) {
            reader.fail("param_b", fmt::format("expected at least {} rows (K + 1 and 4), found {}",
                                               needed, model.paramB.size()));
        }
    }
    // Without this block model.emission stays empty, so a caller must test it before use.
    if (const auto found = document.find("emission"); found != document.end()) {
        model.emission = readEmission(reader, *found, K);
    }
    if (const auto found = document.find("fit"); found != document.end()) {
        model.columns = fitColumns(reader, *found);
    }
    return model;
}

}  // namespace sarvetku::tool

namespace sarvetku::tool {

// D alone does not answer this: for a categorical model it is the number of symbols, so the layer
// is asked with the family as well.
int32_t Emission::columns() const { return sarvetku_columns(family, D); }

std::string familyName(int32_t family) {
    switch (family) {
    case SARVETKU_FAMILY_GAUSSIAN: return "gaussian";
    case SARVETKU_FAMILY_POISSON: return "poisson";
    case SARVETKU_FAMILY_CATEGORICAL: return "categorical";
    // Both multivariate codes, full and diagonal, share this name, as they do in a model file. The
    // name alone therefore does not tell them apart.
    default: return "mvgaussian";
    }
}

}  // namespace sarvetku::tool
