// `sarvetku smooth`: reads a model and data, runs Forward then Backward and
// writes the results, the summary and the picture. With a sequence-id
// column, every sequence of the data is smoothed on its own, in parallel.
#ifndef SARVETKU_TOOL_SMOOTH_COMMAND_H
#define SARVETKU_TOOL_SMOOTH_COMMAND_H

#include <optional>
#include <string>
#include <vector>

namespace sarvetku::tool {

struct SmoothOptions {
    std::string model;
    std::string data;
    std::vector<std::string> columns;     // of observations; none: the model's, or the only one
    std::optional<std::string> timeColumn;
    std::optional<std::string> idColumn;  // batch mode: one sequence per id
    std::optional<unsigned> threads;      // batch mode; every core when absent
    std::string output = "-";  // "-" is standard output
    std::optional<std::string> summary;
    std::optional<std::string> plot;
    std::optional<std::string> plotId;    // batch mode: the sequence plotted
    std::string delimiter = ",";          // one character, between the data file's fields
};

// Returns the exit status; every message goes to standard error.
int runSmooth(const SmoothOptions &options);

}  // namespace sarvetku::tool

#endif
