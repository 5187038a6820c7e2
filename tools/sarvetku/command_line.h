// The command line of `sarvetku`, parsed with CLI11.
#ifndef SARVETKU_TOOL_COMMAND_LINE_H
#define SARVETKU_TOOL_COMMAND_LINE_H

namespace sarvetku::tool {

// Parses the arguments and runs the subcommand; returns the exit status
// (2 for a command line that cannot be used).
int runCommandLine(int argc, char **argv);

}  // namespace sarvetku::tool

#endif
