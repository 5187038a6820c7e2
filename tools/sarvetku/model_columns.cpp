/*
 * Builds the request that tells the data reader which columns to read for a model, and checks
 * afterwards that the number of columns read fits the model's emission. Both take the expected
 * count from the emission, which must be present.
 */
#include "model_columns.h"

#include <fmt/format.h>

#include "input_error.h"
#include "message_text.h"
#include "sarvetku_models.h"

namespace sarvetku::tool {

ObservationReading modelColumns(const Model &model, const std::vector<std::string> &named,
                                const std::optional<std::string> &timeColumn) {
    const Emission &emission = *model.emission;
    ObservationReading reading;
    reading.columns = named;
    // The fitted names serve only when their count matches the emission's; otherwise columns stays
    // empty and the choice is left to the data reader.
    if (reading.columns.empty() &&
        model.columns.size() == static_cast<std::size_t>(emission.columns())) {
        reading.columns = model.columns;
    }
    reading.timeColumn = timeColumn;
    reading.missing = true;
    reading.symbols = emission.family == SARVETKU_FAMILY_CATEGORICAL;
    reading.knownSymbols = emission.symbols;
    return reading;
}

void checkColumnCount(const std::string &path, const ObservationData &data, const Emission &emission,
                      bool named) {
    if (data.columnCount() == static_cast<std::size_t>(emission.columns())) {
        return;
    }
    // The hint about --column is added only when the user named no columns.
    throw InputError(fmt::format(
        "{}: {} column{} of observations read ({}), the {} model takes {}{}", path,
        data.columnCount(), data.columnCount() == 1 ? "" : "s",
        shownText(fmt::format("{}", fmt::join(data.names, ", "))), familyName(emission.family),
        emission.columns(), named ? "" : "; name them with --column"));
}

}  // namespace sarvetku::tool
