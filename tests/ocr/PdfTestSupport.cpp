#include "tests/ocr/PdfTestSupport.h"

#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace vellora {

namespace {

std::string Number(double Value) {
  return QPDFObjectHandle::newReal(Value, 2).unparse();
}

std::vector<QPDFPageObjectHelper> Pages(QPDF& Pdf, const std::string& Bytes) {
  Pdf.processMemoryFile("test PDF", Bytes.data(), Bytes.size());
  return QPDFPageDocumentHelper(Pdf).getAllPages();
}

// The document of Page alone, as the bytes of its file.
std::string WithPage(QPDF& Pdf, QPDFObjectHandle Page) {
  QPDFPageDocumentHelper(Pdf).addPage(QPDFPageObjectHelper(Page), false);
  QPDFWriter Writer(Pdf);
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
  Page.getKey("/Resources").getKey("/Font").replaceKey("/F1", Font);
  Page.replaceKey("/Contents", Pdf.newStream(Content));
  return WithPage(Pdf, Page);
}

std::vector<TPdfPageBox> PdfPageBoxes(const std::string& Bytes) {
  QPDF Pdf;
  std::vector<TPdfPageBox> Boxes;
  for (QPDFPageObjectHelper& Page : Pages(Pdf, Bytes)) {
    const QPDFObjectHandle::Rectangle Box = Page.getMediaBox().getArrayAsRectangle();
    Boxes.push_back({Box.urx - Box.llx, Box.ury - Box.lly});
  }
  return Boxes;
}

std::string PdfInfoValue(const std::string& Bytes, const std::string& Key) {
  QPDF Pdf;
  Pdf.processMemoryFile("test PDF", Bytes.data(), Bytes.size());
  QPDFObjectHandle Value = Pdf.getTrailer().getKey("/Info").getKey(Key);
  return Value.isString() ? Value.getUTF8Value() : std::string();
}

std::vector<TPdfImageStream> PdfPageImages(const std::string& Bytes, size_t Index) {
  QPDF Pdf;
  std::vector<QPDFPageObjectHelper> All = Pages(Pdf, Bytes);
  std::vector<TPdfImageStream> Images;
  for (auto& [Name, Image] : All.at(Index).getImages()) {
    QPDFObjectHandle Filter = Image.getDict().getKey("/Filter");
    std::shared_ptr<Buffer> Data = Image.getRawStreamData();
    if (Filter.isArray() && Filter.getArrayItem(0).isNameAndEquals("/FlateDecode")) {
      Pl_Buffer Inflated("inflated");
      Pl_Flate Inflate("inflate", &Inflated, Pl_Flate::a_inflate);
      Inflate.write(Data->getBuffer(), Data->getSize());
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
  Page.replaceKey("/Contents", Pdf.newStream("q " + Number(Width) + " 0 0 " + Number(Height) +
                                             " 0 0 cm /Im0 Do Q"));
  return WithPage(Pdf, Page);
}

std::vector<int> FormFontObjects(const std::string& Bytes) {
  QPDF Pdf;
  std::vector<int> Numbers;
  for (QPDFPageObjectHelper& Page : Pages(Pdf, Bytes))
    for (auto& [Name, Form] : Page.getFormXObjects()) {
      QPDFObjectHandle Fonts = Form.getDict().getKey("/Resources").getKey("/Font");
      if (Fonts.isDictionary())
        for (const std::string& Key : Fonts.getKeys())
          Numbers.push_back(Fonts.getKey(Key).getObjectID());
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

} // namespace vellora
