#pragma once
// Folders, pages and engine folders for the window and OCR tests.

#include "ocr/OcrRun.h"
#include "raster/RasterBitmap.h"

#include <string>
#include <vector>

namespace vellora {

// A private folder under the system temporary folder, removed with its content.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

private:
  std::string FPath;
};

// Sets (or with nullptr unsets) an environment variable for one scope.
class TEnvScope {
public:
  TEnvScope(const char* Name, const char* Value);
  ~TEnvScope();
  TEnvScope(const TEnvScope&) = delete;
  TEnvScope& operator=(const TEnvScope&) = delete;

private:
  std::string FName;
  bool FHad;
  std::string FOld;
};

// A bilevel TIFF whose page k (from 0) is 160 + 8k pixels wide and 120 high,
// white with a black box from (10, 10) to (30 + 10k, 40). Compression is
// Group 4 unless given (5, LZW, is written with the LZW encoder itself,
// whatever the defaults).
void WritePagesTiff(const std::string& File, int Pages, int Compression = 4);

void WriteText(const std::string& File, const std::string& Text, bool Executable = false);
std::string ReadText(const std::string& File);
bool Exists(const std::string& Path);

// The words of Expected found, in order and exactly, in Actual, in percent.
double PercentWordsFound(const std::string& Expected, const std::string& Actual);

} // namespace vellora
