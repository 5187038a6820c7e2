// Text from the data (names, ids, labels) as SVG shows it.
#ifndef SARVETKU_TOOL_SVG_TEXT_H
#define SARVETKU_TOOL_SVG_TEXT_H

#include <string>

namespace sarvetku::tool {

// Text as XML character data: & < > " escaped. Names from the data may be
// Latin-1 or hold control bytes, which XML does not allow: each such byte
// becomes U+FFFD.
std::string escapeXml(const std::string &text);

}  // namespace sarvetku::tool

#endif
