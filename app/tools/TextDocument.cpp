/*
 * Makes multi-page bilevel TIFF files from known text, so that what an engine reads can be
 * compared with what was printed. The text comes from a fixed list of sentences, picked by
 * arithmetic and not at random, which makes every run produce the same pages. Each page is then
 * drawn, thresholded and added to the file before the next one is begun, so only one page's pixels
 * are held at a time.
 */
#include "app/tools/TextDocument.h"

#include "imageio/tiff/TiffWriter.h"

#include <stdexcept>

namespace vellora {

namespace {

const char* const Sentences[] = {
    "The morning post brought three letters and a parcel from the printer.",
    "Every invoice must be checked against the order before it is paid.",
    "Our office closes at five o'clock on Fridays during the summer months.",
    "Please send the signed contract back to us within ten working days.",
    "The new warehouse near the river will open at the start of next year.",
    "A copy of this letter has been sent to the accounts department.",
    "We thank you for your patience while the shipment was delayed at the port.",
    "The meeting of the board is planned for the second Tuesday of March.",
    "Customers who pay by bank transfer should quote the number of the invoice.",
    "The old printing machine was replaced by a faster and quieter model.",
    "Our drivers deliver the goods to every town in the region twice a week.",
    "Any questions about this order may be sent to the address shown above.",
    "The annual report shows that sales grew steadily in every quarter.",
    "Fresh paper and new ribbons were ordered for the typists on the third floor.",
    "The library keeps a record of every book that leaves its shelves.",
    "Visitors are asked to sign the book at the front desk when they arrive.",
    "The price list enclosed with this letter is valid until the end of June.",
    "Our engineers will visit your plant to install the new control panel.",
    "The harbour master reported calm weather and a light wind from the west.",
    "Late payments will be charged interest at the rate stated in the contract.",
};
constexpr int SentenceCount = int(sizeof(Sentences) / sizeof(Sentences[0]));
constexpr int SentencesPerParagraph = 3;
constexpr int ParagraphsPerPage = 3;

// Pages have to be written in order from Index 0: the first call creates the file and the later
// ones reopen it to append.
void WritePage(const std::string& File, int Index, int Dpi, TRasterBitmap& Page) {
  TIOParams Params;
  Params.TiffCompression = 4;
  Params.BitsPerSample = 1;
  Params.SamplesPerPixel = 1;
  Params.SetDpiX(Dpi);
  Params.SetDpiY(Dpi);
  Params.TiffImageIndex = Index;
  bool Aborting = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborting;
  TFileStream Stream(File, Index == 0 ? TFileMode::Create : TFileMode::ReadWrite);
  // The writer must report the number of pages reached, so Index 2 expects 3. The abort flag that
  // Progress points to is checked as well, after the call.
  if (WriteTiff(Stream, Index > 0, &Page, Progress, Params) != Index + 1 || Aborting)
    throw std::runtime_error("page " + std::to_string(Index + 1) + " of " + File +
                             " could not be written");
}

} // namespace

std::vector<std::string> TextDocumentPages(int Pages) {
  std::vector<std::string> Texts;
  for (int Page = 0; Page < Pages; ++Page) {
    std::string Text = "Page " + std::to_string(Page + 1) + "\n\n";
    for (int Paragraph = 0; Paragraph < ParagraphsPerPage; ++Paragraph) {
      if (Paragraph > 0) Text += "\n\n";
      for (int Sentence = 0; Sentence < SentencesPerParagraph; ++Sentence) {
        // A page takes nine neighbouring sentences and the next page starts seven further on: page
        // 0 uses 0 to 8, page 1 uses 7 to 15, and page 2 runs from 14 to 19 and wraps to 0 to 2.
        // The starts repeat after 20 pages, when the heading alone tells two pages apart.
        const int Pick = (Page * 7 + Paragraph * SentencesPerParagraph + Sentence) % SentenceCount;
        Text += std::string(Sentence > 0 ? " " : "") + Sentences[Pick];
      }
    }
    Texts.push_back(Text);
  }
  return Texts;
}

void WriteTextDocument(const std::string& File, const std::vector<std::string>& PageTexts) {
  TPageStyle Style;
  // With no grey edge pixels, the later threshold leaves the glyph shapes as drawn.
  Style.Antialiased = false;
  WriteTextPages(File, PageTexts, Style);
}

void WriteTextPages(const std::string& File, const std::vector<std::string>& PageTexts,
                    const TPageStyle& Style) {
  // An empty list writes nothing and does not create the file.
  for (size_t Index = 0; Index < PageTexts.size(); ++Index) {
    TRasterBitmap Page;
    RasterFromImage(RenderTextPage(QString::fromStdString(PageTexts[Index]), Style), pf1bw, Page);
    WritePage(File, int(Index), Style.Dpi, Page);
  }
}

} // namespace vellora
