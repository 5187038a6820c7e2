// Exit statuses of the sarvetku command.
#ifndef SARVETKU_TOOL_EXIT_STATUS_H
#define SARVETKU_TOOL_EXIT_STATUS_H

namespace sarvetku::tool {

constexpr int kExitSuccess = 0;      // done; warnings may have been printed
constexpr int kExitOutputFailed = 1; // an output could not be written
constexpr int kExitBadInput = 2;     // bad command line, model or data
constexpr int kExitOutOfMemory = 3;  // memory (or threads) ran out; nothing was written

}  // namespace sarvetku::tool

#endif
