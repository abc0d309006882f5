// Rows of the formats whose codecs this build does not have yet: their names,
// extensions and content tests are known, so files of theirs are recognised
// and refused with a reason instead of being taken for something else. A
// format's codec folder takes its row from here when it arrives.

#include "imageio/CodecRegistry.h"

namespace vellora {

namespace {

struct TRowText {
  int32_t FileType;
  const char* Name;
  const char* Description;
  const char* TableExtensions;
  int TablePlace;
  const char* StreamTag;
};

TCodecInfo Row(const TRowText& Text, std::vector<std::string> Load, std::vector<std::string> Save,
               std::vector<TContentTest> Tests) {
  TCodecInfo Info;
  Info.FileType = Text.FileType;
  Info.Name = Text.Name;
  Info.Description = Text.Description;
  Info.TableExtensions = Text.TableExtensions;
  Info.TablePlace = Text.TablePlace;
  Info.StreamTag = Text.StreamTag;
  Info.LoadExtensions = std::move(Load);
  Info.SaveExtensions = std::move(Save);
  Info.Tests = std::move(Tests);
  return Info;
}

std::vector<TCodecInfo> Rows() {
  return {
      Row({ftWmf, "WMF", "Windows Metafile", "WMF", 9, ""}, {".wmf"}, {}, {}),
      Row({ftEmf, "EMF", "Enhanced Windows Metafile", "EMF", 10, ""}, {".emf"}, {}, {}),
      Row({ftAvi, "AVI", "AVI Video", "", -1, ""}, {".avi"}, {}, {}),
      Row({ftPs, "PostScript", "PostScript Level 2", "PS;EPS", 16, ""}, {}, {".ps", ".eps"}, {}),
      Row({ftPdf, "PDF", "Adobe PDF", "PDF", 17, ""}, {}, {".pdf"}, {}),
  };
}

} // namespace

void RegisterFormatsWithoutCodec() {
  for (const auto& Info : Rows()) RegisterCodec(Info);
}

} // namespace vellora
