// One searchable PDF and one hOCR document from the engine's pages.

#include "app/DocumentOcr.h"
#include "platform/Files.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <stdexcept>

namespace vellora {

namespace {

std::string PageName(size_t Index) {
  return "page " + std::to_string(Index + 1);
}

void RequirePages(size_t Count) {
  if (Count == 0) throw std::runtime_error("no pages to join");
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

std::string JoinedHocr(const std::vector<std::string>& PageHocrs) {
  THocrParts First = SplitHocr(PageHocrs.front(), 0);
  std::string Joined = First.Head;
  for (size_t I = 0; I < PageHocrs.size(); ++I)
    Joined += RenumberIds(I == 0 ? First.Body : SplitHocr(PageHocrs[I], I).Body, I);
  return Joined + First.Tail;
}

} // namespace

void JoinPdfPages(const std::vector<std::string>& PagePdfs, const std::string& Target) {
  RequirePages(PagePdfs.size());
  WriteWholeFile(Target, JoinedPdf(PagePdfs), TLinkRule::Follow);
}

void JoinHocrPages(const std::vector<std::string>& PageHocrs, const std::string& Target) {
  RequirePages(PageHocrs.size());
  WriteWholeFile(Target, JoinedHocr(PageHocrs), TLinkRule::Follow);
}

} // namespace vellora
