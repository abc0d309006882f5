/*
 * Writes a complete one-page PDF around an image that is already coded. WriteImagePdf sends five
 * objects in number order through TPdfOut, which notes the offset of each as it begins; Finish
 * then turns those offsets into the cross-reference table, so it has to come last. Write failures
 * are collected in a flag and reported once at the end.
 */
#include "imageio/pdf/PdfFile.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vellora {

namespace {

// Writes the file's pieces and remembers where each object begins.
class TPdfOut {
public:
  // Offsets in a PDF count from its header, so the stream's starting position is taken off in case
  // the file does not begin at 0.
  explicit TPdfOut(TStream& Out) : FOut(Out), FStart(Out.Position()) {}

  void Put(const std::string& Text) { Put(Text.data(), Text.size()); }
  // A failure is remembered and later pieces are still tried, so callers need not test each call.
  void Put(const void* Data, size_t Size) {
    if (FOut.WriteAll(Data, Size)) return;
    FFailed = true;
  }
  // Begins object Number (numbered from 1 in order).
  void Begin(int Number) {
    // Number itself is not stored: the place in FOffsets stands for it, so objects must begin as
    // 1, 2, 3 without gaps.
    FOffsets.push_back(FOut.Position() - FStart);
    Put(std::to_string(Number) + " 0 obj\n");
  }
  void Object(int Number, const std::string& Body) {
    Begin(Number);
    Put(Body + "\nendobj\n");
  }
  void StreamObject(int Number, const std::string& Dictionary, const void* Data, size_t Size) {
    Begin(Number);
    const std::string Head = Dictionary.empty() ? "<<" : "<< " + Dictionary;
    // Length counts the data alone, not the line break put before endstream.
    Put(Head + " /Length " + std::to_string(Size) + " >>\nstream\n");
    Put(Data, Size);
    Put("\nendstream\nendobj\n");
  }
  // The cross-reference table (entries of exactly 20 bytes) and the trailer.
  void Finish() {
    const int64_t XrefAt = FOut.Position() - FStart;
    // The size is one more than the objects written, for entry 0, the head of the free list.
    Put("xref\n0 " + std::to_string(FOffsets.size() + 1) + "\n0000000000 65535 f\r\n");
    for (int64_t Offset : FOffsets) {
      // 10 digits, a space, 5 digits, a space, the letter and two line-end characters make 20; the
      // 21st place is for snprintf's closing zero, which is not written out.
      char Entry[21];
      std::snprintf(Entry, sizeof(Entry), "%010lld 00000 n\r\n", static_cast<long long>(Offset));
      Put(Entry, 20);
    }
    Put("trailer\n<< /Size " + std::to_string(FOffsets.size() + 1) +
        " /Root 1 0 R >>\nstartxref\n" + std::to_string(XrefAt) + "\n%%EOF\n");
  }
  bool Failed() const { return FFailed; }

private:
  TStream& FOut;
  int64_t FStart;
  std::vector<int64_t> FOffsets;
  bool FFailed = false;
};

std::string ImageDictionary(const TCodedImage& Image) {
  std::string Dictionary = "/Type /XObject /Subtype /Image /Width " + std::to_string(Image.Width) +
                           " /Height " + std::to_string(Image.Height);
  // Depth and Decode go with the colour space: an image without one leaves all three to its data.
  if (!Image.ColourSpace.empty())
    Dictionary += " /ColorSpace " + Image.ColourSpace + " /BitsPerComponent " +
                  std::to_string(Image.BitsPerComponent) + " /Decode " + Image.Decode;
  if (!Image.Filter.empty()) Dictionary += " /Filter /" + Image.Filter;
  if (!Image.DecodeParms.empty()) Dictionary += " /DecodeParms " + Image.DecodeParms;
  return Dictionary;
}

} // namespace

bool WriteImagePdf(TStream& Out, const TCodedImage& Image, double PageWidth, double PageHeight,
                   const TImagePlace& Place) {
  TPdfOut Pdf(Out);
  // The binary comment tells transfer programs the file is not text.
  Pdf.Put("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
  Pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  Pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  Pdf.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + PageNumber(PageWidth) + " " +
                    PageNumber(PageHeight) +
                    "] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>");
  // An image fills the unit square, so the matrix holds its size and lower left corner: "595 0 0
  // 770 0 36 cm" makes it 595 x 770 points, 36 above the bottom edge.
  const std::string Content = "q " + PageNumber(Place.Width) + " 0 0 " + PageNumber(Place.Height) +
                              " " + PageNumber(Place.X) + " " + PageNumber(Place.Y) +
                              " cm /Im0 Do Q";
  Pdf.StreamObject(4, "", Content.data(), Content.size());
  Pdf.StreamObject(5, ImageDictionary(Image), Image.Data.data(), Image.Data.size());
  Pdf.Finish();
  return !Pdf.Failed();
}

} // namespace vellora
