// The PDF library's part of the OCR road, as a module of its own: only a
// run that writes a PDF loads the library.

#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string PageName(size_t Index) {
  return "page " + std::to_string(Index + 1);
}

// The whole joined document in memory, so that nothing reaches Target's
// folder before it is complete.
std::string JoinedPdf(const std::vector<std::string>& PagePdfs) {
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
  QPDFWriter Writer(Joined);
  Writer.setOutputMemory();
  Writer.write();
  std::shared_ptr<Buffer> Bytes = Writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(Bytes->getBuffer()), Bytes->getSize());
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
VelloraJoinedPdf(const std::vector<std::string>& PagePdfs, std::string& Joined) {
  Joined = JoinedPdf(PagePdfs);
}
