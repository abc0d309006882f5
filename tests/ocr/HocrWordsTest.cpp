// The words of an hOCR page as the window links them: boxes, confidences and
// text, from the engine's own output and from files no engine wrote.

#include "ocr/HocrWords.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellora {

// Feeds hOCR strings to ReadHocrWords and compares the words it returns with those expected. A
// table covers markup, entities and broken boxes, one test for each row, and two further tests use
// very large inputs. GoogleTest finds this printer through the namespace of THocrWord, so it stays
// outside the unnamed namespace; it makes a failed comparison show text, box and confidence.
void PrintTo(const THocrWord& W, std::ostream* Out) {
  *Out << '"' << W.Text << "\" " << W.Box.Left << ',' << W.Box.Top << ',' << W.Box.Right << ','
       << W.Box.Bottom << " c" << W.Confidence;
}

namespace {

// Name becomes part of the test's name, so it must be unique and hold only letters and digits. An
// empty Words means the input must yield no word at all.
struct TWordCase {
  const char* Name;
  std::string Hocr;
  std::vector<THocrWord> Words;
};

std::string Word(const std::string& Title, const std::string& Text) {
  return "<span class='ocrx_word' id='word_1_1' title='" + Title + "'>" + Text + "</span>";
}

// Boxes are left, top, right, bottom. A word is dropped when its box is absent, short, negative,
// too large or has no area: "5 5 5 9" has equal left and right edges. A bad confidence costs only
// the confidence, which becomes -1, as it does when x_wconf is absent. Entities that cannot be
// decoded stay as written, but a numeric one outside the valid range turns into U+FFFD.
const TWordCase WordCases[] = {
    {"EngineLine",
     "<div class='ocr_page' title='bbox 0 0 800 600'><span class='ocr_line' title='bbox 10 20 300 "
     "50; baseline 0 -5'>" +
         Word("bbox 10 20 90 50; x_wconf 96", "Hello") + " " +
         Word("bbox 100 20 300 50; x_wconf 41", "world") + "</span></div>",
     {{"Hello", {10, 20, 90, 50}, 96}, {"world", {100, 20, 300, 50}, 41}}},
    {"EntitiesAndInnerTags",
     Word("bbox 1 2 3 4; x_wconf 90", "<strong>A&amp;B&lt;&#233;&#x20AC;&quot;</strong>"),
     {{"A&B<\xC3\xA9\xE2\x82\xAC\"", {1, 2, 3, 4}, 90}}},
    {"UnknownOrBrokenEntityStays",
     Word("bbox 1 2 3 4", "a&nbsp;b&#xZZ;c&"),
     {{"a&nbsp;b&#xZZ;c&", {1, 2, 3, 4}, -1}}},
    {"HugeCodePointBecomesReplacement",
     Word("bbox 1 2 3 4", "&#99999999;&#0;"),
     {{"\xEF\xBF\xBD\xEF\xBF\xBD", {1, 2, 3, 4}, -1}}},
    {"MissingBboxSkipsOnlyThatWord",
     Word("x_wconf 80", "lost") + Word("bbox 5 5 9 9; x_wconf 80", "kept"),
     {{"kept", {5, 5, 9, 9}, 80}}},
    {"NoTitleSkipped", "<span class='ocrx_word'>x</span>", {}},
    {"HugeNumbersSkipped",
     Word("bbox 1 2 99999999999999999999999 4", "a") + Word("bbox 1 2 3000000 4", "b") +
         Word("bbox -1 2 3 4", "c"),
     {}},
    {"HugeConfidenceIsUnknown",
     Word("bbox 1 2 3 4; x_wconf 99999999999999999999", "a"),
     {{"a", {1, 2, 3, 4}, -1}}},
    {"EmptyOrInvertedBoxSkipped", Word("bbox 5 5 5 9", "a") + Word("bbox 9 5 5 9", "b"), {}},
    {"ShortBboxSkipped", Word("bbox 1 2 3", "a"), {}},
    {"EmptyTextSkipped", Word("bbox 1 2 3 4", " <em></em> "), {}},
    {"OtherClassesIgnored",
     "<span class='ocrx_wordy' title='bbox 1 2 3 4'>no</span>"
     "<span class=\"x ocrx_word\" title=\"bbox 1 2 3 4;x_wconf 7\">yes</span>",
     {{"yes", {1, 2, 3, 4}, 7}}},
    {"UnclosedTagsEndQuietly",
     "<span class='ocrx_word' title='bbox 1 2 3 4'>abc<span",
     {{"abc", {1, 2, 3, 4}, -1}}},
    {"UnclosedTitleQuote", "<span class='ocrx_word' title='bbox 1 2 3 4>abc</span>", {}},
    {"Empty", "", {}},
};

class HocrWordsTest : public testing::TestWithParam<TWordCase> {};

TEST_P(HocrWordsTest, ReadsTheWordsWithSoundBoxes) {
  EXPECT_EQ(ReadHocrWords(GetParam().Hocr), GetParam().Words);
}

INSTANTIATE_TEST_SUITE_P(Cases, HocrWordsTest, testing::ValuesIn(WordCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A page of many words keeps them all, in reading order.
TEST(HocrWordsLimits, AManyWordFileIsReadInOrder) {
  std::string Hocr;
  for (int I = 0; I < 2000; ++I)
    Hocr += Word("bbox " + std::to_string(I) + " 0 " + std::to_string(I + 1) + " 1", "w");
  const std::vector<THocrWord> Words = ReadHocrWords(Hocr);
  ASSERT_EQ(Words.size(), 2000u);
  EXPECT_EQ(Words[1999].Box.Left, 1999);
}

// Each '&' looks for its ';' only as far as an entity reaches.
TEST(HocrWordsLimits, AWordOfAmpersandsAloneIsReadOnce) {
  const std::string Ampersands(1 << 20, '&');
  // The only semicolon comes after the closing tag, outside the word. If each of the 1,048,576
  // ampersands searched the rest of the input for it, the work would grow with the square of the
  // length. With no entity to decode, the text must come back unchanged.
  const std::vector<THocrWord> Words = ReadHocrWords(Word("bbox 1 2 3 4", Ampersands) + ";");
  ASSERT_EQ(Words.size(), 1u);
  EXPECT_EQ(Words[0].Text, Ampersands);
}

} // namespace
} // namespace vellora
