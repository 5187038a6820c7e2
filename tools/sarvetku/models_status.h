// A failed call of the modelling layer as the tool reports it: its message
// placed at the data file's line (and column) of the step it names.
#ifndef SARVETKU_TOOL_MODELS_STATUS_H
#define SARVETKU_TOOL_MODELS_STATUS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data_file.h"

namespace sarvetku::tool {

// Where the rows given to the layer come from: "step T" of its message is
// row T here.
struct RowsPlace {
    std::string path;            // the data file
    const long *lines = nullptr;  // file line of each row given to the layer
    std::size_t rows = 0;
    std::string column;          // ":3" after the line (one column), or ""
    std::string suffix;          // after the message (the sequence), or ""
    const double *values = nullptr;  // one column: the value of each row, shown in a data fault
};

// A whole data file as the layer takes it: n rows of the columns, row after
// row, the sequences' lengths (one for a file without ids) and the place of
// each row for the messages. x and place point into `data`: keep it alive.
struct LayerRows {
    const double *x = nullptr;
    std::vector<int32_t> lengths;
    RowsPlace place;
};

LayerRows layerRows(const ObservationData &data, const std::string &path);

// Does nothing for SARVETKU_OK. Otherwise throws InputError (a bad model or
// data), std::bad_alloc, or OutputError (a fault of the layer) with the
// layer's message, "step T: reason" becoming "path:line:column: reason".
void checkModelsStatus(int status, const RowsPlace &place);

}  // namespace sarvetku::tool

#endif
