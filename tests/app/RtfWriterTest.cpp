// The RTF export's document: one font, every line break a \par, and every
// character outside ASCII a \uN? that word processors read back exactly.

#include "app/RtfWriter.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

TEST(RtfWriterTest, BodyRows) {
  struct TRow {
    const char* Name;
    std::string Text, Body;
  };
  const TRow Rows[] = {
      {"line breaks of every kind", "a\r\nb\rc\nd", "a\\par\nb\\par\nc\\par\nd"},
      {"RTF's own characters", "{x}\\y\tz", "\\{x\\}\\\\y\\tab z"},
      {"Latin-1 and beyond", "é€", "\\u233?\\u8364?"},
      {"outside the 16-bit plane", "\xF0\x9F\x98\x80", "\\u-10179?\\u-8704?"},
      {"a broken sequence", "a\xC3(b", "a\\u-3?(b"},
      {"control characters dropped", "a\fb", "ab"},
  };
  for (const TRow& Row : Rows) {
    const std::string Rtf = RtfDocument(Row.Text, "Arial", 13);
    const std::string Head = "\\pard\\f0\\fs20 ";
    const size_t Start = Rtf.find(Head);
    ASSERT_NE(Start, std::string::npos) << Row.Name;
    EXPECT_EQ(Rtf.substr(Start + Head.size(), Row.Body.size()), Row.Body) << Row.Name;
    EXPECT_EQ(Rtf.substr(Start + Head.size() + Row.Body.size()), "\\par\n}\n") << Row.Name;
  }
}

TEST(RtfWriterTest, DocumentNamesTheFont) {
  const std::string Rtf = RtfDocument("x", "Arial", 13);
  EXPECT_EQ(Rtf.rfind("{\\rtf1\\ansi", 0), 0u);
  EXPECT_NE(Rtf.find("{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}"), std::string::npos);
}

} // namespace
} // namespace vellora
