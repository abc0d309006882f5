/*
 * Pulls the recognised words out of hOCR by scanning the text for tags, building no tree. The
 * outer loop takes one opening tag at a time; when its class marks a word, the content is read up
 * to the matching closing tag and the scan resumes after it. The box and the confidence both come
 * from the tag's title. The position only moves forward, and a tag with no '>' ends the scan with
 * the words found so far.
 */
#include "ocr/HocrWords.h"

#include <cctype>
#include <charconv>
#include <optional>

namespace vellora {

namespace {

// Larger than any page a scanner or a camera makes; a coordinate beyond it
// is not a page's.
constexpr long MaxCoordinate = 1000000;
// "&#x10FFFF;" and every named entity this reader knows fit in it.
constexpr size_t MaxEntityLength = 12;

bool IsSpace(char C) {
  // The cast matters: isspace is undefined for a negative char, which a UTF-8 byte can be.
  return std::isspace(static_cast<unsigned char>(C)) != 0;
}

// The value of attribute Name in the tag Tag ("<span ...>"), or nothing.
std::optional<std::string> Attribute(const std::string& Tag, const std::string& Name) {
  for (size_t At = Tag.find(Name); At != std::string::npos; At = Tag.find(Name, At + 1)) {
    // The name must follow white space, so asking for "title" does not match the tail of
    // "data-title".
    if (At == 0 || !IsSpace(Tag[At - 1])) continue;
    size_t Eq = At + Name.size();
    while (Eq < Tag.size() && IsSpace(Tag[Eq])) ++Eq;
    if (Eq >= Tag.size() || Tag[Eq] != '=') continue;
    size_t Open = Eq + 1;
    while (Open < Tag.size() && IsSpace(Tag[Open])) ++Open;
    if (Open >= Tag.size() || (Tag[Open] != '"' && Tag[Open] != '\'')) continue;
    // The value ends at the same kind of quote that opened it, so a title in single quotes may
    // hold a file name in double quotes.
    const size_t Close = Tag.find(Tag[Open], Open + 1);
    if (Close == std::string::npos) return std::nullopt;
    return Tag.substr(Open + 1, Close - Open - 1);
  }
  return std::nullopt;
}

bool HasClass(const std::string& Tag, const std::string& Name) {
  const std::optional<std::string> Classes = Attribute(Tag, "class");
  if (!Classes) return false;
  for (size_t At = Classes->find(Name); At != std::string::npos; At = Classes->find(Name, At + 1)) {
    const size_t End = At + Name.size();
    // Whole class names only: "ocrx_word" is found in "ocrx_word bold" but not in "ocrx_words".
    if ((At == 0 || IsSpace((*Classes)[At - 1])) &&
        (End == Classes->size() || IsSpace((*Classes)[End])))
      return true;
  }
  return false;
}

// Count numbers after Key in a title ("bbox 1 2 3 4; x_wconf 91"), each
// within 0..MaxCoordinate.
std::optional<std::vector<long>> Property(const std::string& Title, const std::string& Key,
                                          size_t Count) {
  size_t At = Title.find(Key + " ");
  // A key counts only at the start or after ';' or white space, so "bbox" is not found inside
  // "x_bbox 5".
  while (At != std::string::npos && At > 0 && Title[At - 1] != ';' && !IsSpace(Title[At - 1]))
    At = Title.find(Key + " ", At + 1);
  if (At == std::string::npos) return std::nullopt;
  std::vector<long> Numbers;
  const char* P = Title.data() + At + Key.size();
  const char* End = Title.data() + Title.size();
  while (Numbers.size() < Count) {
    while (P < End && *P == ' ') ++P;
    long Value = 0;
    const auto [Next, Error] = std::from_chars(P, End, Value);
    // A number too large for long is an error here as well; one bad or absent number rejects the
    // whole property.
    if (Error != std::errc() || Value < 0 || Value > MaxCoordinate) return std::nullopt;
    Numbers.push_back(Value);
    P = Next;
  }
  return Numbers;
}

std::optional<THocrBox> BoxOf(const std::string& Title) {
  const auto Numbers = Property(Title, "bbox", 4);
  if (!Numbers) return std::nullopt;
  const THocrBox Box{int((*Numbers)[0]), int((*Numbers)[1]), int((*Numbers)[2]),
                     int((*Numbers)[3])};
  // Right and Bottom are exclusive, so "bbox 10 20 10 40" has no width and is refused.
  if (Box.Right <= Box.Left || Box.Bottom <= Box.Top) return std::nullopt;
  return Box;
}

int ConfidenceOf(const std::string& Title) {
  const auto Numbers = Property(Title, "x_wconf", 1);
  // An absent value or one above 100 gives -1; the word itself is still kept.
  return Numbers && (*Numbers)[0] <= 100 ? int((*Numbers)[0]) : -1;
}

void AppendUtf8(std::string& Out, unsigned long Code) {
  // Zero, surrogates and values past the end of Unicode become U+FFFD, so the bytes appended are
  // always well-formed UTF-8.
  if (Code == 0 || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) Code = 0xFFFD;
  if (Code < 0x80) {
    Out += char(Code);
  } else if (Code < 0x800) {
    Out += char(0xC0 | (Code >> 6));
    Out += char(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
    Out += char(0xE0 | (Code >> 12));
    Out += char(0x80 | ((Code >> 6) & 0x3F));
    Out += char(0x80 | (Code & 0x3F));
  } else {
    Out += char(0xF0 | (Code >> 18));
    Out += char(0x80 | ((Code >> 12) & 0x3F));
    Out += char(0x80 | ((Code >> 6) & 0x3F));
    Out += char(0x80 | (Code & 0x3F));
  }
}

// The entity at Text[At] ('&') decoded onto Out; the index after it. An
// entity this reader does not know stays as written.
size_t DecodeEntity(const std::string& Text, size_t At, std::string& Out) {
  // Looked for within an entity's length only: a page of '&' alone is read once.
  const size_t Semi = Text.substr(At, MaxEntityLength).find(';');
  if (Semi == std::string::npos) {
    Out += '&';
    return At + 1;
  }
  // Semi counts from the '&': for "&amp;" it is 4, the name is the 3 characters between, and
  // reading resumes at At + 5.
  const std::string Name = Text.substr(At + 1, Semi - 1);
  static const std::pair<const char*, char> Named[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [Entity, Char] : Named)
    if (Name == Entity) {
      Out += Char;
      return At + Semi + 1;
    }
  if (Name.size() > 1 && Name[0] == '#') {
    const bool Hex = Name[1] == 'x' || Name[1] == 'X';
    const char* First = Name.data() + (Hex ? 2 : 1);
    unsigned long Code = 0;
    const auto [Next, Error] =
        std::from_chars(First, Name.data() + Name.size(), Code, Hex ? 16 : 10);
    // The digits must reach the ';': "&#65;" gives "A", while "&#6z;" stays as written.
    if (Error == std::errc() && Next == Name.data() + Name.size() && Next != First) {
      AppendUtf8(Out, Code);
      return At + Semi + 1;
    }
  }
  // Only the '&' is consumed; ContentText then copies the rest as ordinary characters.
  Out += '&';
  return At + 1;
}

// The text of the element whose content starts at Begin, up to its own
// closing tag: nested tags dropped, entities decoded; End is set past it.
std::string ContentText(const std::string& Hocr, size_t Begin, size_t& End) {
  std::string Text;
  int Depth = 0;
  size_t At = Begin;
  while (At < Hocr.size()) {
    if (Hocr[At] == '&') {
      At = DecodeEntity(Hocr, At, Text);
      continue;
    }
    if (Hocr[At] != '<') {
      Text += Hocr[At++];
      continue;
    }
    const size_t Close = Hocr.find('>', At);
    // At stays on this '<', so the search in ReadHocrWords finds no '>' either and stops.
    if (Close == std::string::npos) break;
    const bool Closing = At + 1 < Hocr.size() && Hocr[At + 1] == '/';
    const bool Empty = Hocr[Close - 1] == '/';
    At = Close + 1;
    // Depth counts the inner tags still open. In "<b>Hi</b></span>" it rises to 1, falls back to
    // 0, and the "</span>" met at 0 ends the element.
    if (Closing && Depth-- == 0) break;
    if (!Closing && !Empty) ++Depth;
  }
  End = At;
  return Text;
}

std::string Trimmed(const std::string& Text) {
  size_t First = 0, Last = Text.size();
  while (First < Last && IsSpace(Text[First])) ++First;
  while (Last > First && IsSpace(Text[Last - 1])) --Last;
  return Text.substr(First, Last - First);
}

} // namespace

std::vector<THocrWord> ReadHocrWords(const std::string& Hocr) {
  std::vector<THocrWord> Words;
  size_t At = 0;
  while ((At = Hocr.find('<', At)) != std::string::npos) {
    const size_t Close = Hocr.find('>', At);
    if (Close == std::string::npos) break;
    const std::string Tag = Hocr.substr(At, Close - At);
    At = Close + 1;
    if (Tag.size() < 2 || Tag[1] == '/' || !HasClass(Tag, "ocrx_word")) continue;
    const std::optional<std::string> Title = Attribute(Tag, "title");
    size_t End = At;
    std::string Text = Trimmed(ContentText(Hocr, At, End));
    // Done before the checks below, so that a dropped word's content is passed over too.
    At = End;
    const std::optional<THocrBox> Box = Title ? BoxOf(*Title) : std::nullopt;
    // A Box exists only when Title does, which is why Title can be dereferenced after this line.
    if (!Box || Text.empty()) continue;
    Words.push_back({std::move(Text), *Box, ConfidenceOf(*Title)});
  }
  return Words;
}

} // namespace vellora
