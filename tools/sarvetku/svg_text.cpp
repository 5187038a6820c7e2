/*
 * Walks the text one UTF-8 character at a time, checking each before it is copied or escaped, so a
 * bad byte costs only itself and not the characters after it.
 */
#include "svg_text.h"

namespace sarvetku::tool {
namespace {

// The length of the UTF-8 character at text[i], or 0 when the bytes there
// are not one.
std::size_t utf8Length(const std::string &text, std::size_t i) {
    const auto byte = [&](std::size_t j) { return static_cast<unsigned char>(text[j]); };
    const unsigned char lead = byte(i);
    // Continuation bytes (0x80 to 0xBF) cannot lead, and 0xC0 and 0xC1 could only begin overlong
    // forms, so all of these give 0.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    // Tested before the later bytes are read: E2 82 at the end of the text needs three bytes but
    // has two, giving 0.
    if (length == 0 || i + length > text.size()) {
        return 0;
    }
    for (std::size_t j = 1; j < length; ++j) {
        if ((byte(i + j) & 0xC0) != 0x80) {
            return 0;
        }
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    if ((lead == 0xE0 && byte(i + 1) < 0xA0) || (lead == 0xED && byte(i + 1) > 0x9F) ||
        (lead == 0xF0 && byte(i + 1) < 0x90) || (lead == 0xF4 && byte(i + 1) > 0x8F)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string escapeXml(const std::string &text) {
    std::string escaped;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const std::size_t length = utf8Length(text, i);
        const auto byte = static_cast<unsigned char>(c);
        if (length == 0 || (byte < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
            escaped += "\xEF\xBF\xBD";
            // Step one byte only: in Latin-1 E9 followed by "t", the "t" is still read as itself.
            ++i;
            continue;
        }
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped.append(text, i, length);
        }
        i += length;
    }
    return escaped;
}

}  // namespace sarvetku::tool
