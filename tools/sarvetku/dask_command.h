// `sarvetku dask ...`: the Dask paths of the Python package (smooth and fit
// on files that the workers read), for users who write no Python. The
// arguments go unchanged to `/usr/bin/python3 -m sarvetku.dask`.
#ifndef SARVETKU_TOOL_DASK_COMMAND_H
#define SARVETKU_TOOL_DASK_COMMAND_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace sarvetku::tool {

struct DaskOptions {
    std::vector<std::string> arguments;
};

CLI::App *addDaskCommand(CLI::App &app, DaskOptions &options);

// Replaces this process with the Python command; returns only when that
// cannot be started (the package or Python missing), with the status to exit with.
int runDask(const DaskOptions &options);

}  // namespace sarvetku::tool

#endif
