/*
 * Makes arbitrary bytes printable on one line and writes such lines to a stream. Messages are
 * built whole in a string and written by length, so embedded NUL bytes do not cut them.
 */
#include "message_text.h"

#include <fmt/format.h>

namespace sarvetku::tool {
namespace {

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void appendShown(std::string &out, char c) {
    switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\0': out += "\\0"; return;
    default: break;
    }
    // Unsigned, so that bytes from 0x80 up, the parts of UTF-8 characters, do not compare as below
    // 0x20 and pass unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
        out += fmt::format("\\x{:02X}", byte);
    } else {
        out += c;
    }
}

}  // namespace

std::string shownText(std::string_view text, std::size_t maxBytes) {
    std::size_t end = text.size();
    if (end > maxBytes) {
        // text[end] is the first byte dropped. If it continues a character, the cut moves back to
        // that character's first byte.
        end = maxBytes;
        // Back to the start of a UTF-8 character, so that none is cut.
        while (end > 0 && continuationByte(text[end])) {
            --end;
        }
    }
    std::string out;
    for (std::size_t i = 0; i < end; ++i) {
        appendShown(out, text[i]);
    }
    if (end < text.size()) {
        out += "...";
    }
    return out;
}

std::string quotedText(std::string_view text, std::size_t maxBytes) {
    return "\"" + shownText(text, maxBytes) + "\"";
}

void writeQuietly(std::FILE *stream, std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stream) == text.size()) {
        std::fflush(stream);
    }
    // Clears the error flag, so a failed write does not show up in a later check of the stream.
    std::clearerr(stream);
}

void printMessage(std::string_view line) {
    std::string text = "sarvetku: ";
    text.append(line.data(), line.size());
    text += '\n';
    writeQuietly(stderr, text);
}

}  // namespace sarvetku::tool
