/*
 * Pins down how a raster buffer behaves with its rows in memory, in a temporary file or in a
 * platform bitmap, and how its alpha channel and the separate alpha mask follow. Most tests
 * allocate a small bitmap, write a computed byte pattern row by row, run one operation and compare
 * the rows with the same formula, so no expected images are stored. Setting the memory threshold
 * to 1 before allocation sends the same steps through a file. A few tests change process-wide
 * state, namely the temp folder, the address-space limit or an open descriptor, and must put it
 * back before anything else relies on it.
 */
#include "raster/RasterBitmap.h"

#include "tests/raster/FileFault.h"

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vellora {
namespace {

// The cast wraps at 256 and both factors are odd, so neighbouring bytes and rows differ and a row
// repeats only after 256 bytes. Row 1, byte 2 gives 31 + 14 + 1 = 46.
uint8_t PatternByte(int Row, int Byte) {
  return uint8_t(Row * 31 + Byte * 7 + 1);
}

// Writes whole rows, padding included. In a file-backed bitmap, asking for the next row writes the
// previous one back, so after the loop the last row is still pending until another row is fetched
// or ReleaseFileRows is called.
void FillPattern(TRasterBitmap& Bitmap) {
  for (int Y = 0; Y < Bitmap.Height(); ++Y) {
    uint8_t* Row = Bitmap.Scanline(Y);
    for (int I = 0; I < Bitmap.RowLen(); ++I) Row[I] = PatternByte(Y, I);
  }
}

// Compares the pixel bytes (not the row padding) with the pattern.
void ExpectPattern(TRasterBitmap& Bitmap, int Rows, int Bytes) {
  // Bytes must not exceed the row length. A failed ASSERT leaves only this helper, so the calling
  // test carries on.
  for (int Y = 0; Y < Rows; ++Y) {
    const uint8_t* Row = Bitmap.Scanline(Y);
    for (int I = 0; I < Bytes; ++I)
      ASSERT_EQ(Row[I], PatternByte(Y, I)) << "row " << Y << " byte " << I;
  }
}

// A buffer forced into a temporary file whatever its size.
void AllocateInFile(TRasterBitmap& Bitmap, int Width, int Height, TPixelFormat Format) {
  // A store larger than the threshold goes to a file, and padding makes the smallest store 4
  // bytes, so 1 catches any bitmap that has pixels. The threshold must be set before Allocate and
  // stays in force for later allocations of the same bitmap.
  Bitmap.SetMemoryThreshold(1);
  Bitmap.Allocate(Width, Height, Format);
  ASSERT_EQ(Bitmap.Location(), slTempFile);
}

// The pixel bits are rounded up to whole 32-bit words: 33 one-bit pixels need two words, so 8
// bytes, and 3 pixels of 24 bits need 72 bits, so three words or 12 bytes.
TEST(RasterBitmap, RowLenIsAlignedToFourBytes) {
  struct {
    int Width;
    TPixelFormat Format;
    int64_t RowLen;
  } Cases[] = {{1, pf1bw, 4},   {32, pf1bw, 4},    {33, pf1bw, 8}, {3, pf24bgr, 12},
               {5, pf8gray, 8}, {3, pf16gray, 8},  {3, pf32f, 12}, {0, pf24bgr, 0},
               {7, pf8idx, 8},  {9, pfNoFormat, 0}};
  for (auto& Case : Cases) {
    // The free function and the allocated bitmap must agree, because callers size their own blocks
    // by the same row length.
    EXPECT_EQ(RowLenFor(Case.Width, Case.Format), Case.RowLen)
        << Case.Width << " " << int(Case.Format);
    TRasterBitmap Bitmap;
    Bitmap.Allocate(Case.Width, 2, Case.Format);
    EXPECT_EQ(Bitmap.RowLen(), Case.RowLen);
  }
}

// The bitmap first gets real pixels and an alpha channel, so anything left over from the earlier
// allocation would show. The requested size and format are kept as given, even -5, which means
// that a nonzero Width does not prove there are rows; HasPixels does.
TEST(RasterBitmap, DegenerateSizesMakeNoStore) {
  struct {
    int Width, Height;
    TPixelFormat Format;
  } Cases[] = {
      {0, 10, pf24bgr}, {10, 0, pf1bw}, {-5, 3, pf8gray}, {4, -1, pf8gray}, {4, 4, pfNoFormat}};
  for (auto& Case : Cases) {
    TRasterBitmap Bitmap;
    Bitmap.Allocate(7, 7, pf24bgr);
    Bitmap.AlphaChannel();
    Bitmap.Allocate(Case.Width, Case.Height, Case.Format);
    EXPECT_FALSE(Bitmap.HasPixels());
    EXPECT_FALSE(Bitmap.HasAlphaChannel());
    EXPECT_EQ(Bitmap.Width(), Case.Width);
    EXPECT_EQ(Bitmap.Height(), Case.Height);
    EXPECT_EQ(Bitmap.PixelFormat(), Case.Format);
    // Without a store, readers get a null row or a default pixel, and Fill has to return without
    // touching memory or marking the bitmap as white.
    EXPECT_EQ(Bitmap.Scanline(0), nullptr);
    EXPECT_EQ(Bitmap.GetPixelRGB(0, 0), TBgr{});
    Bitmap.Fill(255);
    EXPECT_FALSE(Bitmap.AlphaFull());
  }
}

// 32-bit store sizes would wrap for these; they must be refused before anything is allocated.
TEST(RasterBitmap, RefusesStoresBeyondTheCeiling) {
  // The first case needs 300000 x 100000 = 30,000,000,000 bytes. In the second the row alone is
  // 2147483647 x 4 = 8,589,934,588 bytes, which would become -4 in a signed 32-bit integer.
  struct {
    int Width, Height;
    TPixelFormat Format;
  } Cases[] = {{100000, 100000, pf24bgr}, {INT32_MAX, 1, pf32f}, {INT32_MAX, INT32_MAX, pf1bw}};
  for (auto& Case : Cases) {
    TRasterBitmap Bitmap;
    Bitmap.Allocate(4, 4, pf8gray);
    EXPECT_THROW(Bitmap.Allocate(Case.Width, Case.Height, Case.Format), ERasterError);
    EXPECT_FALSE(Bitmap.HasPixels());
    EXPECT_EQ(Bitmap.Width(), 0);
    EXPECT_EQ(Bitmap.PixelFormat(), pfNoFormat);
    EXPECT_EQ(Bitmap.StoreSize(), 0);
  }
}

// A size without rows behind it would send the next reader to a null row.
TEST(RasterBitmap, FailedAllocateLeavesTheBufferEmptyWhereItWas) {
  // The platform case fails because of its format, since 4 x 3 is tiny; the other two fail because
  // of their size. Both routes must end in the same empty state.
  struct {
    TStoreLocation Location;
    int Width, Height;
    TPixelFormat Format;
  } Cases[] = {{slPlatformBitmap, 4, 3, pf32f},
               {slInMemory, 100000, 100000, pf24bgr},
               {slTempFile, INT32_MAX, 1, pf32f}};
  for (auto& Case : Cases) {
    SCOPED_TRACE(int(Case.Location));
    TRasterBitmap Bitmap;
    Bitmap.Allocate(7, 7, pf8idx);
    Bitmap.AlphaChannel();
    // The location is set after the first allocation, so live pixels are moved there before the
    // failing call. The failure clears size, format, palette and alpha but keeps the location, and
    // the bitmap can be allocated again.
    Bitmap.SetLocation(Case.Location);
    EXPECT_THROW(Bitmap.Allocate(Case.Width, Case.Height, Case.Format), ERasterError);
    EXPECT_EQ(Bitmap.Width(), 0);
    EXPECT_EQ(Bitmap.Height(), 0);
    EXPECT_EQ(Bitmap.PixelFormat(), pfNoFormat);
    EXPECT_EQ(Bitmap.RowLen(), 0);
    EXPECT_EQ(Bitmap.PaletteUsed(), 0);
    EXPECT_FALSE(Bitmap.HasPixels());
    EXPECT_FALSE(Bitmap.HasAlphaChannel());
    EXPECT_EQ(Bitmap.Location(), Case.Location);
    Bitmap.Allocate(5, 2, pf8gray);
    EXPECT_TRUE(Bitmap.HasPixels());
  }
}

// Lowers the address-space limit to what the process uses plus Headroom bytes.
class TAddressSpaceLimit {
public:
  // The first number in statm is the process's total virtual size in pages, hence the
  // multiplication by the page size. Only the soft limit is lowered; the hard limit stays, so the
  // destructor can raise the soft one again without privileges.
  explicit TAddressSpaceLimit(int64_t Headroom) {
    getrlimit(RLIMIT_AS, &FSaved);
    long Pages = 0;
    std::ifstream("/proc/self/statm") >> Pages;
    rlimit Limit = FSaved;
    Limit.rlim_cur = rlim_t(Pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(Headroom);
    setrlimit(RLIMIT_AS, &Limit);
  }
  ~TAddressSpaceLimit() { setrlimit(RLIMIT_AS, &FSaved); }

private:
  rlimit FSaved;
};

TEST(RasterBitmap, HeapRefusalLeavesTheBufferEmpty) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
#endif
  TRasterBitmap Bitmap;
  // Without this threshold the large request could be moved to a temporary file and would never
  // reach the heap.
  Bitmap.SetMemoryThreshold(INT64_MAX);
  Bitmap.Allocate(7, 7, pf24bgr);
  {
    // The request is 32768 x 32768 = 1 GiB against 256 MiB of headroom. It passes the size
    // ceiling, so the error is bad_alloc and not ERasterError. The block ends before the checks
    // because the limit holds for the whole process.
    TAddressSpaceLimit Limit(int64_t(256) << 20);
    EXPECT_THROW(Bitmap.Allocate(32768, 32768, pf8gray), std::bad_alloc);
  }
  EXPECT_EQ(Bitmap.Width(), 0);
  EXPECT_EQ(Bitmap.Height(), 0);
  EXPECT_EQ(Bitmap.PixelFormat(), pfNoFormat);
  EXPECT_FALSE(Bitmap.HasPixels());
  EXPECT_EQ(Bitmap.Location(), slInMemory);
}

// Row 0 has the highest address. Five gray pixels pad to 8 bytes, so row 0 starts 16 bytes after
// row 2, and code that walks the block by pointer must step backwards to go down the image.
TEST(RasterBitmap, MemoryRowsAreStoredBottomUp) {
  TRasterBitmap Bitmap;
  Bitmap.Allocate(5, 3, pf8gray);
  ASSERT_EQ(Bitmap.Location(), slInMemory);
  EXPECT_EQ(Bitmap.Scanline(0) - Bitmap.Scanline(2), 2 * Bitmap.RowLen());
  EXPECT_EQ(Bitmap.Scanline(1) - Bitmap.Scanline(2), Bitmap.RowLen());
}

// The name is copied out because it is needed after the bitmap, and with it the file, is gone.
TEST(RasterBitmap, FileRowsAreWrittenBackAndTheFileDeleted) {
  std::string Name;
  {
    TRasterBitmap Bitmap;
    AllocateInFile(Bitmap, 10, 8, pf24bgr);
    Name = Bitmap.FileBuffer().FileName();
    ASSERT_TRUE(std::filesystem::exists(Name));
    // The file has its full size straight after Allocate: 30 bytes pad to 32, times 8 rows is 256.
    EXPECT_EQ(std::filesystem::file_size(Name), uint64_t(Bitmap.StoreSize()));
    std::memset(Bitmap.Scanline(5), 0xAB, 30);
    // Fetching row 6 pushes the changed row 5 out to the file, so the next line has to get its
    // bytes back from there.
    Bitmap.Scanline(6)[0] = 1;
    EXPECT_EQ(Bitmap.Scanline(5)[29], 0xAB);
    Bitmap.ReleaseFileRows();

    std::ifstream File(Name, std::ios::binary);
    // Row 5 starts at 5 x 32 = 160. The bottom-up order used in memory would put it at 2 x 32 =
    // 64.
    File.seekg(5 * Bitmap.RowLen());
    char Byte = 0;
    File.read(&Byte, 1);
    EXPECT_EQ(uint8_t(Byte), 0xAB) << "rows are top-down in the file";
  }
  EXPECT_FALSE(std::filesystem::exists(Name));
}

TEST(RasterBitmap, WriteOnlyRowsDoNotReadTheFile) {
  TRasterBitmap Bitmap;
  AllocateInFile(Bitmap, 4, 2, pf8gray);
  std::memset(Bitmap.Scanline(0), 7, 4);
  {
    // Under amWrite the old content of a row cannot be counted on, so the whole row is written.
    // Row 0 is still pending here and must reach the file when row 1 is fetched. The checks come
    // after the scope ends because they need to read.
    TAccessScope WriteOnly(Bitmap, amWrite);
    std::memset(Bitmap.Scanline(1), 9, 4);
  }
  EXPECT_EQ(Bitmap.Scanline(0)[3], 7);
  EXPECT_EQ(Bitmap.Scanline(1)[3], 9);
}

// A full disk must not turn rows into zeros unnoticed.
TEST(RasterBitmap, FileRowFailuresThrowAndTheBufferStaysUsable) {
  // Rows are 8 bytes long, so rows 0, 1 and 2 lie at offsets 0, 8 and 16. The space that ends each
  // message keeps offset 8 from matching a longer number such as 80.
  struct {
    const char* Name;
    const char* Device;
    int Flags;
    std::function<void(TRasterBitmap&)> Action;
    const char* Message;
  } Cases[] = {
      {"write-back by the next row", "/dev/full", O_RDWR,
       [](TRasterBitmap& B) {
         B.Scanline(0)[0] = 1;
         B.Scanline(1);
       },
       "Cannot write the row at offset 0 "},
      {"write-back by release", "/dev/full", O_RDWR,
       [](TRasterBitmap& B) {
         B.Scanline(2)[0] = 1;
         B.ReleaseFileRows();
       },
       "Cannot write the row at offset 16 "},
      {"read of a row", "/dev/null", O_WRONLY, [](TRasterBitmap& B) { B.Scanline(1); },
       "Cannot read the row at offset 8 "},
  };
  for (auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TRasterBitmap Bitmap;
    AllocateInFile(Bitmap, 6, 3, pf8gray);
    FillPattern(Bitmap);
    // Building the fault first releases the pending last row, so the real file holds the complete
    // pattern before the descriptor is redirected. Being declared after Bitmap, it is also
    // destroyed first and restores the descriptor while the file is still open.
    TFileFault Fault(Bitmap, Case.Device, Case.Flags);
    try {
      Case.Action(Bitmap);
      ADD_FAILURE() << "no error";
    } catch (const ERasterError& Error) {
      EXPECT_NE(std::string(Error.what()).find(Case.Message), std::string::npos) << Error.what();
      EXPECT_NE(std::string(Error.what()).find(Bitmap.FileBuffer().FileName()), std::string::npos);
    }
    // The real file must be back before rows are read. The row whose write failed has to be
    // discarded: /dev/full reads as zeros, so keeping that row and writing it later would destroy
    // good data. Row 2 must start with 63 again, not with the 1 set by the action.
    Fault.Repair();
    ExpectPattern(Bitmap, 3, 6);
    Bitmap.Scanline(1)[0] = 99;
    // Asking for row 0 forces the new change in row 1 out to the file, which proves that writing
    // works again after the error.
    EXPECT_EQ(Bitmap.Scanline(0)[0], PatternByte(0, 0));
    EXPECT_EQ(Bitmap.Scanline(1)[0], 99);
  }
}

// The store is 64 bytes. With a threshold of 65 it goes to memory and with 63 to a file, whatever
// was asked; only at exactly 64 does the requested location count.
TEST(RasterBitmap, ThresholdDecidesLocationButEqualKeepsTheRequest) {
  constexpr int64_t Size = 16 * 4; // 16 x 4 pf8gray
  struct {
    TStoreLocation Asked;
    int64_t Threshold;
    TStoreLocation Expected;
  } Cases[] = {{slTempFile, Size + 1, slInMemory}, {slTempFile, Size, slTempFile},
               {slTempFile, Size - 1, slTempFile}, {slInMemory, Size + 1, slInMemory},
               {slInMemory, Size, slInMemory},     {slInMemory, Size - 1, slTempFile}};
  for (auto& Case : Cases) {
    TRasterBitmap Bitmap;
    Bitmap.SetLocation(Case.Asked);
    Bitmap.SetMemoryThreshold(Case.Threshold);
    Bitmap.Allocate(16, 4, pf8gray);
    EXPECT_EQ(Bitmap.Location(), Case.Expected) << int(Case.Asked) << " " << Case.Threshold;
    EXPECT_TRUE(Bitmap.HasPixels());
  }
}

TEST(RasterBitmap, UnusableTempFolderFallsBackToMemory) {
  // Folders cannot be created under /proc, even by root, so this fails on any account.
  RasterTempFolder() = "/proc/vellora-no-such-folder";
  TRasterBitmap Bitmap;
  Bitmap.SetMemoryThreshold(1);
  Bitmap.Allocate(4, 4, pf8gray);
  // The folder setting is shared by the whole process, so it is cleared before the checks and
  // cannot leak into later tests.
  RasterTempFolder().clear();
  EXPECT_EQ(Bitmap.Location(), slInMemory);
  EXPECT_TRUE(Bitmap.HasPixels());
}

TEST(RasterBitmap, TempFolderIsCreatedWithItsParents) {
  // The process id keeps test runs that happen side by side out of each other's folders.
  auto Folder = std::filesystem::temp_directory_path() /
                ("vellora-raster-" + std::to_string(getpid())) / "a" / "b";
  RasterTempFolder() = Folder.string();
  {
    TRasterBitmap Bitmap;
    AllocateInFile(Bitmap, 4, 4, pf8gray);
    EXPECT_EQ(std::filesystem::path(Bitmap.FileBuffer().FileName()).parent_path(), Folder);
  }
  RasterTempFolder().clear();
  // Two steps up from b is the folder with the process id, so the whole created tree goes. The
  // bitmap's scope has ended by then and its file is already deleted.
  std::filesystem::remove_all(Folder.parent_path().parent_path());
}

TEST(RasterBitmap, AssignCopiesPixelsPaletteAndSettings) {
  TRasterBitmap Source;
  Source.Allocate(6, 5, pf8idx);
  FillPattern(Source);
  for (int I = 0; I < 256; ++I) Source.Palette()[I] = TBgr{uint8_t(I), uint8_t(255 - I), 9};
  Source.SetMonoConversion(mcOrderedDither);
  // The target's own threshold decides where the copy lives; the source stays in memory both
  // times.
  for (bool TargetInFile : {false, true}) {
    TRasterBitmap Target;
    if (TargetInFile) Target.SetMemoryThreshold(1);
    Target.Assign(Source);
    EXPECT_EQ(Target.Location(), TargetInFile ? slTempFile : slInMemory);
    EXPECT_EQ(Target.PaletteUsed(), 256);
    EXPECT_EQ(Target.Palette()[200], Source.Palette()[200]);
    EXPECT_EQ(Target.MonoConversion(), mcOrderedDither);
    // Assign must leave both bitmaps readable and writable, or later row access on either would
    // lose data.
    EXPECT_EQ(Target.AccessMode(), amRead | amWrite);
    EXPECT_EQ(Source.AccessMode(), amRead | amWrite);
    ExpectPattern(Target, 5, 6);
  }
}

TEST(RasterBitmap, AssignBetweenTempFilesCopiesTheFile) {
  TRasterBitmap Source, Target;
  AllocateInFile(Source, 300, 40, pf24bgr);
  // Row 39 of the source is still pending when Assign starts. Copying the file without writing
  // that row first would leave the target's last row wrong.
  FillPattern(Source);
  Target.SetMemoryThreshold(1);
  Target.Assign(Source);
  ASSERT_EQ(Target.Location(), slTempFile);
  // Each bitmap deletes its file when it is destroyed, so a shared file would vanish under the
  // other one.
  EXPECT_NE(Target.FileBuffer().FileName(), Source.FileBuffer().FileName());
  ExpectPattern(Target, 40, 900);
  ExpectPattern(Source, 40, 900);
}

TEST(RasterBitmap, AssignCopiesAlphaUnlessTheTargetIsAnAlphaChannel) {
  TRasterBitmap Source;
  Source.Allocate(3, 2, pf24bgr);
  // The first call to AlphaChannel creates the channel; later calls return the same one, which is
  // how the 17 can be read back.
  Source.AlphaChannel().Scanline(1)[2] = 17;

  TRasterBitmap Plain;
  Plain.Assign(Source);
  ASSERT_TRUE(Plain.HasAlphaChannel());
  EXPECT_EQ(Plain.AlphaChannel().Scanline(1)[2], 17);
  EXPECT_TRUE(Plain.AlphaChannel().IsAlpha());
  // The source here belongs to the target. Its pixels have to be read before the old alpha channel
  // is dropped.
  Plain.Assign(Plain.AlphaChannel());
  EXPECT_EQ(Plain.PixelFormat(), pf8gray);
  EXPECT_EQ(Plain.Scanline(1)[2], 17);

  TRasterBitmap Owner;
  Owner.Allocate(3, 2, pf24bgr);
  TRasterBitmap& Alpha = Owner.AlphaChannel();
  // An alpha channel takes over pixels and format but never gets a channel of its own, so nesting
  // stops at one level.
  Alpha.Assign(Source);
  EXPECT_FALSE(Alpha.HasAlphaChannel());
  EXPECT_EQ(Alpha.PixelFormat(), pf24bgr);
}

TEST(RasterBitmap, FillWritesEveryPixelAndTellsWhite) {
  // Values are truncated, not rounded: 0.9 gives a black bit, 254.9 gives 254, and 0.5 x 255 =
  // 127.5 reads as 127. Sixteen-bit gray shows its high byte, and for pf24bgr the highest of the
  // three bytes lands in the first member of TBgr.
  struct {
    TPixelFormat Format;
    double Value;
    TBgr Pixel;
    bool Full;
  } Cases[] = {
      {pf1bw, 1, {255, 255, 255}, true},
      {pf1bw, 0, {0, 0, 0}, false},
      {pf1bw, 0.9, {0, 0, 0}, false},
      {pf8gray, 255, {255, 255, 255}, true},
      {pf8gray, 254.9, {254, 254, 254}, false},
      {pf16gray, 65535, {255, 255, 255}, true},
      {pf16gray, 0x1234, {0x12, 0x12, 0x12}, false},
      {pf24bgr, 0xFFFFFF, {255, 255, 255}, true},
      {pf24bgr, 0x0000FF, {0, 0, 255}, false},
      {pf24bgr, 0x102030, {0x10, 0x20, 0x30}, false},
      {pf32f, 1.0, {255, 255, 255}, true},
      {pf32f, 0.5, {127, 127, 127}, false},
  };
  for (auto& Case : Cases) {
    for (bool InFile : {false, true}) {
      TRasterBitmap Bitmap;
      if (InFile) Bitmap.SetMemoryThreshold(1);
      Bitmap.Allocate(11, 3, Case.Format);
      Bitmap.Fill(Case.Value);
      for (int X : {0, 5, 10})
        for (int Y : {0, 2})
          EXPECT_EQ(Bitmap.GetPixelRGB(X, Y), Case.Pixel) << int(Case.Format) << " " << Case.Value;
      EXPECT_EQ(Bitmap.AlphaFull(), Case.Full) << int(Case.Format) << " " << Case.Value;
    }
  }
}

TEST(RasterBitmap, FillRectCoversTheInclusiveRectangleOnly) {
  TRasterBitmap Bitmap;
  Bitmap.Allocate(20, 4, pf1bw);
  Bitmap.Fill(0);
  // Both corners belong to the rectangle. Columns 3 to 12 end inside bytes 0 and 1, so the bits
  // around them must be preserved.
  Bitmap.FillRect(3, 1, 12, 2, 1);
  // This rectangle is clipped to columns 0 to 19 of row 3 and must not write past the last row.
  Bitmap.FillRect(-5, 3, 100, 10, 1);
  for (int Y = 0; Y < 4; ++Y)
    for (int X = 0; X < 20; ++X) {
      bool White = Y == 3 || (Y >= 1 && Y <= 2 && X >= 3 && X <= 12);
      EXPECT_EQ(Bitmap.GetPixelRGB(X, Y).G, White ? 255 : 0) << X << "," << Y;
    }
  EXPECT_FALSE(Bitmap.AlphaFull());
}

TEST(RasterBitmap, GetPixelRgbPerFormat) {
  // Pixel 1 is read so that a wrong step per pixel shows. The leftmost bit pixel is the top bit,
  // so pixel 1 is 0x40. The bytes 0x34, 0x12 form the word 0x1234, which reads as 0x12.
  struct {
    TPixelFormat Format;
    std::vector<uint8_t> Bytes;
    TBgr Expected;
  } Cases[] = {
      {pf1bw, {0x40}, {255, 255, 255}},         {pf1bw, {0xBF}, {0, 0, 0}},
      {pf8gray, {0, 77}, {77, 77, 77}},         {pf16gray, {0, 0, 0x34, 0x12}, {0x12, 0x12, 0x12}},
      {pf24bgr, {0, 0, 0, 1, 2, 3}, {1, 2, 3}}, {pf8idx, {0, 4}, {4, 251, 9}}};
  for (auto& Case : Cases) {
    TRasterBitmap Bitmap;
    Bitmap.Allocate(2, 1, Case.Format);
    for (int I = 0; I < 256; ++I) Bitmap.Palette()[I] = TBgr{uint8_t(I), uint8_t(255 - I), 9};
    std::memcpy(Bitmap.Scanline(0), Case.Bytes.data(), Case.Bytes.size());
    EXPECT_EQ(Bitmap.GetPixelRGB(1, 0), Case.Expected) << int(Case.Format);
  }
  TRasterBitmap Float;
  Float.Allocate(3, 1, pf32f);
  // Floats outside 0 to 1 are clamped: 7 becomes 255 and -1 becomes 0 instead of wrapping.
  float Values[] = {0.5f, 7.0f, -1.0f};
  std::memcpy(Float.Scanline(0), Values, sizeof Values);
  EXPECT_EQ(Float.GetPixelRGB(0, 0), (TBgr{127, 127, 127}));
  EXPECT_EQ(Float.GetPixelRGB(1, 0), (TBgr{255, 255, 255}));
  EXPECT_EQ(Float.GetPixelRGB(2, 0), (TBgr{0, 0, 0}));
}

// One colour member is enough because a pf1bw pixel reads as either 0 or 255 in all three.
bool Bit(TRasterBitmap& Bitmap, int X, int Y) {
  return Bitmap.GetPixelRGB(X, Y).G != 0;
}

TEST(RasterBitmap, CopyRectToMovesBitsExactlyAtAnyOffset) {
  struct {
    int SrcX, DstX, Width;
  } Cases[] = {{3, 5, 20}, {0, 0, 64},  {7, 1, 9},  {5, 3, 1},
               {0, 7, 40}, {13, 0, 50}, {9, 9, 30}, {3, -2, 10}};
  for (auto& Case : Cases) {
    TRasterBitmap Source, Dest;
    Source.Allocate(70, 3, pf1bw);
    FillPattern(Source);
    Dest.Allocate(70, 3, pf1bw);
    Dest.Fill(0);
    // Five rows are asked for from row 1 of a three-row source, so only two are copied, to rows 0
    // and 1. The black fill above makes any stray bit visible.
    Source.CopyRectTo(Dest, Case.SrcX, 1, Case.DstX, 0, Case.Width, 5);
    // A negative target column cuts the left edge of the source as well. For {3, -2, 10} the shift
    // is 2, so target column 0 takes source column 5 and 8 pixels are copied.
    int Shift = Case.DstX < 0 ? -Case.DstX : 0;
    for (int Y = 0; Y < 3; ++Y)
      for (int X = 0; X < 70; ++X) {
        int Offset = X - std::max(Case.DstX, 0);
        bool Inside = Y < 2 && Offset >= 0 && Offset < Case.Width - Shift;
        bool Expected = Inside && Bit(Source, Case.SrcX + Shift + Offset, Y + 1);
        ASSERT_EQ(Bit(Dest, X, Y), Expected) << "case " << Case.SrcX << "," << Case.DstX << ","
                                             << Case.Width << " at " << X << "," << Y;
      }
  }
}

TEST(RasterBitmap, CopyRectToExpandsBitsAndCopiesBytes) {
  TRasterBitmap Bits, Colour;
  Bits.Allocate(16, 2, pf1bw);
  FillPattern(Bits);
  Colour.Allocate(16, 2, pf24bgr);
  Colour.Fill(0x808080);
  // Columns 2 to 9 of row 0 land in columns 4 to 11 of row 1. The height of 8 is cut to the single
  // row left in the target.
  Bits.CopyRectTo(Colour, 2, 0, 4, 1, 8, 8);
  for (int X = 0; X < 16; ++X) {
    TBgr Expected = X >= 4 && X < 12 ? Bits.GetPixelRGB(X - 2, 0) : TBgr{128, 128, 128};
    EXPECT_EQ(Colour.GetPixelRGB(X, 1), Expected) << X;
    EXPECT_EQ(Colour.GetPixelRGB(X, 0), (TBgr{128, 128, 128}));
  }

  TRasterBitmap Other;
  Other.Allocate(16, 2, pf8gray);
  Other.Fill(3);
  // The call does not throw for a pair of formats it cannot convert, so a caller gets no sign that
  // nothing was copied.
  Bits.CopyRectTo(Other, 0, 0, 0, 0, 16, 2);
  EXPECT_EQ(Other.GetPixelRGB(5, 1).G, 3) << "unsupported pairs copy nothing";
}

TEST(RasterBitmap, CopyRectToOntoItselfHandlesOverlap) {
  for (bool InFile : {false, true}) {
    TRasterBitmap Bitmap;
    if (InFile) Bitmap.SetMemoryThreshold(1);
    Bitmap.Allocate(8, 6, pf8gray);
    for (int Y = 0; Y < 6; ++Y)
      for (int X = 0; X < 8; ++X) Bitmap.Scanline(Y)[X] = uint8_t(Y * 10 + X);
    // The target lies one row down and one column right. Copying from the top would overwrite row
    // 1 before it had been copied to row 2, so the order of rows matters, and so does the overlap
    // within a row.
    Bitmap.CopyRectTo(Bitmap, 0, 0, 1, 1, 6, 4);
    for (int Y = 1; Y <= 4; ++Y)
      for (int X = 1; X <= 6; ++X) EXPECT_EQ(Bitmap.Scanline(Y)[X], (Y - 1) * 10 + X - 1);
  }
}

TEST(RasterBitmap, SizeChangesKeepOverlapAndResizeAlpha) {
  for (bool InFile : {false, true}) {
    TRasterBitmap Bitmap;
    if (InFile) Bitmap.SetMemoryThreshold(1);
    Bitmap.Allocate(10, 8, pf24bgr);
    FillPattern(Bitmap);
    Bitmap.AlphaChannel().Scanline(2)[3] = 5;
    // The row length shrinks from 32 to 20 bytes, so pixels must be moved row by row; keeping the
    // block as it was would shear the image.
    Bitmap.SetWidth(6);
    Bitmap.SetHeight(5);
    EXPECT_EQ(Bitmap.Location(), InFile ? slTempFile : slInMemory);
    EXPECT_EQ(Bitmap.RowLen(), 20);
    ExpectPattern(Bitmap, 5, 18);
    Bitmap.SetHeight(12);
    // Only the five old rows are compared, since the seven added ones have no defined content.
    ExpectPattern(Bitmap, 5, 18);
    ASSERT_EQ(Bitmap.AlphaChannel().Width(), 6);
    EXPECT_EQ(Bitmap.AlphaChannel().Height(), 12);
    EXPECT_EQ(Bitmap.AlphaChannel().Scanline(2)[3], 5);
    EXPECT_FALSE(Bitmap.AlphaChannel().AlphaFull()) << "grown alpha has undefined pixels";
  }
  TRasterBitmap Empty;
  // With no height or format there is nothing to allocate, so the width is merely recorded.
  Empty.SetWidth(9);
  EXPECT_EQ(Empty.Width(), 9);
  EXPECT_FALSE(Empty.HasPixels());
}

TEST(RasterBitmap, ResizeCanvasAlignsAndFills) {
  TRasterBitmap Bitmap;
  Bitmap.Allocate(2, 2, pf8gray);
  Bitmap.Fill(50);
  Bitmap.AlphaChannel();
  // New pixels become 9 and new alpha 0. Alignment 1 centres the old columns at (6 - 2) / 2 = 2,
  // and alignment 2 puts the old rows at the end, at 4 - 2 = 2.
  Bitmap.ResizeCanvas(6, 4, 9, 0, 1, 2);
  for (int Y = 0; Y < 4; ++Y)
    for (int X = 0; X < 6; ++X) {
      bool Old = X >= 2 && X < 4 && Y >= 2;
      EXPECT_EQ(Bitmap.Scanline(Y)[X], Old ? 50 : 9) << X << "," << Y;
      EXPECT_EQ(Bitmap.AlphaChannel().Scanline(Y)[X], Old ? 255 : 0);
    }
  // The offset is 1 - 6 = -5, so old column 5 becomes column 0. It was filled with 9 by the
  // previous call.
  Bitmap.ResizeCanvas(1, 1, 0, 0, 2, 0);
  EXPECT_EQ(Bitmap.Scanline(0)[0], 9) << "right-aligned shrink keeps the last column";
}

// The alignment offsets of a negative size would overflow; there is nothing to copy.
TEST(RasterBitmap, ResizeCanvasToNoSizeKeepsNoPixels) {
  TRasterBitmap Bitmap;
  Bitmap.Allocate(5, 5, pf8gray);
  Bitmap.ResizeCanvas(INT32_MIN, INT32_MIN, 0, 0, 2, 2);
  EXPECT_EQ(Bitmap.Width(), INT32_MIN);
  EXPECT_FALSE(Bitmap.HasPixels());
}

TEST(RasterBitmap, SetLocationMovesPixels) {
  TRasterBitmap Bitmap;
  Bitmap.Allocate(9, 7, pf8idx);
  FillPattern(Bitmap);
  Bitmap.Palette()[3] = TBgr{1, 2, 3};
  // Each step starts where the last one left the pixels, so the list makes five different moves,
  // and damage done by one would still show in the next.
  for (TStoreLocation Location :
       {slTempFile, slPlatformBitmap, slInMemory, slPlatformBitmap, slTempFile}) {
    Bitmap.SetLocation(Location);
    ASSERT_EQ(Bitmap.Location(), Location);
    ExpectPattern(Bitmap, 7, 9);
    EXPECT_EQ(Bitmap.Palette()[3], (TBgr{1, 2, 3}));
  }
}

TEST(RasterBitmap, PlatformStoreRefusesFloatAndNarrowsWords) {
  TRasterBitmap Bitmap;
  Bitmap.SetLocation(slPlatformBitmap);
  try {
    Bitmap.Allocate(4, 3, pf32f);
    FAIL() << "pf32f accepted";
  } catch (const ERasterError& Error) {
    EXPECT_STREQ(Error.what(), "pf32f pixel format not allowed when Location=slPlatformBitmap");
  }

  // The failed call kept the platform location, so this one is a platform store too. It silently
  // turns 16-bit gray into 8-bit, so callers must read PixelFormat after Allocate before they
  // address pixels.
  Bitmap.Allocate(5, 3, pf16gray);
  EXPECT_EQ(Bitmap.PixelFormat(), pf8gray);
  EXPECT_EQ(Bitmap.RowLen(), 8);
  EXPECT_EQ(Bitmap.Scanline(0) - Bitmap.Scanline(2), 16);
  EXPECT_EQ(Bitmap.AlphaChannel().Location(), slInMemory);

  TRasterBitmap Words;
  Words.Allocate(2, 1, pf16gray);
  // The words are 0x1200 and 0x34FF. Narrowing keeps the high byte without rounding, so the second
  // gives 0x34 and not 0x35.
  uint8_t Row[] = {0x00, 0x12, 0xFF, 0x34};
  std::memcpy(Words.Scanline(0), Row, 4);
  Bitmap.Assign(Words);
  EXPECT_EQ(Bitmap.Scanline(0)[0], 0x12);
  EXPECT_EQ(Bitmap.Scanline(0)[1], 0x34);
}

TEST(RasterBitmap, TakeStoreFromAndAttachedMemory) {
  TRasterBitmap Source, Target;
  AllocateInFile(Source, 5, 4, pf8gray);
  FillPattern(Source);
  Source.AlphaChannel();
  // Only the store changes hands. The source drops to size 0 but keeps its alpha channel, and the
  // row still pending from FillPattern must arrive with the file.
  Target.TakeStoreFrom(Source);
  EXPECT_FALSE(Source.HasPixels());
  EXPECT_EQ(Source.Width(), 0);
  EXPECT_TRUE(Source.HasAlphaChannel());
  EXPECT_FALSE(Target.HasAlphaChannel());
  EXPECT_EQ(Target.Location(), slTempFile);
  ExpectPattern(Target, 4, 5);

  // The caller must size the block by the padded row length: 7 gray pixels take 8 bytes, times 2
  // rows. The block remains the caller's property and has to outlive its use by the bitmap.
  std::vector<uint8_t> Block(8 * 2, 0);
  Target.AttachMemory(Block.data(), 7, 2, pf8gray);
  Target.Scanline(0)[6] = 42;
  EXPECT_EQ(Block[8 + 6], 42) << "row 0 is the last row of the block";
  Target.Allocate(3, 3, pf8gray); // must not free the attached block
  EXPECT_TRUE(Target.HasPixels());
}

TEST(RasterBitmap, NewAlphaChannelIsOpaque) {
  TRasterBitmap Bitmap;
  AllocateInFile(Bitmap, 5, 3, pf24bgr);
  TRasterBitmap& Alpha = Bitmap.AlphaChannel();
  EXPECT_TRUE(Alpha.IsAlpha());
  EXPECT_TRUE(Alpha.AlphaFull());
  EXPECT_EQ(Alpha.PixelFormat(), pf8gray);
  // The channel follows its owner into a temporary file.
  EXPECT_EQ(Alpha.Location(), slTempFile);
  for (int Y = 0; Y < 3; ++Y)
    for (int X = 0; X < 5; ++X) EXPECT_EQ(Alpha.GetPixelRGB(X, Y).G, 255);
  EXPECT_THROW(Alpha.AlphaChannel(), ERasterError);
  // Removing a channel that does not exist is allowed and does nothing.
  Alpha.RemoveAlphaChannel();
  // Alpha refers to the channel removed here, so it must not be used from this point on.
  Bitmap.RemoveAlphaChannel();
  EXPECT_FALSE(Bitmap.HasAlphaChannel());
}

TEST(AlphaMask, RowsPixelsBoundsAndFull) {
  TAlphaMask Mask;
  Mask.Allocate(10, 4, 8);
  EXPECT_EQ(Mask.RowLen(), 12);
  EXPECT_EQ(Mask.GetPixel(9, 3), 0);
  EXPECT_FALSE(Mask.Full());
  // With no nonzero pixel there is no leftmost column, and INT32_MAX stands for that.
  EXPECT_EQ(Mask.Left(), INT32_MAX);
  Mask.Fill(255);
  EXPECT_TRUE(Mask.Full());
  Mask.Fill(0);
  Mask.SetPixel(7, 1, 200);
  Mask.SetPixel(2, 2, 1);
  // Writes outside the mask are ignored, and reads outside it, checked below, return 0.
  Mask.SetPixel(-1, 0, 9);
  Mask.SetPixel(10, 0, 9);
  EXPECT_EQ(Mask.Row(1)[7], 200);
  EXPECT_EQ(Mask.Row(0) - Mask.Row(3), 3 * 12) << "rows are bottom-up";
  EXPECT_EQ(Mask.GetPixel(-1, 0), 0);
  EXPECT_EQ(Mask.GetPixel(0, 4), 0);
  // Any nonzero value counts, even the 1 at column 2. The pixels (7, 1) and (2, 2) give columns 2
  // to 7 and rows 1 to 2, both ends included.
  EXPECT_EQ(Mask.Left(), 2);
  EXPECT_EQ(Mask.Top(), 1);
  EXPECT_EQ(Mask.Right(), 7);
  EXPECT_EQ(Mask.Bottom(), 2);
  Mask.Fill(255);
  Mask.SetPixel(0, 0, 254);
  EXPECT_FALSE(Mask.Full());

  TAlphaMask Bits;
  Bits.Allocate(9, 2, 1);
  // A new 1-bit mask answers Full at once, unlike the 8-bit one above, although its bits start
  // clear.
  EXPECT_TRUE(Bits.Full());
  Bits.SetPixel(8, 1, 1);
  EXPECT_EQ(Bits.GetPixel(8, 1), 1);
  // Pixel 8 is the top bit of the second byte.
  EXPECT_EQ(Bits.Row(1)[1], 0x80);
}

TEST(AlphaMask, RefusesRowsBeyondTheSignedRowLength) {
  // Rounding 2147483647 bytes up to a multiple of 4 gives 2147483648, one more than a signed
  // 32-bit row length can hold. The last case has a valid row of 268435456 bytes, but 100 of them
  // make too large a store.
  struct {
    int Width, Height, Bits;
  } Cases[] = {{INT32_MAX, 1, 8}, {100000, 200000, 8}, {INT32_MAX, 100, 1}};
  for (auto& Case : Cases) {
    TAlphaMask Mask;
    Mask.Allocate(3, 3, 8);
    EXPECT_THROW(Mask.Allocate(Case.Width, Case.Height, Case.Bits), ERasterError)
        << Case.Width << " x " << Case.Height;
    EXPECT_EQ(Mask.Width(), 0);
    EXPECT_EQ(Mask.RowLen(), 0);
  }
}

TEST(AlphaMask, AlphaChannelFromMaskAndBack) {
  TRasterBitmap Bitmap;
  Bitmap.Allocate(6, 3, pf24bgr);
  TAlphaMask Mask;
  Mask.Allocate(6, 3, 8);
  Mask.Fill(255);
  Mask.SetPixel(4, 2, 0);
  Bitmap.AlphaFromMask(&Mask);
  EXPECT_EQ(Bitmap.AlphaChannel().Scanline(2)[4], 0);
  EXPECT_EQ(Bitmap.AlphaChannel().Scanline(0)[4], 255);
  EXPECT_FALSE(Bitmap.AlphaChannel().AlphaFull());

  TAlphaMask Back;
  // The mask arrives unallocated and takes its size and depth from the channel.
  Bitmap.MaskFromAlpha(Back);
  EXPECT_EQ(Back.Bits(), 8);
  EXPECT_EQ(Back.GetPixel(4, 2), 0);
  EXPECT_EQ(Back.GetPixel(5, 2), 255);
  EXPECT_FALSE(Back.Full());

  // A null mask means fully opaque, so the hole at (4, 2) must be gone.
  Bitmap.AlphaFromMask(nullptr);
  EXPECT_TRUE(Bitmap.AlphaChannel().AlphaFull());
  EXPECT_EQ(Bitmap.AlphaChannel().Scanline(2)[4], 255);

  TAlphaMask Bits;
  Bits.Allocate(6, 3, 1);
  Bits.Fill(255);
  // The depth of the mask sets the format of the channel, so code that reads alpha rows as bytes
  // must check for pf1bw first.
  Bitmap.AlphaFromMask(&Bits);
  EXPECT_EQ(Bitmap.AlphaChannel().PixelFormat(), pf1bw);
  EXPECT_TRUE(Bitmap.AlphaChannel().AlphaFull());
  Bits.SetPixel(1, 1, 0);
  Bitmap.AlphaFromMask(&Bits);
  EXPECT_FALSE(Bitmap.AlphaChannel().AlphaFull()) << "a transparent bit is not full opacity";
  EXPECT_EQ(Bitmap.AlphaChannel().GetPixelRGB(1, 1).G, 0);
}

} // namespace
} // namespace vellora
