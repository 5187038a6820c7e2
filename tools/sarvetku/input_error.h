// The two ways a run of the tool fails. Each carries one line, already
// naming the file (and the line and column where they apply), that the
// command prints as it stands.
#ifndef SARVETKU_TOOL_INPUT_ERROR_H
#define SARVETKU_TOOL_INPUT_ERROR_H

#include <stdexcept>
#include <string>

namespace sarvetku::tool {

// A model or data file that cannot be used: exit status 2.
class InputError : public std::runtime_error {
public:
    explicit InputError(const std::string &message) : std::runtime_error(message) {}
};

// An output that cannot be written: exit status 1.
class OutputError : public std::runtime_error {
public:
    explicit OutputError(const std::string &message) : std::runtime_error(message) {}
};

}  // namespace sarvetku::tool

#endif
