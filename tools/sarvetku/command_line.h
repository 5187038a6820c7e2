// The command line of `sarvetku`, parsed with CLI11.
#ifndef SARVETKU_TOOL_COMMAND_LINE_H
#define SARVETKU_TOOL_COMMAND_LINE_H

#include <string>

#include <CLI/CLI.hpp>

namespace sarvetku::tool {

// A count of threads: a whole number >= 1, said so in words.
CLI::Validator atLeastOne();

// The field separator of a data file: one character other than a quote or
// a line break; "tab" or "\t" for a tab, which is awkward to type.
CLI::Validator delimiterCharacter();

// --delimiter on a command that reads a data file.
void addDelimiterOption(CLI::App &command, std::string &delimiter);

// Parses the arguments and runs the subcommand; returns the exit status
// (2 for a command line that cannot be used).
int runCommandLine(int argc, char **argv);

}  // namespace sarvetku::tool

#endif
