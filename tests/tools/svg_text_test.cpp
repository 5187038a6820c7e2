// Text in the SVG: XML's special characters escaped, and bytes that are not
// UTF-8 or not allowed in XML replaced, so that the picture always opens.
#include <gtest/gtest.h>

#include "svg_text.h"

namespace sarvetku::test {
namespace {

TEST(SvgText, EscapesAndReplacesWhatXmlDoesNotTake) {
    EXPECT_EQ(tool::escapeXml("a<b>&\"c\""), "a&lt;b&gt;&amp;&quot;c&quot;");
    EXPECT_EQ(tool::escapeXml("d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC"), "d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC");
    EXPECT_EQ(tool::escapeXml("\xE9t\xE9"), "\xEF\xBF\xBDt\xEF\xBF\xBD");           // Latin-1
    EXPECT_EQ(tool::escapeXml("a\x01" "b"), "a\xEF\xBF\xBD" "b");                   // control byte
    EXPECT_EQ(tool::escapeXml("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(tool::escapeXml("\xC3"), "\xEF\xBF\xBD");                              // cut short
}

}  // namespace
}  // namespace sarvetku::test
