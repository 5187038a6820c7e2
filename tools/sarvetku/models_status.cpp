/*
 * Prepares a data file's rows for the modelling layer and turns a failed call into an exception
 * that points back into that file. layerRows builds the row pointer, the sequence lengths and the
 * RowsPlace; the caller hands that same place to checkModelsStatus after the call, so a step
 * number can be looked up as a row.
 */
#include "models_status.h"

#include <new>

#include <fmt/format.h>

#include "input_error.h"
#include "sarvetku_models.h"

namespace sarvetku::tool {
namespace {

// "function: step T: reason" -> "path:line:column: reason".
std::string placedMessage(const std::string &message, const RowsPlace &place, bool dataFault) {
    const std::size_t colon = message.find(": ");
    const std::string text = colon == std::string::npos ? message : message.substr(colon + 2);
    const std::string step = "step ";
    std::size_t digits = 0;
    unsigned long long t = 0;
    if (text.rfind(step, 0) == 0) {
        try {
            t = std::stoull(text.substr(step.size()), &digits);
        } catch (const std::exception &) {
            digits = 0;
        }
    }
    // For "fit: step 12: bad value" digits is 2 and the reason starts at 5 + 2 + 2 = 9. Zero
    // digits means no step was read, and the size check keeps substr from throwing on a message
    // that ends early.
    const std::size_t reasonAt = step.size() + digits + 2;
    if (digits == 0 || t >= place.rows || reasonAt > text.size()) {
        return fmt::format("{}: {}{}", place.path, text, place.suffix);
    }
    const std::string found =
        dataFault && place.values != nullptr ? fmt::format(", found {}", place.values[t]) : "";
    return fmt::format("{}:{}{}: {}{}{}", place.path, place.lines[t], place.column,
                       text.substr(reasonAt), found, place.suffix);
}

}  // namespace

LayerRows layerRows(const ObservationData &data, const std::string &path) {
    LayerRows rows;
    rows.x = data.rows.data();
    if (data.sequences) {
        for (const SequenceSpan &span : data.sequences->spans) {
            rows.lengths.push_back(static_cast<int32_t>(span.rows));
        }
    } else {
        rows.lengths.push_back(data.n);
    }
    // Only with one column does row t sit at index t of data.rows, so the column number and the
    // values are given to the place in that case alone.
    const bool one = data.columnCount() == 1;
    rows.place = {path, data.lines.data(), data.lines.size(),
                  one ? fmt::format(":{}", data.columnNumbers[0]) : std::string(), std::string(),
                  one ? data.rows.data() : nullptr};
    return rows;
}

void checkModelsStatus(int status, const RowsPlace &place) {
    if (status == SARVETKU_OK) return;
    const std::string message = sarvetku_models_last_error();
    if (status == SARVETKU_E_MEMORY) throw std::bad_alloc();
    // A rejected argument counts as a failure of the tool, not of the user's input, so it is not
    // placed at a data line.
    if (status == SARVETKU_E_INTERNAL || status == SARVETKU_E_ARGUMENT) {
        throw OutputError(fmt::format("the modelling layer failed: {}", message));
    }
    throw InputError(placedMessage(message, place, status == SARVETKU_E_DATA));
}

}  // namespace sarvetku::tool
