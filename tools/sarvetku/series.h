// What the outputs show of the data beside the library's results: the
// observations and time labels when the data file has them.
#ifndef SARVETKU_TOOL_SERIES_H
#define SARVETKU_TOOL_SERIES_H

#include <optional>
#include <string>
#include <vector>

namespace sarvetku::tool {

struct NamedColumn {
    std::string name;
    std::vector<double> values;  // one per step
};

struct Series {
    std::string dataPath;
    std::optional<NamedColumn> time;
    std::optional<NamedColumn> observations;
};

}  // namespace sarvetku::tool

#endif
