// `sarvetku simulate`: seeded draws of state paths and observations from a
// model file.
#ifndef SARVETKU_TOOL_SIMULATE_COMMAND_H
#define SARVETKU_TOOL_SIMULATE_COMMAND_H

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace sarvetku::tool {

struct SimulateOptions {
    std::string model;
    int32_t steps = 0;
    int32_t sequences = 1;
    uint64_t seed = 1;
    std::string output = "-";
};

CLI::App *addSimulateCommand(CLI::App &app, SimulateOptions &options);

int runSimulate(const SimulateOptions &options);

}  // namespace sarvetku::tool

#endif
