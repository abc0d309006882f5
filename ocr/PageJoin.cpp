// One searchable PDF and one hOCR document from the engine's pages.

#include "ocr/DocumentOcr.h"
#include "ocr/PdfLibrary.h"
#include "platform/FileError.h"
#include "platform/Files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace vellora {

namespace {

std::string PageName(size_t Index) {
  return "page " + std::to_string(Index + 1);
}

// SOURCE_DATE_EPOCH, when set to a count of seconds, stands for the time of
// creation: the same document then gives the same bytes on every run and
// every road, for tests and for builds that must be reproducible.
std::time_t CreationTime() {
  const char* Epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (Epoch && *Epoch) {
    char* End = nullptr;
    errno = 0;
    const long long Seconds = std::strtoll(Epoch, &End, 10);
    if (*End == 0 && errno == 0 && Seconds >= 0) return std::time_t(Seconds);
  }
  return std::time(nullptr);
}

// "D:20270102185900Z", in UTC.
std::string PdfDate(std::time_t Time) {
  std::tm Parts{};
  gmtime_r(&Time, &Parts);
  char Text[32];
  std::strftime(Text, sizeof Text, "D:%Y%m%d%H%M%SZ", &Parts);
  return Text;
}

// Far beyond any document read page by page; the whole file is held while
// its layers are laid over it.
constexpr int64_t MaxDocumentBytes = int64_t(1) << 31;

void RequirePages(size_t Count) {
  if (Count == 0) throw std::runtime_error("no pages to join");
}

struct THocrParts {
  std::string Head; // up to and with the body's start tag
  std::string Body; // between the body's tags
  std::string Tail; // from the body's end tag
};

THocrParts SplitHocr(const std::string& Page, size_t Index) {
  const size_t BodyTag = Page.find("<body");
  const size_t BodyStart = BodyTag == std::string::npos ? BodyTag : Page.find('>', BodyTag);
  const size_t BodyEnd = Page.rfind("</body>");
  if (BodyStart == std::string::npos || BodyEnd == std::string::npos || BodyEnd <= BodyStart)
    throw std::runtime_error(PageName(Index) + " is not an hOCR document");
  return {Page.substr(0, BodyStart + 1), Page.substr(BodyStart + 1, BodyEnd - BodyStart - 1),
          Page.substr(BodyEnd)};
}

// Every page the engine reads alone is its page 1: "page_1", "word_1_12".
// That number becomes the page's place in the document, so that ids stay
// unique; an id of another form is prefixed with it.
std::string RenamedId(const std::string& Id, const std::string& Number) {
  const size_t Kind = Id.find('_');
  const bool Named = Kind != std::string::npos && Kind > 0 &&
                     std::all_of(Id.begin(), Id.begin() + Kind, [](char C) {
                       return std::isalpha(static_cast<unsigned char>(C));
                     });
  const size_t Digits = Named ? Id.find_first_not_of("0123456789", Kind + 1) : 0;
  if (!Named || Digits == Kind + 1) return "p" + Number + "_" + Id;
  return Id.substr(0, Kind + 1) + Number + (Digits == std::string::npos ? "" : Id.substr(Digits));
}

std::string RenumberIds(const std::string& Body, size_t Index) {
  const std::string Number = std::to_string(Index + 1);
  std::string Result;
  size_t Done = 0;
  for (size_t At = 0; (At = Body.find("id=", At)) != std::string::npos;) {
    const size_t Open = At + 3;
    const bool Attribute = At > 0 && std::isspace(static_cast<unsigned char>(Body[At - 1]));
    At = Open;
    if (!Attribute || Open >= Body.size() || (Body[Open] != '\'' && Body[Open] != '"')) continue;
    const size_t Close = Body.find(Body[Open], Open + 1);
    if (Close == std::string::npos) break;
    Result.append(Body, Done, Open + 1 - Done);
    Result += RenamedId(Body.substr(Open + 1, Close - Open - 1), Number);
    Done = At = Close;
  }
  return Result.append(Body, Done);
}

// A property's quoted string: a quote or backslash in it escaped by a backslash.
std::string PropertyString(const std::string& Text) {
  std::string Quoted = "\"";
  for (char C : Text) {
    if (C == '"' || C == '\\') Quoted += '\\';
    Quoted += C;
  }
  return Quoted + '"';
}

// Text as the value of an attribute quoted with Quote.
std::string AttributeEscaped(const std::string& Text, char Quote) {
  std::string Escaped;
  for (char C : Text) {
    if (C == '&')
      Escaped += "&amp;";
    else if (C == '<')
      Escaped += "&lt;";
    else if (C == '>')
      Escaped += "&gt;";
    else if (C == Quote)
      Escaped += Quote == '"' ? "&quot;" : "&#39;";
    else
      Escaped += C;
  }
  return Escaped;
}

// The length of the character reference ("&quot;", "&#233;") at At, or 1.
size_t ReferenceLength(const std::string& Text, size_t At) {
  if (Text[At] != '&') return 1;
  size_t End = At + 1;
  while (End < Text.size() &&
         (std::isalnum(static_cast<unsigned char>(Text[End])) || Text[End] == '#'))
    ++End;
  return End < Text.size() && Text[End] == ';' && End > At + 1 ? End - At + 1 : 1;
}

// The properties of a title attribute as written, split at each ';' outside
// a quoted string; a character reference ("&quot;") counts as the character.
std::vector<std::string> TitleProperties(const std::string& Title) {
  std::vector<std::string> Properties(1);
  bool Quoted = false;
  for (size_t At = 0; At < Title.size();) {
    const size_t Unit = ReferenceLength(Title, At);
    const std::string Written = Title.substr(At, Unit);
    At += Unit;
    if (Written == ";" && !Quoted) {
      Properties.emplace_back();
      continue;
    }
    if (Written == "\"" || Written == "&quot;" || Written == "&#34;") Quoted = !Quoted;
    Properties.back() += Written;
  }
  return Properties;
}

std::string Trimmed(const std::string& Text) {
  const size_t First = Text.find_first_not_of(" \t\r\n");
  if (First == std::string::npos) return {};
  return Text.substr(First, Text.find_last_not_of(" \t\r\n") - First + 1);
}

bool IsProperty(const std::string& Property, const std::string& Name) {
  return Property.rfind(Name + " ", 0) == 0 || Property == Name;
}

// The properties of an ocr_page's title ("image "input.bmp"; bbox ...;
// ppageno 0") with the image and the page index replaced in place (added
// when missing), the others kept as written.
std::string PageTitle(const std::string& Title, const std::string& Image,
                      const std::string& Index) {
  std::vector<std::string> Properties;
  bool HasImage = false, HasIndex = false;
  for (const std::string& Written : TitleProperties(Title)) {
    std::string Property = Trimmed(Written);
    if (IsProperty(Property, "image") && !std::exchange(HasImage, true))
      Property = "image " + Image;
    else if (IsProperty(Property, "ppageno") && !std::exchange(HasIndex, true))
      Property = "ppageno " + Index;
    else if (Property.empty() || IsProperty(Property, "image") || IsProperty(Property, "ppageno"))
      continue;
    Properties.push_back(Property);
  }
  if (!HasImage) Properties.insert(Properties.begin(), "image " + Image);
  if (!HasIndex) Properties.push_back("ppageno " + Index);
  std::string Result;
  for (const std::string& Property : Properties) Result += (Result.empty() ? "" : "; ") + Property;
  return Result;
}

// The value of the attribute Name in the tag from Start to End: where it
// starts (after its quote) and its quote, or npos.
size_t AttributeValue(const std::string& Hocr, size_t Start, size_t End, const std::string& Name,
                      char& Quote) {
  for (size_t At = Hocr.find(Name + "=", Start); At < End; At = Hocr.find(Name + "=", At + 1)) {
    const size_t Open = At + Name.size() + 1;
    if (!std::isspace(static_cast<unsigned char>(Hocr[At - 1])) || Open >= End) continue;
    Quote = Hocr[Open];
    if (Quote == '\'' || Quote == '"') return Open + 1;
  }
  return std::string::npos;
}

std::string JoinedHocr(const std::vector<std::string>& PageHocrs) {
  THocrParts First = SplitHocr(PageHocrs.front(), 0);
  std::string Joined = First.Head;
  for (size_t I = 0; I < PageHocrs.size(); ++I)
    Joined += RenumberIds(I == 0 ? First.Body : SplitHocr(PageHocrs[I], I).Body, I);
  return Joined + First.Tail;
}

} // namespace

std::string HocrOfDocumentPage(const std::string& PageHocr, const std::string& Document,
                               int PageIndex) {
  const size_t Class = PageHocr.find("ocr_page");
  const size_t TagStart = Class == std::string::npos ? Class : PageHocr.rfind('<', Class);
  const size_t TagEnd = TagStart == std::string::npos ? TagStart : PageHocr.find('>', Class);
  if (TagEnd == std::string::npos) return PageHocr;
  char Quote = 0;
  const size_t Value = AttributeValue(PageHocr, TagStart, TagEnd, "title", Quote);
  const size_t ValueEnd = Value == std::string::npos ? Value : PageHocr.find(Quote, Value);
  if (ValueEnd == std::string::npos || ValueEnd > TagEnd) return PageHocr;
  const std::string Title =
      PageTitle(PageHocr.substr(Value, ValueEnd - Value),
                AttributeEscaped(PropertyString(Document), Quote), std::to_string(PageIndex));
  return PageHocr.substr(0, Value) + Title + PageHocr.substr(ValueEnd);
}

void JoinPdfPages(const std::vector<std::string>& PagePdfs, const TPdfInfo& Info,
                  const std::string& Target) {
  RequirePages(PagePdfs.size());
  WriteWholeFile(Target, JoinedPdf(PagePdfs, Info), TLinkRule::Follow);
}

void WriteSearchablePdf(const TDocumentOcrResult& Result, const std::string& Document,
                        const std::string& Target) {
  if (!Result.PdfDocument)
    return JoinPdfPages(Result.DonePages(&TPageOcrResult::Pdf), SearchablePdfInfo(Document),
                        Target);
  const std::optional<std::string> Original = ReadWholeFile(Document, MaxDocumentBytes);
  if (!Original) throw EFileError(Document, "it cannot be read whole");
  WriteWholeFile(Target, SearchablePdfDocument(*Original, Result.Layers(), Result.LayerFont),
                 TLinkRule::Follow);
}

TPdfInfo SearchablePdfInfo(const std::string& Document) {
  return {std::filesystem::path(Document).filename().string(),
          std::string("Vellora ") + VELLORA_VERSION, PdfDate(CreationTime())};
}

void JoinHocrPages(const std::vector<std::string>& PageHocrs, const std::string& Target) {
  RequirePages(PageHocrs.size());
  WriteWholeFile(Target, JoinedHocr(PageHocrs), TLinkRule::Follow);
}

} // namespace vellora
