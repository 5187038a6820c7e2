// How text from the user's files and command line appears in the tool's
// one-line messages: on one line, bounded in length, and whole (a NUL byte
// does not end the message early).
#ifndef SARVETKU_TOOL_MESSAGE_TEXT_H
#define SARVETKU_TOOL_MESSAGE_TEXT_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace sarvetku::tool {

// The longest prefix of a cell, a name or a value a message quotes.
constexpr std::size_t kQuotedBytes = 60;

// text with control bytes written as \n, \r, \t, \0 or \xHH, cut after
// maxBytes (at a character boundary) with "..." added.
std::string shownText(std::string_view text, std::size_t maxBytes = kQuotedBytes);

// shownText in double quotes.
std::string quotedText(std::string_view text, std::size_t maxBytes = kQuotedBytes);

// Writes text to stream as it stands; a stream that cannot take it (standard
// error on a full disk) is not an error of the run, so failures are ignored.
void writeQuietly(std::FILE *stream, std::string_view text);

// "sarvetku: " + line + "\n" on standard error.
void printMessage(std::string_view line);

}  // namespace sarvetku::tool

#endif
