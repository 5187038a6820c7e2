// `sarvetku fit`: Baum-Welch EM of a hidden Markov model on the columns of
// a CSV, for one number of states or a range of them, with the modelling
// layer; writes the model file that smooth, decode and simulate read.
#ifndef SARVETKU_TOOL_FIT_COMMAND_H
#define SARVETKU_TOOL_FIT_COMMAND_H

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sarvetku::tool {

struct FitOptions {
    std::string data;
    std::vector<std::string> columns;
    std::optional<std::string> idColumn;
    std::string states;  // "K" or "K1..K2"
    std::string family;
    std::string covariance = "full";
    int32_t starts = 10;
    uint64_t seed = 1;
    double tol = 1e-8;
    int32_t maxIter = 1000;
    std::optional<unsigned> threads;
    std::optional<double> varFloor;
    std::string output;
    std::optional<std::string> summary;
    std::string delimiter = ",";  // one character, between the data file's fields
};

CLI::App *addFitCommand(CLI::App &app, FitOptions &options);

// Returns the exit status; every message goes to standard error.
int runFit(const FitOptions &options);

}  // namespace sarvetku::tool

#endif
