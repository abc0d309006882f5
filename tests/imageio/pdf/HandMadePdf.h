#pragma once
// PDF files written object by object, for the reader's tests: exact content
// streams and image dictionaries, and the damage a test wants, with a
// cross-reference table that is right unless a test spoils it.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vellora::pdftest {

class THandMadePdf {
public:
  // Object numbers count from 1, in the order of adding.
  int Add(std::string Object) {
    FObjects.push_back(std::move(Object));
    return int(FObjects.size());
  }
  int AddStream(const std::string& Dictionary, const std::string& Data) {
    return Add(StreamText(Dictionary, Data));
  }
  void Set(int Number, std::string Object) { FObjects[size_t(Number - 1)] = std::move(Object); }
  int Reserve() { return Add("null"); }

  // The catalog is object Root.
  std::string File(int Root) const {
    std::string Out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> Offsets;
    for (size_t I = 0; I < FObjects.size(); ++I) {
      Offsets.push_back(Out.size());
      Out += std::to_string(I + 1) + " 0 obj\n" + FObjects[I] + "\nendobj\n";
    }
    const size_t Xref = Out.size();
    Out += "xref\n0 " + std::to_string(FObjects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t Offset : Offsets) {
      char Line[24];
      std::snprintf(Line, sizeof Line, "%010zu 00000 n \n", Offset);
      Out += Line;
    }
    Out += "trailer\n<< /Size " + std::to_string(FObjects.size() + 1) + " /Root " +
           std::to_string(Root) + " 0 R >>\nstartxref\n" + std::to_string(Xref) + "\n%%EOF\n";
    return Out;
  }

  static std::string StreamText(const std::string& Dictionary, const std::string& Data) {
    return "<< " + Dictionary + " /Length " + std::to_string(Data.size()) + " >>\nstream\n" + Data +
           "\nendstream";
  }

private:
  std::vector<std::string> FObjects;
};

// One page of a document made by DocumentOf.
struct THandMadePage {
  std::string Content;
  std::string XObjects{}; // "/Im0 5 0 R", objects added before
  std::string Box = "[0 0 612 792]";
  std::string Extra{};         // "/Rotate 90 /CropBox [...]"
  std::string ContentFilter{}; // "/Filter /FlateDecode", Content coded so
};

// A document of Pages in Pdf, whose objects the caller may have added
// before; returns the file.
inline std::string DocumentOf(THandMadePdf& Pdf, const std::vector<THandMadePage>& Pages) {
  const int Catalog = Pdf.Reserve(), Tree = Pdf.Reserve();
  const int Font = Pdf.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string Kids;
  for (const THandMadePage& P : Pages) {
    const int Content = Pdf.AddStream(P.ContentFilter, P.Content);
    Kids +=
        std::to_string(Pdf.Add("<< /Type /Page /Parent " + std::to_string(Tree) +
                               " 0 R /MediaBox " + P.Box + " /Contents " + std::to_string(Content) +
                               " 0 R /Resources << /Font << /F1 " + std::to_string(Font) +
                               " 0 R >> /XObject << " + P.XObjects + " >> >> " + P.Extra + " >>")) +
        " 0 R ";
  }
  Pdf.Set(Catalog, "<< /Type /Catalog /Pages " + std::to_string(Tree) + " 0 R >>");
  Pdf.Set(Tree,
          "<< /Type /Pages /Kids [" + Kids + "] /Count " + std::to_string(Pages.size()) + " >>");
  return Pdf.File(Catalog);
}

// The content that draws /Im0 over a page of Width x Height points, as
// scanners and img2pdf write it.
inline std::string DrawImage(double Width, double Height) {
  char Text[96];
  std::snprintf(Text, sizeof Text, "q %g 0 0 %g 0 0 cm /Im0 Do Q", Width, Height);
  return Text;
}

} // namespace vellora::pdftest
