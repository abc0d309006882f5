// Renders the start image the workstation opens on: three pages of English
// text at 300 dpi, written as bilevel Group 4 TIFF pages by our own writer.

#include "app/tools/TextDocument.h"

#include <QGuiApplication>
#include <cstdio>

namespace {

// Each element is one page. Adjacent literals join into one string, so the comma after a page's
// last literal is what separates it from the next; without it two pages would merge. The "\n\n"
// breaks are where the page renderer starts a new paragraph.
const char* const Pages[] = {
    "Welcome to Vellora\n\n"
    "This sample document shows how the workstation turns a printed page into editable "
    "text. The page you see on the left is an ordinary scanned image. Press Start OCR and "
    "the recognised words appear in the text pane on the right, where you can correct them, "
    "save them as a text file or send them to your word processor.\n\n"
    "Use the arrow buttons above the page to move between the three pages of this document. "
    "Open loads any image file of your own: TIFF documents with many pages, fax files, "
    "JPEG photographs, PNG, BMP and several other formats.",

    "Choosing a language\n\n"
    "The engine reads English, French, Italian, Dutch, Spanish and German. Pick the language "
    "of your document in the list at the top right before you start a run. Each run appends "
    "its text to the pane, so several pages can be collected one after another and saved "
    "together.\n\n"
    "Clear Text empties the pane when you want to begin again.",

    "Good pages give good text\n\n"
    "Scan at three hundred dots per inch, keep the sheet straight on the glass and avoid "
    "shadows along the edges. Clean black print on white paper is read almost without "
    "mistakes, while faint copies and handwriting may need more correction by hand.\n\n"
    "Thank you for trying Vellora.",
};

} // namespace

int main(int argc, char** argv) {
  // Wrong usage returns 2 and a failed write returns 1, so a build script can tell them apart.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_start_image OUTPUT.tif\n");
    return 2;
  }
  // Drawn off screen: the build machine may have no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The platform is chosen in this constructor, so the variable has to be set before it; a value
  // already in the environment wins. The object must exist before fonts are used.
  QGuiApplication Application(argc, argv);
  try {
    // The empty braces mean the default page style, whose smoothed glyph edges are cut to black or
    // white by the threshold.
    vellora::WriteTextPages(argv[1], {std::begin(Pages), std::end(Pages)}, {});
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "make_start_image: %s\n", Error.what());
    return 1;
  }
  return 0;
}
