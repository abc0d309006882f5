// The PDF library's part of the OCR road, as a module of its own: only a
// run that writes a PDF loads the library.

#include "ocr/PdfLibrary.h"

#include <map>
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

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

// The engine's text layer of every page carries the same font: the pages
// share the first copy, so that it is written once.
void ShareTextLayerFonts(QPDF& Joined) {
  std::map<std::string, QPDFObjectHandle> Fonts;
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
        if (!First) Used.replaceKey(Key, Seen->second);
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

// Draws the form of the page From, whose box is From's media box, over the
// media box of To, each axis scaled on its own: the two pages agree on the
// pixels, and a page of unequal resolutions keeps its shape.
std::string PlacementOf(QPDFPageObjectHelper& From, QPDFPageObjectHelper& To) {
  const QPDFObjectHandle::Rectangle Source = From.getTrimBox().getArrayAsRectangle();
  const QPDFObjectHandle::Rectangle Target = To.getMediaBox().getArrayAsRectangle();
  const double SourceWidth = Source.urx - Source.llx, SourceHeight = Source.ury - Source.lly;
  if (!(SourceWidth > 0 && SourceHeight > 0))
    throw std::runtime_error("the text layer's page has no size");
  const double ScaleX = (Target.urx - Target.llx) / SourceWidth;
  const double ScaleY = (Target.ury - Target.lly) / SourceHeight;
  const QPDFMatrix Matrix(ScaleX, 0, 0, ScaleY, Target.llx - ScaleX * Source.llx,
                          Target.lly - ScaleY * Source.lly);
  return "q\n" + Matrix.unparse() + " cm\n" + TextLayerName + " Do\nQ\n";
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

// The image page's own drawing is closed in a q/Q pair first, so that no
// state it leaves moves the text layer.
std::string OverlaidPage(const std::string& ImagePdf, const std::string& TextPdf) {
  QPDF Image, Text;
  QPDFPageObjectHelper Page = FirstPage(Image, ImagePdf, "image page");
  QPDFPageObjectHelper Words = FirstPage(Text, TextPdf, "text layer");
  QPDFObjectHandle Layer = Image.copyForeignObject(Words.getFormXObjectForPage());
  PageResources(Page).getKey("/XObject").replaceKey(TextLayerName, Layer);
  Page.addPageContents(Image.newStream("q\n"), true);
  Page.addPageContents(Image.newStream("Q\n" + PlacementOf(Words, Page)), false);
  DeflateJpegImages(Page);
  return WrittenPdf(Image);
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
VelloraJoinedDocument(const std::vector<std::string>& PagePdfs, const TPdfInfo& Info,
                      std::string& Joined) {
  Joined = JoinedDocument(PagePdfs, Info);
}

extern "C" __attribute__((visibility("default"))) void
VelloraOverlaidPage(const std::string& ImagePdf, const std::string& TextPdf, std::string& Page) {
  Page = OverlaidPage(ImagePdf, TextPdf);
}
