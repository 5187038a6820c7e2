// What fit, decode and simulate share around the modelling layer's C
// interface: its status turned into the tool's errors, text outputs written
// whole or not at all, and the exit status of a run.
#ifndef SARVETKU_TOOL_MODELS_CALLS_H
#define SARVETKU_TOOL_MODELS_CALLS_H

#include <functional>
#include <string>

#include "observation_table.h"

namespace sarvetku::tool {

// Throws InputError (bad model or data) or OutputError (out of memory, an
// internal fault) with the layer's message; a "step T" in it becomes the
// data file's line and column when table is given.
void checkModelsStatus(int status, const ObservationTable *table);

// Writes text to path ("-": standard output) under a temporary name that is
// renamed when complete; throws OutputError.
void writeTextOutput(const std::string &path, const std::string &text);

// A value of a CSV cell: the shortest text that reads back as the same
// double; empty for NaN (a missing value).
std::string cellText(double value);

// Runs the command body and maps its errors to exit statuses, printing one
// line for each on standard error.
int runReportingErrors(const std::function<int()> &body);

}  // namespace sarvetku::tool

#endif
