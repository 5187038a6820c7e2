// `sarvetku decode`: the most probable state path (Viterbi) of data under a
// model file, per step, and per sequence in batch mode.
#ifndef SARVETKU_TOOL_DECODE_COMMAND_H
#define SARVETKU_TOOL_DECODE_COMMAND_H

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace sarvetku::tool {

struct DecodeOptions {
    std::string model;
    std::string data;
    std::vector<std::string> columns;
    std::optional<std::string> timeColumn;
    std::optional<std::string> idColumn;
    std::string output = "-";
    std::optional<std::string> summary;
    std::string delimiter = ",";  // one character, between the data file's fields
};

CLI::App *addDecodeCommand(CLI::App &app, DecodeOptions &options);

int runDecode(const DecodeOptions &options);

}  // namespace sarvetku::tool

#endif
