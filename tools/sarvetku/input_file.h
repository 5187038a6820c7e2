// Reads a whole input file (a regular file, a pipe or a device) into memory
// with read(2). Nothing is mapped, so a file cut short while it is read just
// ends sooner instead of faulting.
#ifndef SARVETKU_TOOL_INPUT_FILE_H
#define SARVETKU_TOOL_INPUT_FILE_H

#include <cstddef>
#include <string>

namespace sarvetku::tool {

// The text of the file at path. Throws InputError naming the file when it
// cannot be opened or read (a directory), when it holds a NUL byte (it is
// not text: /dev/zero, /dev/urandom, a binary file) or when it is longer
// than maxBytes, before reading further.
std::string readInputFile(const std::string &path, std::size_t maxBytes);

// Line and column (both from 1) of the byte at offset in text; CR LF, LF and
// a CR alone each end a line.
std::pair<long, long> lineAndColumn(const std::string &text, std::size_t offset);

}  // namespace sarvetku::tool

#endif
