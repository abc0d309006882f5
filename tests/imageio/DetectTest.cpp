/*
 * Checks how TImageIO tells an image's format from its bytes, first on streams and then on files.
 * StartImageIO has to run before any detection, so both fixtures call it in SetUp. The stream
 * tests build small signatures with the byte helpers and expect the right code, or ftNone, and
 * also a stream left at the position where it was. Endless streams show that detection stops by
 * itself whatever size is claimed. The file tests write such bytes under different names to see
 * how the extension and the check flag change the answer.
 */
#include "imageio/ImageIO.h"
#include "imageio/Startup.h"
#include "tests/imageio/ImageTestSupport.h"

#include <climits>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vellora {
namespace {

// Values must lie in 0 to 255, as each becomes one byte. PadTo only lengthens: 4 values padded to
// 129 get 125 zeros, while data already that long stays as it is.
std::vector<uint8_t> Bytes(std::initializer_list<int> Values, size_t PadTo = 0) {
  std::vector<uint8_t> Out(Values.begin(), Values.end());
  if (Out.size() < PadTo) Out.resize(PadTo, 0);
  return Out;
}

// As with Bytes, PadTo is the total length: "BM" padded to 15 is two letters and 13 zeros. The
// string's terminating zero is not counted.
std::vector<uint8_t> Text(const std::string& Value, size_t PadTo = 0) {
  std::vector<uint8_t> Out(Value.begin(), Value.end());
  if (Out.size() < PadTo) Out.resize(PadTo, 0);
  return Out;
}

// Directory of one icon or cursor entry whose image follows the directory.
std::vector<uint8_t> IconFile(int Type) {
  // The directory takes 6 bytes and its one entry 16, so the image starts at 22. With its 40 bytes
  // it ends at 62, inside the 64 bytes of the file.
  return Bytes({0, 0, Type, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0}, 64);
}

std::vector<uint8_t> TgaHeader(int ImageType, int Depth) {
  // The 18 bytes of a TGA header for an image of 4 by 3 pixels, padded so that some data follows.
  // TGA has no signature at the start, so detection has to judge by such fields.
  return Bytes({0, 0, ImageType, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 3, 0, Depth, 0}, 40);
}

// Detection knows the formats whose rows start-up registered.
class DetectStreamFormat : public ::testing::Test {
protected:
  void SetUp() override { StartImageIO(); }
};

TEST_F(DetectStreamFormat, RecognisesEachSignatureInOrder) {
  // Many rows come in pairs on either side of a limit, such as GIF with 13 and 14 bytes. In the
  // overlapping icon the image starts at 6, though its directory runs to 22; 200 entries would
  // need 6 + 200 * 16 = 3206 bytes of a file of 64.
  struct {
    const char* Name;
    std::vector<uint8_t> Data;
    int32_t Expected;
  } Cases[] = {
      {"BMP of 10 bytes is too short", Text("BM", 10), ftNone},
      {"BMP of 15 bytes", Text("BM", 15), ftBmp},
      {"stream header JFIF", Text("JFIF", 13), ftJpeg},
      {"GIF", Text("GIF89a", 14), ftGif},
      {"GIF too short", Text("GIF89a", 13), ftNone},
      {"stream header PCX2", Text("PCX2", 13), ftPcx},
      {"PCX by version bytes", Bytes({10, 5, 1, 8}, 129), ftPcx},
      {"PCX with a version above 5", Bytes({10, 6, 1, 8}, 129), ftNone},
      {"stream header TIFF", Text("TIFF", 13), ftTiff},
      {"little-endian TIFF", Bytes({'I', 'I', 42, 0, 8, 0, 0, 0, 0}), ftTiff},
      {"big-endian TIFF too short", Bytes({'M', 'M', 0, 42, 0, 0, 0, 8}), ftNone},
      {"PNG", Bytes({137, 'P', 'N', 'G', 13, 10, 26, 10, 0}), ftPng},
      {"icon", IconFile(1), ftIco},
      {"cursor", IconFile(2), ftCur},
      {"icon whose image overlaps its directory",
       Bytes({0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 6, 0, 0, 0}, 64), ftNone},
      {"icon with a directory past the end", Bytes({0, 0, 1, 0, 200, 0}, 64), ftNone},
      {"TGA true colour", TgaHeader(2, 24), ftTga},
      {"TGA run-length grey", TgaHeader(11, 8), ftTga},
      {"TGA of an unknown depth", TgaHeader(2, 12), ftNone},
      {"PNM binary pixmap", Text("P6\n# comment\n3 2\n255\n", 40), ftPnm},
      {"PNM bitmap stops after the height", Text("P4 8 1\n\xff"), ftPnm},
      {"PNM of zero width", Text("P5 0 2 255\n", 20), ftNone},
      {"PNM magic out of range", Text("P7 3 2 255\n", 20), ftNone},
      {"JPEG start a few bytes in", Bytes({1, 2, 3, 0xFF, 0xD8, 0xFF, 0xE0}), ftJpeg},
      {"JPEG start beyond 100 positions",
       [] {
         // 100 zeros put the marker at offset 100, just out of reach, whereas the row with three
         // bytes before it is still found.
         auto Data = Bytes({}, 100);
         Data.insert(Data.end(), {0xFF, 0xD8, 0xFF});
         return Data;
       }(),
       ftNone},
      {"JP2 signature box", Bytes({0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10}), ftJp2},
      {"JPEG 2000 code stream", Bytes({0xFF, 0x4F, 0xFF, 0x51, 0, 0x29}), ftJ2k},
      {"empty", {}, ftNone},
      {"plain text", Text("hello, world\n"), ftNone},
  };
  TImageIO IO;
  for (auto& Case : Cases) {
    TMemoryStream Stream(Case.Data);
    EXPECT_EQ(IO.DetectStreamFormat(Stream), Case.Expected) << Case.Name;
    // The position must be back at 0 whether or not a format was found, so that a reader can start
    // at the beginning.
    EXPECT_EQ(Stream.Position(), 0) << Case.Name;
  }
}

TEST_F(DetectStreamFormat, TestsFromTheStreamPositionAndPutsItBack) {
  // Four other bytes stand before the signature. From position 4 there are 36 bytes left, enough
  // for a bitmap; a test from position 0 would see only "xxxx".
  std::vector<uint8_t> Data = Text("xxxxBM", 40);
  TMemoryStream Stream(Data);
  ASSERT_TRUE(Stream.Seek(4));
  TImageIO IO;
  EXPECT_EQ(IO.DetectStreamFormat(Stream), ftBmp);
  EXPECT_EQ(Stream.Position(), 4);
}

// A stream that never ends: Prefix, then Filler for ever, with whatever size it claims.
class TEndlessStream : public TStream {
public:
  TEndlessStream(std::string Prefix, char Filler, int64_t ClaimedSize)
      : FPrefix(std::move(Prefix)), FFiller(Filler), FClaimedSize(ClaimedSize) {}
  // Always fills the whole buffer, so a caller that waits for a short read never stops. With the
  // prefix "P5", positions 0 and 1 give those letters and all later ones the filler.
  size_t Read(void* Buffer, size_t Count) override {
    auto* Out = static_cast<char*>(Buffer);
    for (size_t I = 0; I < Count; ++I, ++FPosition)
      Out[I] = FPosition < int64_t(FPrefix.size()) ? FPrefix[size_t(FPosition)] : FFiller;
    return Count;
  }
  size_t Write(const void*, size_t) override { return 0; }
  // A negative position is refused and changes nothing. Any other is accepted, even beyond the
  // claimed size.
  bool Seek(int64_t Position) override { return Position >= 0 && (FPosition = Position, true); }
  int64_t Position() const override { return FPosition; }
  int64_t Size() const override { return FClaimedSize; }
  // Empty, as there is no finite block of memory to show; the bytes come only through Read.
  std::span<const uint8_t> Contents() override { return {}; }

private:
  std::string FPrefix;
  char FFiller;
  int64_t FClaimedSize;
  int64_t FPosition = 0;
};

// Each signature test reads a bounded number of bytes: detection ends.
TEST_F(DetectStreamFormat, EndlessStreamsAreNoFormat) {
  struct {
    const char* Prefix;
    char Filler;
  } Cases[] = {
      {"", '\0'},     // a character device of zeros
      {"P5", ' '},    // blanks before the width
      {"P5\n#", 'x'}, // a comment line that never ends
      {"P5 1", '1'},  // a width of endless digits
  };
  TImageIO IO;
  for (const auto& Case : Cases) {
    // Neither size is true: 0 claims less than Read delivers, and INT64_MAX sets no useful limit.
    // A loop without its own bound would hang here instead of failing a check.
    for (int64_t Claimed : {int64_t(0), INT64_MAX}) {
      TEndlessStream Stream(Case.Prefix, Case.Filler, Claimed);
      EXPECT_EQ(IO.DetectStreamFormat(Stream), ftNone) << Case.Prefix << " size " << Claimed;
      EXPECT_EQ(Stream.Position(), 0);
    }
  }
}

class DetectFileFormatTest : public ::testing::Test {
protected:
  void SetUp() override {
    StartImageIO();
    Folder =
        std::filesystem::temp_directory_path() / ("vellora-detect-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Folder);
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }
  // Returns the full path, so the call can stand as an argument. A name used twice, as
  // png-named.bmp is below, ends up with the later data.
  std::string Write(const char* Name, const std::vector<uint8_t>& Data) {
    std::string Path = (Folder / Name).string();
    imagetest::SaveBytes(Path, Data);
    return Path;
  }

  std::filesystem::path Folder;
};

TEST_F(DetectFileFormatTest, CheckFlagRejectsAContentTheExtensionContradicts) {
  auto Png = Bytes({137, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13});
  // The same PNG bytes appear under several names. With the check, .bmp and an unknown extension
  // give ftNone and .PNG in capitals still matches; without it the content alone decides.
  struct {
    const char* Name;
    std::vector<uint8_t> Data;
    bool Check;
    int32_t Expected;
  } Cases[] = {
      {"png-named.bmp", Png, true, ftNone},
      {"png-named.bmp", Png, false, ftPng},
      {"real.png", Png, true, ftPng},
      {"unknown.xyz", Png, true, ftNone},
      // An icon takes the code of the table entry its extension names.
      {"icon.cur", IconFile(1), true, ftCur},
      {"upper.PNG", Png, true, ftPng},
  };
  TImageIO IO;
  for (auto& Case : Cases)
    EXPECT_EQ(IO.DetectFileFormat(Write(Case.Name, Case.Data), Case.Check), Case.Expected)
        << Case.Name << " check " << Case.Check;
  // A file that does not exist gives ftNone as well, so callers cannot tell it from an unknown
  // format by the code.
  EXPECT_EQ(IO.DetectFileFormat((Folder / "missing.png").string(), true), ftNone);
  EXPECT_EQ(IO.DetectFileFormat("/dev/zero", false), ftNone) << "not a regular file";
}

} // namespace
} // namespace vellora
