// The PDF library's part of the OCR road, as a module of its own: only a
// run that writes a PDF loads the library.

#include "ocr/PdfLibrary.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using vellora::TLayerWord;
using vellora::TPageTextLayer;
using vellora::TPdfInfo;

// The name the text layer goes by in the image page's resources.
constexpr const char* TextLayerName = "/VelloraText";

std::string PageName(size_t Index) {
  return "page " + std::to_string(Index + 1);
}

// Deterministic identifiers, so that the same pages and information give
// the same bytes on every road and every run.
std::string WrittenPdf(QPDF& Pdf) {
  QPDFWriter Writer(Pdf);
  Writer.setOutputMemory();
  Writer.setPreserveEncryption(false);
  Writer.setDeterministicID(true);
  Writer.setObjectStreamMode(qpdf_o_generate);
  Writer.write();
  std::shared_ptr<Buffer> Bytes = Writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(Bytes->getBuffer()), Bytes->getSize());
}

void SetInfo(QPDF& Pdf, const TPdfInfo& Info) {
  QPDFObjectHandle Dictionary = QPDFObjectHandle::newDictionary();
  if (!Info.Title.empty())
    Dictionary.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(Info.Title));
  if (!Info.Producer.empty())
    Dictionary.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(Info.Producer));
  if (!Info.CreationDate.empty())
    Dictionary.replaceKey("/CreationDate", QPDFObjectHandle::newString(Info.CreationDate));
  if (Dictionary.getKeys().empty()) return;
  Pdf.getTrailer().replaceKey("/Info", Pdf.makeIndirectObject(Dictionary));
}

// Far deeper than a font's objects go; a deeper one is never taken for a copy.
constexpr int MaxSignatureDepth = 12;

// The whole of Object, streams' bytes included, as one string: two objects
// with the same signature are copies. Raises std::length_error when it
// nests too deeply.
std::string Signature(QPDFObjectHandle Object, int Depth = 0) {
  if (Depth > MaxSignatureDepth) throw std::length_error("nested too deeply");
  if (Object.isStream()) {
    std::shared_ptr<Buffer> Data = Object.getRawStreamData();
    return "stream" + Signature(Object.getDict(), Depth + 1) +
           std::string(reinterpret_cast<const char*>(Data->getBuffer()), Data->getSize());
  }
  if (Object.isDictionary()) {
    std::string Text = "<<";
    for (const std::string& Key : Object.getKeys())
      if (Key != "/Length") Text += Key + " " + Signature(Object.getKey(Key), Depth + 1) + " ";
    return Text + ">>";
  }
  if (Object.isArray()) {
    std::string Text = "[";
    for (QPDFObjectHandle& Item : Object.aitems()) Text += Signature(Item, Depth + 1) + " ";
    return Text + "]";
  }
  return Object.unparse();
}

// The stream Holder's Key names, replaced by the first copy Streams has seen.
void ShareStream(QPDFObjectHandle Holder, const std::string& Key,
                 std::map<std::string, QPDFObjectHandle>& Streams) {
  QPDFObjectHandle Stream =
      Holder.isDictionary() ? Holder.getKey(Key) : QPDFObjectHandle::newNull();
  if (!Stream.isStream()) return;
  const auto [Seen, First] = Streams.emplace(Signature(Stream), Stream);
  if (!First) Holder.replaceKey(Key, Seen->second);
}

// The font program, the text map and the encoding of a composite font,
// shared with the fonts that carry the same.
void ShareFontStreams(QPDFObjectHandle Font, std::map<std::string, QPDFObjectHandle>& Streams) {
  ShareStream(Font, "/ToUnicode", Streams);
  ShareStream(Font, "/Encoding", Streams);
  QPDFObjectHandle Descendants = Font.getKey("/DescendantFonts");
  if (!Descendants.isArray() || Descendants.getArrayNItems() < 1) return;
  QPDFObjectHandle Descendant = Descendants.getArrayItem(0);
  if (Descendant.isDictionary())
    ShareStream(Descendant.getKey("/FontDescriptor"), "/FontFile2", Streams);
}

// The text layers of the pages carry the same fonts: the pages share the
// first copy of each, and the fonts the streams they have in common, so that
// each is written once.
void ShareTextLayerFonts(QPDF& Joined) {
  std::map<std::string, QPDFObjectHandle> Fonts, Streams;
  for (QPDFPageObjectHelper& Page : QPDFPageDocumentHelper(Joined).getAllPages())
    for (auto& [Name, Form] : Page.getFormXObjects()) {
      QPDFObjectHandle Resources = Form.getDict().getKey("/Resources");
      QPDFObjectHandle Used =
          Resources.isDictionary() ? Resources.getKey("/Font") : QPDFObjectHandle::newNull();
      if (!Used.isDictionary()) continue;
      for (const std::string& Key : Used.getKeys()) {
        std::string Copy;
        try {
          Copy = Signature(Used.getKey(Key));
        } catch (const std::length_error&) {
          continue;
        }
        const auto [Seen, First] = Fonts.emplace(Copy, Used.getKey(Key));
        if (!First)
          Used.replaceKey(Key, Seen->second);
        else
          ShareFontStreams(Seen->second, Streams);
      }
    }
}

// The whole joined document in memory, so that nothing reaches Target's
// folder before it is complete.
std::string JoinedDocument(const std::vector<std::string>& PagePdfs, const TPdfInfo& Info) {
  QPDF Joined;
  Joined.emptyPDF();
  QPDFPageDocumentHelper Target(Joined);
  // Each source stays open until the joined document is written: its pages'
  // objects are copied from it then.
  std::vector<std::unique_ptr<QPDF>> Sources;
  for (size_t I = 0; I < PagePdfs.size(); ++I) {
    auto Source = std::make_unique<QPDF>();
    Source->setSuppressWarnings(true);
    try {
      Source->processMemoryFile(PageName(I).c_str(), PagePdfs[I].data(), PagePdfs[I].size());
      for (QPDFPageObjectHelper& Page : QPDFPageDocumentHelper(*Source).getAllPages())
        Target.addPage(Page, false);
    } catch (const std::exception& Error) {
      throw std::runtime_error(PageName(I) + " is not a readable PDF: " + Error.what());
    }
    Sources.push_back(std::move(Source));
  }
  ShareTextLayerFonts(Joined);
  SetInfo(Joined, Info);
  return WrittenPdf(Joined);
}

QPDFPageObjectHelper FirstPage(QPDF& Pdf, const std::string& Bytes, const char* What) {
  Pdf.setSuppressWarnings(true);
  try {
    Pdf.processMemoryFile(What, Bytes.data(), Bytes.size());
    std::vector<QPDFPageObjectHelper> Pages = QPDFPageDocumentHelper(Pdf).getAllPages();
    if (!Pages.empty()) return Pages.front();
  } catch (const std::exception& Error) {
    throw std::runtime_error(std::string("the ") + What +
                             " is not a readable PDF: " + Error.what());
  }
  throw std::runtime_error(std::string("the ") + What + " has no page");
}

QPDFObjectHandle PageResources(QPDFPageObjectHelper& Page) {
  // A copy on the page itself when it inherits or shares them.
  QPDFObjectHandle Resources = Page.getAttribute("/Resources", true);
  if (!Resources.isDictionary()) {
    Resources = QPDFObjectHandle::newDictionary();
    Page.getObjectHandle().replaceKey("/Resources", Resources);
  }
  if (!Resources.getKey("/XObject").isDictionary())
    Resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  return Resources;
}

// The glyph-less font's every glyph advances half an em: a word's advance
// is known from its length alone, and Tz stretches it over the word's box.
constexpr double GlyphAdvance = 0.5;
// Ascents are kept to twentieths of an em: a page needs few fonts, and a
// word's top is off by at most a fortieth of the page's font size.
constexpr int AscentStep = 50; // thousandths of an em
constexpr int MaxAscent = 2990;

// A font of the layer: its ascent, and whether its codes are of one byte
// (the words of Latin-1 alone, their strings half as long) or of two.
struct TLayerFont {
  int Ascent = 0;
  bool OneByte = false;
  auto operator<=>(const TLayerFont&) const = default;
};

// Short, for a name is written wherever a word's font changes.
std::string LayerFontName(const TLayerFont& Font) {
  return (Font.OneByte ? "/B" : "/G") + std::to_string(Font.Ascent / AscentStep);
}

// The code points of UTF-8 Text, each one character code of the layer's
// font; one outside the two-byte codes, or a bad sequence, is U+FFFD.
std::vector<unsigned> CharacterCodes(const std::string& Text) {
  std::vector<unsigned> Codes;
  for (size_t At = 0; At < Text.size();) {
    const unsigned char Lead = Text[At];
    const int Trail = Lead < 0x80 ? 0 : Lead >= 0xF0 ? 3 : Lead >= 0xE0 ? 2 : Lead >= 0xC0 ? 1 : -1;
    unsigned Code = Trail == 0 ? Lead : Lead & (0x3F >> Trail);
    bool Sound = Trail >= 0 && At + Trail < Text.size();
    for (int I = 1; Sound && I <= Trail; ++I) {
      const unsigned char Next = Text[At + I];
      Sound = (Next & 0xC0) == 0x80;
      Code = Code << 6 | (Next & 0x3F);
    }
    At += Sound ? Trail + 1 : 1;
    Codes.push_back(Sound && Code <= 0xFFFF && (Code < 0xD800 || Code > 0xDFFF) ? Code : 0xFFFD);
  }
  return Codes;
}

bool OfOneByte(const std::vector<unsigned>& Codes) {
  return std::all_of(Codes.begin(), Codes.end(), [](unsigned Code) { return Code <= 0xFF; });
}

void AppendLiteralByte(std::string& Literal, char Byte) {
  if (Byte == '(' || Byte == ')' || Byte == '\\') Literal += '\\';
  if (Byte == '\r' || Byte == '\n')
    Literal += Byte == '\r' ? "\\r" : "\\n";
  else
    Literal += Byte;
}

// The codes as a literal string of one or two bytes a code, the bytes as
// they are but those a literal string must escape: a half or a quarter of
// the size of hexadecimal.
std::string LiteralCodes(const std::vector<unsigned>& Codes, bool OneByte) {
  std::string Literal = "(";
  for (unsigned Code : Codes) {
    if (!OneByte) AppendLiteralByte(Literal, char(Code >> 8));
    AppendLiteralByte(Literal, char(Code & 0xFF));
  }
  return Literal + ")";
}

std::string Number(double Value) {
  return QUtil::double_to_string(Value, 2);
}

// Beyond it a number's decimals no longer fit a 64-bit integer.
constexpr double MaxScaledNumber = 1e15;
constexpr int MaxDecimals = 6;

// Value with the fewest decimals that keep it within Tolerance, no trailing
// zeros and no leading zero (".5", "-12.25", "3"); Written is set to the
// value as written.
std::string ShortNumber(double Value, double Tolerance, double& Written) {
  long long Scale = 1;
  for (int Decimals = 0; Decimals <= MaxDecimals; ++Decimals, Scale *= 10) {
    if (!(std::abs(Value) * double(Scale) < MaxScaledNumber)) break;
    const long long Scaled = std::llround(Value * double(Scale));
    Written = double(Scaled) / double(Scale);
    if (std::abs(Written - Value) > Tolerance && Decimals < MaxDecimals) continue;
    const unsigned long long Magnitude = Scaled < 0 ? 0ull - Scaled : Scaled;
    std::string Fraction = std::to_string(Magnitude % Scale + Scale).substr(1);
    while (!Fraction.empty() && Fraction.back() == '0') Fraction.pop_back();
    const unsigned long long Whole = Magnitude / Scale;
    std::string Text = Scaled < 0 ? "-" : "";
    if (Whole != 0 || Fraction.empty()) Text += std::to_string(Whole);
    return Fraction.empty() ? Text : Text + "." + Fraction;
  }
  Written = Value;
  return Number(Value);
}

// One font size for the whole page: text extraction takes words of sizes
// more than a few percent apart for lines and blocks of their own, and
// would break the page's lines apart by the words' heights. The median
// word's height, so that most ascents stay near one em.
double PageFontSize(const std::vector<TLayerWord>& Words) {
  std::vector<double> Heights;
  for (const TLayerWord& Word : Words)
    if (Word.Bottom > Word.Top) Heights.push_back(Word.Bottom - Word.Top);
  if (Heights.empty()) return 0;
  std::nth_element(Heights.begin(), Heights.begin() + Heights.size() / 2, Heights.end());
  return Heights[Heights.size() / 2];
}

// The ascent, in thousandths of an em of Size, that tops a word of Height.
int AscentFor(double Height, double Size) {
  const long Steps = std::lround(1000 * Height / Size / AscentStep);
  return int(std::clamp<long>(Steps, 1, MaxAscent / AscentStep)) * AscentStep;
}

// How far, in points, a word's edges may lie from its box: nothing a reader
// can see, and few digits to write.
constexpr double EdgeTolerance = 0.05;

// Size as written, within a hundredth of it however small it is: the
// words' boxes are worked out from the size written.
std::string FontSize(double Size, double& Written) {
  return ShortNumber(Size, std::min(EdgeTolerance, Size / 100), Written);
}

// The layer's words, each moved to from the one before by a step (Td) from
// where that one was written, so that rounding never adds up along the
// page; the font and the horizontal scaling (Tz) are written only when they
// change.
class TLayerContent {
public:
  // Each word invisible (render mode 3), in the page's font size.
  TLayerContent() : FContent("BT\n3 Tr\n") {}

  // The word starts at Left on Baseline and its last glyph ends at Right
  // (points from the bottom left corner), in Font ("/G20 9.4 Tf", of
  // codes of one byte or two) whose glyphs advance Advance points each at
  // 100 %. The space after it lets text extraction part it from the next.
  void Add(const std::vector<unsigned>& Codes, double Left, double Baseline, double Right,
           const std::string& Font, bool OneByte, double Advance) {
    if (Font != FFont) FContent += (FFont = Font) + " ";
    MoveTo(Left, Baseline);
    ScaleTo(Codes.size() * Advance, Right - FX);
    std::vector<unsigned> Spaced = Codes;
    Spaced.push_back(' ');
    FContent += LiteralCodes(Spaced, OneByte) + " Tj\n";
  }

  std::string Finished() const { return FContent + "ET\n"; }

private:
  void MoveTo(double X, double Y) {
    double StepX, StepY;
    FContent += ShortNumber(X - FX, EdgeTolerance, StepX) + " ";
    FContent += ShortNumber(Y - FY, EdgeTolerance, StepY) + " Td ";
    FX += StepX, FY += StepY;
  }

  // The scaling that stretches glyphs of Advance points at 100 % over Width.
  void ScaleTo(double Advance, double Width) {
    const double Wanted = 100 * Width / Advance;
    const double Tolerance = 100 * EdgeTolerance / Advance;
    if (std::abs(Wanted - FScale) <= Tolerance) return;
    FContent += ShortNumber(Wanted, Tolerance, FScale) + " Tz ";
  }

  std::string FContent, FFont;
  double FX = 0, FY = 0;
  double FScale = NAN; // as written; none yet
};

// Each word with its baseline on the box's bottom and in the font whose
// ascent reaches the box's top (the descent is a thousandth of an em): the
// word's box is the hOCR box. The fonts used are added to Fonts.
std::string WordsContent(const std::vector<TLayerWord>& Words, double PageHeight,
                         std::set<TLayerFont>& Fonts) {
  double Size;
  const std::string SizeText = FontSize(PageFontSize(Words), Size);
  TLayerContent Content;
  for (const TLayerWord& Word : Words) {
    const std::vector<unsigned> Codes = CharacterCodes(Word.Text);
    const double Height = Word.Bottom - Word.Top, Width = Word.Right - Word.Left;
    if (Codes.empty() || !(Height > 0 && Width > 0)) continue;
    // A word far taller than the page's own, a heading, has a size of its own.
    double WordSize = Size;
    const std::string WordSizeText =
        Height / Size * 1000 > MaxAscent ? FontSize(Height, WordSize) : SizeText;
    const TLayerFont Font{AscentFor(Height, WordSize), OfOneByte(Codes)};
    Fonts.insert(Font);
    Content.Add(Codes, Word.Left, PageHeight - Word.Bottom, Word.Right,
                LayerFontName(Font) + " " + WordSizeText + " Tf", Font.OneByte,
                GlyphAdvance * WordSize);
  }
  return Content.Finished();
}

// Every code, of one byte or two, to the same UTF-16 unit, in the one
// range that text extraction counts on.
std::string IdentityToUnicode(bool OneByte) {
  const std::string All = OneByte ? "<00> <FF>" : "<0000> <FFFF>";
  return "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
         "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
         "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
         "1 begincodespacerange\n" +
         All + "\nendcodespacerange\n1 beginbfrange\n" + All +
         " <0000>\nendbfrange\n"
         "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

constexpr const char* IdentitySystem = "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>";

// Every one-byte code to the glyph of the same number, as Identity-H does
// for two bytes; no predefined encoding does it for one.
std::string OneByteIdentity() {
  return std::string("/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                     "/CIDSystemInfo ") +
         IdentitySystem +
         " def\n/CMapName /OneByte-Identity-H def\n/CMapType 1 def\n"
         "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
         "1 begincidrange\n<00> <FF> 0\nendcidrange\n"
         "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// The text layer's fonts of one document: one program (none: not embedded)
// and the text maps for all, and one font for each ascent and width of
// code, made when first used, the two widths of an ascent sharing their
// glyphs. Without the program a reader still extracts the text, and the
// text is never drawn. The layers share one resource dictionary naming
// every font made, written once instead of with each page.
class TLayerFonts {
public:
  TLayerFonts(QPDF& Pdf, const std::string& FontProgram)
      : FPdf(Pdf), FFontProgram(FontProgram),
        FResources(Pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Font << >> >>"))) {}

  // The resources, once they name each of Fonts.
  QPDFObjectHandle Resources(const std::set<TLayerFont>& Fonts) {
    for (const TLayerFont& Font : Fonts)
      if (FFonts.insert(Font).second)
        FResources.getKey("/Font").replaceKey(LayerFontName(Font), NewFont(Font));
    return FResources;
  }

private:
  QPDFObjectHandle NewFont(const TLayerFont& Wanted) {
    QPDFObjectHandle Font = QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding /Identity-H >>");
    if (Wanted.OneByte) Font.replaceKey("/Encoding", OneByteEncoding());
    Font.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({Glyphs(Wanted.Ascent)}));
    Font.replaceKey("/ToUnicode",
                    Made(FToUnicode[Wanted.OneByte], IdentityToUnicode(Wanted.OneByte)));
    return FPdf.makeIndirectObject(Font);
  }

  // Stream, made of Data the first time it is asked for.
  QPDFObjectHandle Made(QPDFObjectHandle& Stream, const std::string& Data) {
    if (!Stream.isInitialized()) Stream = FPdf.newStream(Data);
    return Stream;
  }

  QPDFObjectHandle OneByteEncoding() {
    if (!FOneByteEncoding.isInitialized()) {
      FOneByteEncoding = FPdf.newStream(OneByteIdentity());
      QPDFObjectHandle Dictionary = FOneByteEncoding.getDict();
      Dictionary.replaceKey("/Type", QPDFObjectHandle::newName("/CMap"));
      Dictionary.replaceKey("/CMapName", QPDFObjectHandle::newName("/OneByte-Identity-H"));
      Dictionary.replaceKey("/CIDSystemInfo", QPDFObjectHandle::parse(IdentitySystem));
    }
    return FOneByteEncoding;
  }

  // The glyphs of Ascent, shared by the fonts of both widths of code.
  QPDFObjectHandle Glyphs(int Ascent) {
    auto [Made, First] = FGlyphs.emplace(Ascent, QPDFObjectHandle());
    if (First) Made->second = NewGlyphs(Ascent);
    return Made->second;
  }

  QPDFObjectHandle NewGlyphs(int Ascent) {
    QPDFObjectHandle Descriptor = QPDFObjectHandle::parse(
        "<< /Type /FontDescriptor /FontName /GlyphLessFont /Flags 5 /ItalicAngle 0 "
        "/Descent -1 /StemV 80 >>");
    const std::string Top = std::to_string(Ascent);
    Descriptor.replaceKey("/Ascent", QPDFObjectHandle::newInteger(Ascent));
    Descriptor.replaceKey("/CapHeight", QPDFObjectHandle::newInteger(Ascent));
    Descriptor.replaceKey("/FontBBox", QPDFObjectHandle::parse("[0 -1 500 " + Top + "]"));
    if (!FFontProgram.empty()) Descriptor.replaceKey("/FontFile2", Made(FProgram, FFontProgram));
    QPDFObjectHandle CidFont = QPDFObjectHandle::parse(
        std::string("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont "
                    "/CIDSystemInfo ") +
        IdentitySystem + " /DW 500 /CIDToGIDMap /Identity >>");
    CidFont.replaceKey("/FontDescriptor", FPdf.makeIndirectObject(Descriptor));
    return FPdf.makeIndirectObject(CidFont);
  }

  QPDF& FPdf;
  const std::string& FFontProgram;
  QPDFObjectHandle FProgram, FToUnicode[2], FOneByteEncoding, FResources;
  std::map<int, QPDFObjectHandle> FGlyphs;
  std::set<TLayerFont> FFonts;
};

// The words as a form of Width by Height points, its resources naming its
// fonts: the joined document finds the pages' copies of them there.
QPDFObjectHandle WordsForm(QPDF& Pdf, double Width, double Height,
                           const std::vector<TLayerWord>& Words, TLayerFonts& LayerFonts) {
  std::set<TLayerFont> Fonts;
  QPDFObjectHandle Form = Pdf.newStream(WordsContent(Words, Height, Fonts));
  QPDFObjectHandle Dictionary = Form.getDict();
  Dictionary.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  Dictionary.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  Dictionary.replaceKey(
      "/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, Width, Height)));
  Dictionary.replaceKey("/Resources", LayerFonts.Resources(Fonts));
  return Form;
}

// The page's own drawing is closed in a q/Q pair first, so that no state it
// leaves moves the text layer; Placement ("a b c d e f") puts the form on
// the page.
void DrawAfterPage(QPDF& Pdf, QPDFPageObjectHelper& Page, const std::string& FormName,
                   const std::string& Placement) {
  Page.addPageContents(Pdf.newStream("q\n"), true);
  Page.addPageContents(Pdf.newStream("Q\nq\n" + Placement + " cm\n" + FormName + " Do\nQ\n"),
                       false);
}

// A JPEG's entropy-coded bytes often shrink further under Flate: laid under
// a Flate layer they stay the file's own bytes (pdfimages -j gives them back
// exactly), in a smaller file. One that does not shrink stays as it is.
void DeflateJpegImages(QPDFPageObjectHelper& Page) {
  for (auto& [Name, Image] : Page.getImages()) {
    QPDFObjectHandle Dictionary = Image.getDict();
    if (!Dictionary.getKey("/Filter").isNameAndEquals("/DCTDecode")) continue;
    std::shared_ptr<Buffer> Jpeg = Image.getRawStreamData();
    Pl_Buffer Deflated("deflated JPEG");
    Pl_Flate Flate("JPEG deflater", &Deflated, Pl_Flate::a_deflate);
    Flate.write(Jpeg->getBuffer(), Jpeg->getSize());
    Flate.finish();
    std::shared_ptr<Buffer> Smaller = Deflated.getBufferSharedPointer();
    if (Smaller->getSize() >= Jpeg->getSize()) continue;
    QPDFObjectHandle Parameters = Dictionary.getKey("/DecodeParms");
    Image.replaceStreamData(Smaller, QPDFObjectHandle::parse("[/FlateDecode /DCTDecode]"),
                            Parameters.isNull() ? Parameters
                                                : QPDFObjectHandle::newArray(
                                                      {QPDFObjectHandle::newNull(), Parameters}));
  }
}

std::string SearchablePage(const std::string& ImagePdf, const std::vector<TLayerWord>& Words,
                           const std::string& FontProgram) {
  QPDF Image;
  QPDFPageObjectHelper Page = FirstPage(Image, ImagePdf, "image page");
  const QPDFObjectHandle::Rectangle Box = Page.getMediaBox().getArrayAsRectangle();
  if (!(Box.urx > Box.llx && Box.ury > Box.lly))
    throw std::runtime_error("the image page has no size");
  TLayerFonts Fonts(Image, FontProgram);
  PageResources(Page)
      .getKey("/XObject")
      .replaceKey(TextLayerName,
                  WordsForm(Image, Box.urx - Box.llx, Box.ury - Box.lly, Words, Fonts));
  DrawAfterPage(Image, Page, TextLayerName, "1 0 0 1 " + Number(Box.llx) + " " + Number(Box.lly));
  DeflateJpegImages(Page);
  return WrittenPdf(Image);
}

// A page's /Rotate as a quarter turn clockwise: 0, 90, 180 or 270; a value
// that is no multiple of 90 turns nothing, as viewers take it.
// Before all the page draws, in a q/Q pair of its own: no state the page's
// drawing sets can reach the words, the page's own content streams stay as
// they are, and one stream is added. The words are invisible, so whatever
// the page draws over them hides nothing.
void DrawBeforePage(QPDF& Pdf, QPDFPageObjectHelper& Page, const std::string& FormName,
                    const std::string& Placement) {
  Page.addPageContents(Pdf.newStream("q\n" + Placement + " cm\n" + FormName + " Do\nQ\n"), true);
}

int PageRotation(QPDFPageObjectHelper& Page) {
  QPDFObjectHandle Rotate = Page.getAttribute("/Rotate", false);
  if (!Rotate.isInteger()) return 0;
  const long long Degrees = (Rotate.getIntValue() % 360 + 360) % 360;
  return Degrees % 90 == 0 ? int(Degrees) : 0;
}

QPDFObjectHandle::Rectangle Ordered(QPDFObjectHandle Box) {
  if (!Box.isRectangle()) return {0, 0, 612, 792}; // as readers take a page without one
  const QPDFObjectHandle::Rectangle R = Box.getArrayAsRectangle();
  return {std::min(R.llx, R.urx), std::min(R.lly, R.ury), std::max(R.llx, R.urx),
          std::max(R.lly, R.ury)};
}

// The part of the page a viewer shows, before its turn, as the reader of
// the document's pages takes it: the crop box as far as it lies within the
// media box; the media box when nothing of it does.
QPDFObjectHandle::Rectangle ShownBox(QPDFPageObjectHelper& Page) {
  const QPDFObjectHandle::Rectangle Media = Ordered(Page.getMediaBox());
  QPDFObjectHandle Crop = Page.getAttribute("/CropBox", false);
  if (!Crop.isRectangle()) return Media;
  const QPDFObjectHandle::Rectangle C = Ordered(Crop);
  const QPDFObjectHandle::Rectangle Both(std::max(C.llx, Media.llx), std::max(C.lly, Media.lly),
                                         std::min(C.urx, Media.urx), std::min(C.ury, Media.ury));
  return Both.urx > Both.llx && Both.ury > Both.lly ? Both : Media;
}

// The matrix that takes the shown page, its origin at its bottom left corner
// as seen, onto the page's own space: the box's origin and its turn.
std::string ShownToPageSpace(const QPDFObjectHandle::Rectangle& Box, int Rotation) {
  switch (Rotation) {
  case 90:
    return "0 1 -1 0 " + Number(Box.urx) + " " + Number(Box.lly);
  case 180:
    return "-1 0 0 -1 " + Number(Box.urx) + " " + Number(Box.ury);
  case 270:
    return "0 -1 1 0 " + Number(Box.llx) + " " + Number(Box.ury);
  default:
    return "1 0 0 1 " + Number(Box.llx) + " " + Number(Box.lly);
  }
}

// The page's own resources with its own list of forms, both copies of what
// it had (inherited or shared with other pages), so that the text layer is
// added to this page alone.
QPDFObjectHandle OwnResources(QPDFPageObjectHelper& Page) {
  QPDFObjectHandle Resources = Page.getAttribute("/Resources", false);
  Resources =
      Resources.isDictionary() ? Resources.shallowCopy() : QPDFObjectHandle::newDictionary();
  QPDFObjectHandle Forms = Resources.getKey("/XObject");
  Resources.replaceKey("/XObject", Forms.isDictionary() ? Forms.shallowCopy()
                                                        : QPDFObjectHandle::newDictionary());
  Page.getObjectHandle().replaceKey("/Resources", Resources);
  return Resources;
}

// A name for the text layer that none of Resources' entries has.
std::string FreeLayerName(QPDFObjectHandle Resources) {
  if (!Resources.getKey("/XObject").hasKey(TextLayerName)) return TextLayerName;
  int Suffix = 1;
  return Resources.getUniqueResourceName(TextLayerName, Suffix);
}

// Layer's words, in the pixels of the image the engine read, in points of
// the shown page.
std::vector<TLayerWord> WordsInPoints(const TPageTextLayer& Layer, double Width, double Height) {
  if (Layer.ImageWidth <= 0 || Layer.ImageHeight <= 0)
    throw std::runtime_error("page " + std::to_string(Layer.Page) + " has no image size");
  const double ScaleX = Width / Layer.ImageWidth, ScaleY = Height / Layer.ImageHeight;
  std::vector<TLayerWord> Words;
  for (const TLayerWord& Word : Layer.Words)
    Words.push_back({Word.Text, Word.Left * ScaleX, Word.Top * ScaleY, Word.Right * ScaleX,
                     Word.Bottom * ScaleY});
  return Words;
}

void AddTextLayer(QPDF& Pdf, QPDFPageObjectHelper& Page, const TPageTextLayer& Layer,
                  TLayerFonts& Fonts) {
  const QPDFObjectHandle::Rectangle Box = ShownBox(Page);
  const int Rotation = PageRotation(Page);
  const bool Across = Rotation == 90 || Rotation == 270;
  const double Width = Across ? Box.ury - Box.lly : Box.urx - Box.llx;
  const double Height = Across ? Box.urx - Box.llx : Box.ury - Box.lly;
  if (!(Width > 0 && Height > 0))
    throw std::runtime_error("page " + std::to_string(Layer.Page) + " has no size");
  QPDFObjectHandle Resources = OwnResources(Page);
  const std::string Name = FreeLayerName(Resources);
  Resources.getKey("/XObject")
      .replaceKey(Name, WordsForm(Pdf, Width, Height, WordsInPoints(Layer, Width, Height), Fonts));
  DrawBeforePage(Pdf, Page, Name, ShownToPageSpace(Box, Rotation));
}

// Everything of Original stays (its pages' drawing, fonts, annotations,
// outlines, labels, information); the pages of Layers gain their text. The
// result is not encrypted: deterministic identifiers rule encryption out.
std::string SearchableDocument(const std::string& Original,
                               const std::vector<TPageTextLayer>& Layers,
                               const std::string& FontProgram) {
  QPDF Pdf;
  Pdf.setSuppressWarnings(true);
  std::vector<QPDFPageObjectHelper> Pages;
  try {
    Pdf.processMemoryFile("document", Original.data(), Original.size());
    Pages = QPDFPageDocumentHelper(Pdf).getAllPages();
  } catch (const std::exception& Error) {
    throw std::runtime_error(std::string("the document is not a readable PDF: ") + Error.what());
  }
  // A repaired file's trailer may lack its size, and the library writes the
  // size only over one that is there: without it the file it writes has a
  // cross-reference no reader can follow.
  if (!Pdf.getTrailer().hasKey("/Size"))
    Pdf.getTrailer().replaceKey("/Size", QPDFObjectHandle::newInteger(0));
  TLayerFonts Fonts(Pdf, FontProgram);
  for (const TPageTextLayer& Layer : Layers) {
    if (Layer.Page < 1 || size_t(Layer.Page) > Pages.size())
      throw std::runtime_error("the document has no page " + std::to_string(Layer.Page));
    AddTextLayer(Pdf, Pages[size_t(Layer.Page - 1)], Layer, Fonts);
  }
  return WrittenPdf(Pdf);
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
VelloraJoinedDocument(const std::vector<std::string>& PagePdfs, const TPdfInfo& Info,
                      std::string& Joined) {
  Joined = JoinedDocument(PagePdfs, Info);
}

extern "C" __attribute__((visibility("default"))) void
VelloraSearchablePage(const std::string& ImagePdf, const std::vector<TLayerWord>& Words,
                      const std::string& FontProgram, std::string& Page) {
  Page = SearchablePage(ImagePdf, Words, FontProgram);
}

extern "C" __attribute__((visibility("default"))) void
VelloraSearchableDocument(const std::string& Original, const std::vector<TPageTextLayer>& Layers,
                          const std::string& FontProgram, std::string& Document) {
  Document = SearchableDocument(Original, Layers, FontProgram);
}
