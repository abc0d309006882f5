#pragma once
// The installed PDF and PostScript tools the writers' tests hold the files
// to: qpdf's check, poppler's image lister and extractor, ghostscript.

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace vellora::pdftest {

// A path as one word of a shell command, whatever it holds.
inline std::string Quoted(const std::string& Text) {
  std::string Out = "'";
  for (char C : Text) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

struct TToolRun {
  int Status = -1;
  std::string Output; // standard output and standard error
};

inline TToolRun RunTool(const std::string& Command) {
  TToolRun R;
  FILE* Pipe = ::popen((Command + " 2>&1").c_str(), "r");
  if (!Pipe) return R;
  std::array<char, 4096> Chunk{};
  while (size_t Got = std::fread(Chunk.data(), 1, Chunk.size(), Pipe))
    R.Output.append(Chunk.data(), Got);
  R.Status = ::pclose(Pipe);
  return R;
}

inline bool ToolInstalled(const std::string& Tool) {
  return RunTool("command -v " + Tool).Status == 0;
}

// One row of `pdfimages -list`.
struct TListedImage {
  std::string Type, Colour, Encoding;
  int Width = 0, Height = 0, Components = 0, Bits = 0;
  double PpiX = 0, PpiY = 0;
};

inline std::vector<TListedImage> ListedImages(const std::filesystem::path& Pdf) {
  std::vector<TListedImage> Images;
  std::istringstream Lines(RunTool("pdfimages -list " + Quoted(Pdf)).Output);
  std::string Line;
  int Skip = 2; // the heading and its rule
  while (std::getline(Lines, Line)) {
    if (Skip > 0) {
      --Skip;
      continue;
    }
    std::istringstream Fields(Line);
    TListedImage I;
    int Page = 0, Number = 0;
    std::string Interpolate, Object, Generation;
    if (Fields >> Page >> Number >> I.Type >> I.Width >> I.Height >> I.Colour >> I.Components >>
        I.Bits >> I.Encoding >> Interpolate >> Object >> Generation >> I.PpiX >> I.PpiY)
      Images.push_back(I);
  }
  return Images;
}

// The page's size in points as pdfinfo gives it.
inline bool PageSize(const std::filesystem::path& Pdf, double& Width, double& Height) {
  const std::string Info = RunTool("pdfinfo " + Quoted(Pdf)).Output;
  const size_t At = Info.find("Page size:");
  return At != std::string::npos &&
         std::sscanf(Info.c_str() + At, "Page size: %lf x %lf", &Width, &Height) == 2;
}

// The files pdfimages extracts with Options ("-j", "-all", "-png"), in order.
inline std::vector<std::filesystem::path> Extracted(const std::filesystem::path& Pdf,
                                                    const std::string& Options,
                                                    const std::filesystem::path& Prefix) {
  RunTool("pdfimages " + Options + " " + Quoted(Pdf) + " " + Quoted(Prefix));
  std::vector<std::filesystem::path> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(Prefix.parent_path()))
    if (Entry.path().filename().string().starts_with(Prefix.filename().string() + "-"))
      Files.push_back(Entry.path());
  std::sort(Files.begin(), Files.end());
  return Files;
}

} // namespace vellora::pdftest
