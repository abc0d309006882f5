/*
 * Builds small PDFs in memory and reads PDFs back into plain values that tests can compare. The
 * makers fill an empty QPDF with one page and serialise it through WithPage; the readers parse the
 * bytes into a QPDF of their own, which has to outlive the page and object handles taken from it.
 * For comparing whole structures, TWholeObject turns an object graph into text that does not
 * depend on object numbers.
 */
#include "tests/ocr/PdfTestSupport.h"

#include <map>
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>

namespace vellora {

namespace {

// Fixed notation with at most two decimals, as PDF numbers have no exponent form: 34.5 stays 34.5.
std::string Number(double Value) {
  return QPDFObjectHandle::newReal(Value, 2).unparse();
}

// QPDF reads from the caller's buffer without copying it, so Bytes must stay alive as long as Pdf
// is used.
std::vector<QPDFPageObjectHelper> Pages(QPDF& Pdf, const std::string& Bytes) {
  Pdf.processMemoryFile("test PDF", Bytes.data(), Bytes.size());
  return QPDFPageDocumentHelper(Pdf).getAllPages();
}

// The document of Page alone, as the bytes of its file.
std::string WithPage(QPDF& Pdf, QPDFObjectHandle Page) {
  QPDFPageDocumentHelper(Pdf).addPage(QPDFPageObjectHelper(Page), false);
  QPDFWriter Writer(Pdf);
  // The output target has to be chosen before write, and the buffer can be fetched only after it.
  Writer.setOutputMemory();
  Writer.write();
  std::shared_ptr<Buffer> Bytes = Writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(Bytes->getBuffer()), Bytes->getSize());
}

} // namespace

std::string OnePagePdf(double Width, double Height, const std::string& Content) {
  QPDF Pdf;
  Pdf.emptyPDF();
  QPDFObjectHandle Font = Pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  QPDFObjectHandle Page = Pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 " + Number(Width) + " " +
                              Number(Height) + "] /Resources << /Font << >> >> >>"));
  // Font is already an indirect object, so the dictionary receives a reference to it, not a copy.
  Page.getKey("/Resources").getKey("/Font").replaceKey("/F1", Font);
  Page.replaceKey("/Contents", Pdf.newStream(Content));
  return WithPage(Pdf, Page);
}

std::vector<TPdfPageBox> PdfPageBoxes(const std::string& Bytes) {
  QPDF Pdf;
  std::vector<TPdfPageBox> Boxes;
  for (QPDFPageObjectHelper& Page : Pages(Pdf, Bytes)) {
    const QPDFObjectHandle::Rectangle Box = Page.getMediaBox().getArrayAsRectangle();
    // The box need not start at the origin: [5 5 105 205] gives 100 by 200.
    Boxes.push_back({Box.urx - Box.llx, Box.ury - Box.lly});
  }
  return Boxes;
}

std::string PdfInfoValue(const std::string& Bytes, const std::string& Key) {
  QPDF Pdf;
  Pdf.processMemoryFile("test PDF", Bytes.data(), Bytes.size());
  QPDFObjectHandle Value = Pdf.getTrailer().getKey("/Info").getKey(Key);
  // A key that is absent reads as null and gives an empty string, as does a value of another type.
  return Value.isString() ? Value.getUTF8Value() : std::string();
}

std::vector<TPdfImageStream> PdfPageImages(const std::string& Bytes, size_t Index) {
  QPDF Pdf;
  std::vector<QPDFPageObjectHelper> All = Pages(Pdf, Bytes);
  std::vector<TPdfImageStream> Images;
  // An Index past the last page throws std::out_of_range. Images come in the order of their
  // resource names, not in drawing order.
  for (auto& [Name, Image] : All.at(Index).getImages()) {
    QPDFObjectHandle Filter = Image.getDict().getKey("/Filter");
    std::shared_ptr<Buffer> Data = Image.getRawStreamData();
    // Filters are undone in array order, so inflating the raw bytes of [ /FlateDecode /DCTDecode ]
    // leaves the JPEG as it was. A single filter name is not an array, and its data stays raw.
    if (Filter.isArray() && Filter.getArrayItem(0).isNameAndEquals("/FlateDecode")) {
      Pl_Buffer Inflated("inflated");
      Pl_Flate Inflate("inflate", &Inflated, Pl_Flate::a_inflate);
      Inflate.write(Data->getBuffer(), Data->getSize());
      // Pl_Buffer hands out its data only once finish has passed through the pipeline.
      Inflate.finish();
      Data = Inflated.getBufferSharedPointer();
    }
    Images.push_back(
        {Filter.unparse(),
         std::string(reinterpret_cast<const char*>(Data->getBuffer()), Data->getSize())});
  }
  return Images;
}

std::string ImagePagePdf(double Width, double Height, const std::string& Filter,
                         const std::string& Data) {
  QPDF Pdf;
  Pdf.emptyPDF();
  QPDFObjectHandle Image = Pdf.newStream();
  // Data is taken as already coded with Filter; the null means no decode parameters. The 8 by 8
  // size set below is the same whatever Data holds.
  Image.replaceStreamData(Data, QPDFObjectHandle::parse(Filter), QPDFObjectHandle::newNull());
  Image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  Image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  for (const char* Key : {"/Width", "/Height"})
    Image.getDict().replaceKey(Key, QPDFObjectHandle::newInteger(8));
  Image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
  Image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  QPDFObjectHandle Page = Pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 " + Number(Width) + " " +
                              Number(Height) + "] /Resources << /XObject << >> >> >>"));
  Page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", Image);
  // An image is drawn in the unit square, so the matrix scales it to fill the page.
  Page.replaceKey("/Contents", Pdf.newStream("q " + Number(Width) + " 0 0 " + Number(Height) +
                                             " 0 0 cm /Im0 Do Q"));
  return WithPage(Pdf, Page);
}

std::vector<int> FormFontObjects(const std::string& Bytes, const std::string& Key) {
  QPDF Pdf;
  std::vector<int> Numbers;
  for (QPDFPageObjectHelper& Page : Pages(Pdf, Bytes))
    for (auto& [Name, Form] : Page.getFormXObjects()) {
      QPDFObjectHandle Fonts = Form.getDict().getKey("/Resources").getKey("/Font");
      if (Fonts.isDictionary())
        for (const std::string& Name : Fonts.getKeys()) {
          QPDFObjectHandle Font = Fonts.getKey(Name);
          // A font used by two forms is listed twice with the same number, which is how sharing
          // shows. A direct object or a missing entry has the number 0.
          Numbers.push_back((Key.empty() ? Font : Font.getKey(Key)).getObjectID());
        }
    }
  return Numbers;
}

std::string PdfPageContents(const std::string& Bytes, size_t Index) {
  QPDF Pdf;
  std::vector<QPDFPageObjectHelper> All = Pages(Pdf, Bytes);
  std::string Contents;
  for (QPDFObjectHandle& Stream : All.at(Index).getPageContents()) {
    std::shared_ptr<Buffer> Data = Stream.getStreamData();
    Contents.append(reinterpret_cast<const char*>(Data->getBuffer()), Data->getSize());
  }
  return Contents;
}

std::string PdfOfObjects(const std::string& Objects) {
  const std::string File =
      "%PDF-1.7\n" + Objects + "\ntrailer\n<< /Root 1 0 R /Info 2 0 R /Size 1 >>\n%%EOF\n";
  QPDF Pdf;
  // Without a cross-reference table the library has to rebuild one by scanning for objects, and it
  // warns about that. The warnings must be switched off before parsing starts.
  Pdf.setSuppressWarnings(true);
  Pdf.processMemoryFile("hand-written PDF", File.data(), File.size());
  QPDFWriter Writer(Pdf);
  Writer.setOutputMemory();
  Writer.write();
  std::shared_ptr<Buffer> Bytes = Writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(Bytes->getBuffer()), Bytes->getSize());
}

namespace {

// Writes an object as text by recursion: Text handles references, and Direct picks the form for
// the value behind them. FPlaces maps page objects to places counted from 1, and FOnTheWay holds
// the indirect objects currently being written. Pdf must be loaded before construction, as the
// pages are read there.
class TWholeObject {
public:
  explicit TWholeObject(QPDF& Pdf) {
    std::vector<QPDFPageObjectHelper> All = QPDFPageDocumentHelper(Pdf).getAllPages();
    for (size_t I = 0; I < All.size(); ++I) FPlaces[All[I].getObjectHandle().getObjGen()] = I + 1;
  }

  std::string Text(QPDFObjectHandle Object, bool Top = true) {
    if (Object.isIndirect()) {
      const QPDFObjGen Id = Object.getObjGen();
      // Top holds only for the outermost call, so PageDictionary gets its page in full while a
      // link to a page inside it becomes "page 2".
      if (!Top && FPlaces.count(Id)) return "page " + std::to_string(FPlaces[Id]);
      if (!FOnTheWay.insert(Id).second) return "cycle";
      std::string Whole = Direct(Object);
      // Removed again once written, so an object reached from two siblings is written out twice;
      // only one that contains itself gives "cycle". If A has /Next B and B has /Prev A, A's text
      // ends up with "/Prev cycle" inside B.
      FOnTheWay.erase(Id);
      return Whole;
    }
    return Direct(Object);
  }

private:
  std::string Direct(QPDFObjectHandle Object) {
    if (Object.isStream()) return Stream(Object);
    // Following /Parent from a page would pull in the page tree, and the text would then change
    // with the number of other pages.
    if (Object.isDictionary()) return Dictionary(Object, {"/Parent"});
    if (Object.isArray()) {
      std::string Items = "[";
      for (QPDFObjectHandle& Item : Object.aitems()) Items += Text(Item, false) + " ";
      return Items + "]";
    }
    return Object.unparse();
  }

  // An image's own coding (Group 4, JPEG) stays, with its bytes as written.
  std::string Stream(QPDFObjectHandle Object) {
    std::shared_ptr<Buffer> Data;
    std::set<std::string> Left{"/Length"};
    try {
      // Throws when a filter is not a general-purpose one. The insert below is then skipped, so
      // /Filter and /DecodeParms stay in the text beside the raw bytes they describe. /Length is
      // left out either way, since it changes with the coding.
      Data = Object.getStreamData(qpdf_dl_generalized);
      Left.insert({"/Filter", "/DecodeParms"});
    } catch (const std::exception&) {
      Data = Object.getRawStreamData();
    }
    return "stream " + Dictionary(Object.getDict(), Left) +
           std::string(reinterpret_cast<const char*>(Data->getBuffer()), Data->getSize());
  }

  std::string Dictionary(QPDFObjectHandle Object, const std::set<std::string>& Left) {
    std::string Entries = "<<";
    // getKeys returns a sorted set, so the order of entries in the file does not matter.
    for (const std::string& Key : Object.getKeys())
      if (!Left.count(Key)) Entries += Key + " " + Text(Object.getKey(Key), false) + " ";
    return Entries + ">>";
  }

  std::map<QPDFObjGen, size_t> FPlaces;
  std::set<QPDFObjGen> FOnTheWay;
};

} // namespace

std::string CatalogEntry(const std::string& Bytes, const std::string& Key) {
  QPDF Pdf;
  Pdf.processMemoryFile("test PDF", Bytes.data(), Bytes.size());
  // Passing false lets an entry that is itself a page come out as its place.
  return TWholeObject(Pdf).Text(Pdf.getRoot().getKey(Key), false);
}

std::string PageDictionary(const std::string& Bytes, size_t Index) {
  QPDF Pdf;
  // Pages also loads the file into Pdf, so it has to run before TWholeObject is built.
  std::vector<QPDFPageObjectHelper> All = Pages(Pdf, Bytes);
  return TWholeObject(Pdf).Text(All.at(Index).getObjectHandle());
}

std::string InformationDictionary(const std::string& Bytes) {
  QPDF Pdf;
  Pdf.processMemoryFile("test PDF", Bytes.data(), Bytes.size());
  return TWholeObject(Pdf).Text(Pdf.getTrailer().getKey("/Info"), false);
}

} // namespace vellora
