// Which columns of a data file a model with an emission reads, for every
// command that applies a model to data (smooth, decode): those --column
// names, else those the model was fitted on, else the only column; missing
// values allowed, symbols read for a categorical model.
#ifndef SARVETKU_TOOL_MODEL_COLUMNS_H
#define SARVETKU_TOOL_MODEL_COLUMNS_H

#include <optional>
#include <string>
#include <vector>

#include "data_file.h"
#include "model_file.h"

namespace sarvetku::tool {

ObservationReading modelColumns(const Model &model, const std::vector<std::string> &named,
                                const std::optional<std::string> &timeColumn);

// Throws InputError when the data read has not as many columns as the model takes.
void checkColumnCount(const std::string &path, const ObservationData &data, const Emission &emission,
                      bool named);

}  // namespace sarvetku::tool

#endif
