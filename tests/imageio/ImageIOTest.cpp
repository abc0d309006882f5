/*
 * Drives the TImageIO facade from end to end: bitmaps get a known byte pattern, go out to files in
 * a per-process folder or to memory streams, and are read back and compared. Failures come in two
 * kinds that the tests keep apart: a file that cannot be opened or created throws EFileError,
 * while a refused, broken or cancelled load or save sets Aborting and leaves its text in
 * FailureReason. The format table is shared by the whole process and no test takes its registered
 * formats out again, so checks on the table use relative sizes or its built-in front.
 */
#include "imageio/ImageIO.h"

#include "imageio/Startup.h"
#include "platform/FileError.h"
#include "tests/platform/FileSizeLimit.h"
#include "tests/raster/FileFault.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <new>
#include <unistd.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Pixels that differ from row to row and column to column.
void FillPattern(TRasterBitmap& Bitmap) {
  // Counts the bytes that hold pixels. One-bit rows round up to whole bytes, so 17 pixels take (17
  // + 7) / 8 = 3 bytes, while 17 pixels of pf24bgr take 51. In a one-bit row the pattern also
  // fills the spare bits of the last byte.
  int Bytes = Bitmap.PixelFormat() == pf1bw
                  ? (Bitmap.Width() + 7) / 8
                  : Bitmap.Width() * BitsPerPixel(Bitmap.PixelFormat()) / 8;
  for (int Y = 0; Y < Bitmap.Height(); ++Y) {
    uint8_t* Row = Bitmap.Scanline(Y);
    for (int X = 0; X < Bytes; ++X) Row[X] = uint8_t(Y * 37 + X * 11);
  }
}

// A file that cannot be opened gives an empty vector and no error, so callers notice it by size or
// content.
std::vector<uint8_t> ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// data is in the file when the function returns.
void WriteAll(const std::string& Path, const std::vector<uint8_t>& Data) {
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char*>(Data.data()), std::streamsize(Data.size()));
}

// Bytes 28 and 29 of a BMP hold the bits per pixel, low byte first: 24 and 0 give 24. A file too
// short to have them gives -1, which equals no expected depth.
int BmpBitCount(const std::vector<uint8_t>& File) {
  return File.size() < 30 ? -1 : File[28] | File[29] << 8;
}

// The full eight-byte PNG signature and a chunk length, then just half of the chunk's name: enough
// to be taken for a PNG, too little to be read as one.
const std::vector<uint8_t> PngHead = {137, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H'};

class ImageIOTest : public ::testing::Test {
protected:
  void SetUp() override {
    StartImageIO();
    Folder = fs::temp_directory_path() / ("vellora-imageio-" + std::to_string(::getpid()));
    fs::create_directories(Folder);
  }
  void TearDown() override { fs::remove_all(Folder); }
  std::string PathOf(const std::string& Name) const { return (Folder / Name).string(); }

  // A 24-bit page saved as BMP through the facade.
  std::string SavedBmp(const std::string& Name, int Width = 9, int Height = 5) {
    TImageIO Writer;
    Writer.Bitmap()->Allocate(Width, Height, pf24bgr);
    FillPattern(*Writer.Bitmap());
    Writer.SaveBmpFile(PathOf(Name));
    // An ASSERT cannot stand here, since it returns without a value and this function returns the
    // path.
    EXPECT_FALSE(Writer.Aborting);
    return PathOf(Name);
  }

  fs::path Folder;
};

TEST_F(ImageIOTest, BmpRoundTripThroughFilesSetsFormatNameAndFinishes) {
  std::string Path = SavedBmp("page.bmp");
  TImageIO IO;
  std::vector<int> Percents;
  int Finished = 0;
  // The handlers are set before the load, because progress and the finish event arrive while
  // LoadFile runs.
  IO.OnProgress = [&](void* Sender, int Percent) {
    EXPECT_EQ(Sender, &IO);
    Percents.push_back(Percent);
  };
  IO.OnFinishWork = [&](void*) { ++Finished; };
  IO.LoadFile(Path);
  ASSERT_FALSE(IO.Aborting);
  EXPECT_EQ(IO.Params.FileType, ftBmp);
  EXPECT_EQ(IO.Params.FileName, Path);
  EXPECT_EQ(Finished, 1);
  ASSERT_FALSE(Percents.empty());
  EXPECT_EQ(Percents.back(), 100);

  TRasterBitmap Expected;
  Expected.Allocate(9, 5, pf24bgr);
  FillPattern(Expected);
  ASSERT_EQ(IO.Bitmap()->Width(), 9);
  ASSERT_EQ(IO.Bitmap()->Height(), 5);
  // 27 is 9 pixels of 3 bytes; anything a row stores beyond that is not part of the page.
  for (int Y = 0; Y < 5; ++Y)
    EXPECT_EQ(std::memcmp(IO.Bitmap()->Scanline(Y), Expected.Scanline(Y), 27), 0) << Y;
}

TEST_F(ImageIOTest, SaveBmpFileChoosesDepthAndConvertsTheShownPage) {
  // Bits times Samples is the depth asked of the file: 8 * 3 gives 24, 4 * 1 gives 4. FormatAfter
  // is the state of the bitmap in memory once saved: the grey page has become pf24bgr, while the
  // one-bit page stays pf1bw although its file has 24 bits.
  struct {
    TPixelFormat Format;
    int Bits, Samples;
    TPixelFormat FormatAfter;
    int FileBits;
  } Cases[] = {
      {pf8gray, 1, 1, pf24bgr, 1},
      {pf1bw, 8, 3, pf1bw, 24},
      {pf24bgr, 4, 1, pf24bgr, 4},
      {pf24bgr, 8, 1, pf24bgr, 8},
  };
  for (const auto& Case : Cases) {
    TImageIO IO;
    IO.Bitmap()->Allocate(17, 6, Case.Format);
    FillPattern(*IO.Bitmap());
    IO.Params.BitsPerSample = Case.Bits;
    IO.Params.SamplesPerPixel = Case.Samples;
    std::string Path = PathOf("depth.bmp");
    IO.SaveBmpFile(Path);
    EXPECT_FALSE(IO.Aborting) << int(Case.Format);
    EXPECT_EQ(IO.Bitmap()->PixelFormat(), Case.FormatAfter) << int(Case.Format);
    EXPECT_EQ(BmpBitCount(ReadAll(Path)), Case.FileBits) << int(Case.Format);
  }
}

TEST_F(ImageIOTest, ExtensionSelectsTheLoaderInLowerCase) {
  std::string Bmp = SavedBmp("page.bmp");
  // The same BMP content is copied under different names, so a difference in the outcome comes
  // from the name alone. FileType names the format the extension belongs to even when the load
  // fails, and is ftNone when the extension is unknown or absent.
  struct {
    std::string Name;
    int32_t FileType;
    bool Aborting;
  } Cases[] = {
      {"upper.BMP", ftBmp, false},
      {"bitmap.DIB", ftBmp, false},
      // A BMP named as TIFF goes to the TIFF reader, which refuses it.
      {"upper.TIF", ftTiff, true},
      {"fax.g3f", ftTiff, true},
      {"mislabelled.png", ftPng, true},
      {"noextension", ftNone, true},
      {"unknown.xyz", ftNone, true},
      // Listed by the TGA table entry but routed to no reader: nothing is read.
      {"picture.pix", ftTga, true},
  };
  for (const auto& Case : Cases) {
    std::string Path = PathOf(Case.Name);
    fs::copy_file(Bmp, Path, fs::copy_options::overwrite_existing);
    TImageIO IO;
    IO.LoadFile(Path);
    EXPECT_EQ(IO.Aborting, Case.Aborting) << Case.Name;
    EXPECT_EQ(IO.Params.FileType, Case.FileType) << Case.Name;
  }
  TImageIO IO;
  int Finished = 0;
  IO.OnFinishWork = [&](void*) { ++Finished; };
  // An empty name is a failed load and not an exception, and the finish event still fires once.
  IO.LoadFile("");
  EXPECT_TRUE(IO.Aborting);
  EXPECT_EQ(Finished, 1);
}

TEST_F(ImageIOTest, LoadTiffPageOfAnotherFormatReturnsNothingButKeepsTheName) {
  std::string Path = PathOf("image.png");
  WriteAll(Path, PngHead);
  TImageIO IO;
  // Starts from another format, so that ftTiff afterwards shows that the call itself set it.
  IO.Params.FileType = ftBmp;
  EXPECT_EQ(IO.LoadTiffPage(Path), 0);
  EXPECT_TRUE(IO.Aborting);
  // The file could be opened, so type and name are taken over although the reader refused the
  // content. A file that cannot be opened leaves both as they were, which the next test checks.
  EXPECT_EQ(IO.Params.FileType, ftTiff);
  EXPECT_EQ(IO.Params.FileName, Path);

  IO.LoadFile(Path);
  EXPECT_EQ(IO.Params.FileType, ftPng);
  EXPECT_TRUE(IO.Aborting) << "the file ends inside its header";
}

TEST_F(ImageIOTest, FilesThatCannotBeOpenedOrCreatedRaiseTheFileError) {
  TImageIO IO;
  IO.Bitmap()->Allocate(4, 4, pf24bgr);
  // Marker values: after the failed open they must still be there, so the file has to be opened
  // before Params is touched.
  IO.Params.FileType = ftGif;
  IO.Params.FileName = "before";
  std::string Missing = PathOf("missing.tif");
  try {
    IO.LoadTiffPage(Missing);
    ADD_FAILURE() << "no error";
  } catch (const EFileError& Error) {
    EXPECT_EQ(Error.Path(), Missing);
  }
  EXPECT_EQ(IO.Params.FileType, ftGif);
  EXPECT_EQ(IO.Params.FileName, "before");

  EXPECT_THROW(IO.LoadFile(PathOf("missing.bmp")), EFileError);
  // The folder "none" does not exist, so the file cannot be created.
  std::string NoFolder = PathOf("none/out.bmp");
  try {
    IO.SaveBmpFile(NoFolder);
    ADD_FAILURE() << "no error";
  } catch (const EFileError& Error) {
    EXPECT_EQ(Error.Path(), NoFolder);
  }
}

TEST_F(ImageIOTest, SavesRefuseAPlantedLinkWhenAsked) {
  std::string Target = PathOf("elsewhere.bmp");
  std::string Link = PathOf("input.bmp");
  // The link points at a file that does not exist. A save that followed it would create that file,
  // which the last check would notice.
  fs::create_symlink(Target, Link);
  TImageIO IO;
  IO.Bitmap()->Allocate(4, 4, pf1bw);
  IO.CreateNoFollow = true;
  EXPECT_THROW(IO.SaveBmpFile(Link), EFileError);
  EXPECT_FALSE(fs::exists(Target));
}

TEST_F(ImageIOTest, ShortWritesAndEmptyPagesEndAsAborting) {
  TImageIO IO;
  // No page has been allocated yet, so the save must fail before the first byte reaches the
  // stream.
  TMemoryStream Empty;
  IO.SaveToStreamBmp(Empty);
  EXPECT_TRUE(IO.Aborting) << "nothing to save";
  EXPECT_EQ(Empty.Size(), 0);

  IO.Bitmap()->Allocate(64, 64, pf24bgr);
  FillPattern(*IO.Bitmap());
  TMemoryStream Stream;
  // The pixels alone need 64 * 64 * 3 = 12288 bytes, so the stream refuses data part of the way
  // through the save.
  Stream.SetWriteLimit(100);
  IO.SaveToStreamBmp(Stream);
  EXPECT_TRUE(IO.Aborting);

  TMemoryStream Whole;
  // The same object is used again after two failures, so the save has to reset Aborting itself.
  IO.SaveToStreamBmp(Whole);
  EXPECT_FALSE(IO.Aborting);
  EXPECT_GT(Whole.Size(), 64 * 64 * 3);
}

TEST_F(ImageIOTest, AFailedSaveKeepsTheFileItWouldReplace) {
  const std::string Path = SavedBmp("page.bmp", 3, 2);
  const std::vector<uint8_t> Old = ReadAll(Path);
  // The first case fails in the file system: 1000 bytes is far below the 12288 the pixels need.
  // The second has no limit and is stopped by the progress handler instead.
  struct {
    const char* Name;
    rlim_t FileSizeLimit;
    bool CancelHalfWay;
  } Cases[] = {
      {"write error", 1000, false},
      {"cancelled by the handler", RLIM_INFINITY, true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TImageIO IO;
    IO.Bitmap()->Allocate(64, 64, pf24bgr);
    FillPattern(*IO.Bitmap());
    // The handler assigns Aborting on each call, so it is false below 50 percent and true from
    // there on, when part of the output has been produced.
    if (Case.CancelHalfWay)
      IO.OnProgress = [&IO](void*, int Percent) { IO.Aborting = Percent >= 50; };
    {
      // The limit lives in its own block, so it is gone before the checks run.
      test::TFileSizeLimit Limit(Case.FileSizeLimit);
      IO.SaveBmpFile(Path);
    }
    EXPECT_TRUE(IO.Aborting);
    EXPECT_EQ(ReadAll(Path), Old);
    // Just page.bmp may be in the folder; a partly written replacement left behind would make the
    // count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()), 1)
        << "no new version left beside the file";
  }
}

TEST_F(ImageIOTest, StreamHeadersNameTheFormatAndRoundTrip) {
  TImageIO Writer;
  Writer.StreamHeaders = true;
  Writer.Bitmap()->Allocate(5, 3, pf24bgr);
  FillPattern(*Writer.Bitmap());
  TMemoryStream Stream;
  Writer.SaveToStream(Stream, ftBmp);
  ASSERT_FALSE(Writer.Aborting);
  const auto& Data = Stream.Data();
  ASSERT_GT(Data.size(), 12u);
  // The length 4 is given because the name is padded with a zero byte, at which a plain literal
  // would end.
  EXPECT_EQ(std::string(Data.begin(), Data.begin() + 4), std::string("BMP\0", 4));
  // The last four bytes of the 12-byte header are the length of the data after it, low byte first:
  // 16, 2, 0, 0 would mean 528. The top byte is widened before the shift, as 128 or more shifted
  // by 24 does not fit an int.
  uint32_t Length = Data[8] | Data[9] << 8 | Data[10] << 16 | uint32_t(Data[11]) << 24;
  EXPECT_EQ(Length, Data.size() - 12);

  TImageIO Reader;
  Reader.StreamHeaders = true;
  // Saving left the position at the end of the stream. The reader must have StreamHeaders set as
  // well, or it would take the header for image data.
  ASSERT_TRUE(Stream.Seek(0));
  Reader.LoadFromStream(Stream);
  EXPECT_FALSE(Reader.Aborting);
  EXPECT_EQ(Reader.Params.FileType, ftBmp);
  EXPECT_EQ(Reader.Bitmap()->Width(), 5);
}

// A registered format whose reader fails the way hostile headers make codecs fail.
int ThrowKind = 0;
// ThrowKind selects the failure: 0 throws bad_alloc, 1 throws ERasterError with a text, and other
// values abort without giving a reason. The size is stored first, because the message for lack of
// memory quotes it from Params.
void ThrowingRead(TStream&, TRasterBitmap&, TIOParams& Params, bool, TProgressRec& Progress) {
  Params.Width = 70000;
  Params.Height = 90000;
  if (ThrowKind == 0) throw std::bad_alloc();
  if (ThrowKind == 1) throw ERasterError("store too large");
  Progress.Abort();
}
// Writes two recognisable bytes and changes a parameter, so the test can see both that this writer
// ran and that its change to Params reaches the caller.
void MarkingWrite(TStream& Stream, TRasterBitmap&, TIOParams& Params, TProgressRec&) {
  Stream.WriteAll("ok", 2);
  Params.PngFilter = 7;
}
// An empty stream reads 0 bytes and is not recognised.
bool StartsWithQ(TStream& Stream) {
  char Byte = 0;
  return Stream.Read(&Byte, 1) == 1 && Byte == 'Q';
}

TEST_F(ImageIOTest, RegisteredFormatsAreFoundAndTheirFailuresContained) {
  // The size is taken now and not assumed to be 17, since other tests in this process may have
  // registered formats.
  size_t Before = FormatTable().size();
  RegisterFormat({.FileType = 40,
                  .Description = "Test format",
                  .Extensions = "QQQ;QQ2",
                  .Read = ThrowingRead,
                  .Write = MarkingWrite,
                  .Test = StartsWithQ});
  ASSERT_EQ(FormatTable().size(), Before + 1);
  EXPECT_EQ(FormatTable()[0].FileType, ftTiff);
  // Index 16 is the last of the 17 built-in entries; the new one must come behind it and move none
  // of them.
  EXPECT_EQ(FormatTable()[16].FileType, ftPdf);
  EXPECT_EQ(FormatTable().back().FileType, 40);

  std::string Path = PathOf("sample.qq2");
  WriteAll(Path, {'Q', 'x'});
  TImageIO IO;
  EXPECT_EQ(IO.DetectFileFormat(Path, true), 40);
  // Indexed by ThrowKind. The third text is made from the entry's description, since an abort
  // brings no message of its own.
  const char* Reasons[] = {"not enough memory for a 70000 x 90000 page", "store too large",
                           "Test format: the file could not be read"};
  for (int Kind : {0, 1, 2}) {
    ThrowKind = Kind;
    IO.LoadFile(Path);
    EXPECT_TRUE(IO.Aborting) << Kind;
    EXPECT_EQ(IO.Params.FileType, 40);
    EXPECT_EQ(IO.FailureReason(), Reasons[Kind]);
    // Loading by code is a separate way in, so it has to contain the same failures and report the
    // same reasons as loading by name.
    IO.LoadFileOfType(Path, 40);
    EXPECT_TRUE(IO.Aborting) << Kind;
    EXPECT_EQ(IO.FailureReason(), Reasons[Kind]);
  }

  IO.Bitmap()->Allocate(2, 2, pf24bgr);
  std::string Out = PathOf("out.QQQ");
  IO.SaveFile(Out);
  EXPECT_FALSE(IO.Aborting);
  EXPECT_EQ(ReadAll(Out).size(), 2u);
  EXPECT_EQ(IO.Params.FileType, 40);
  EXPECT_EQ(IO.Params.FileName, Out);
  EXPECT_EQ(IO.Params.PngFilter, 7);

  IO.LoadFileOfType(Path, 77);
  EXPECT_TRUE(IO.Aborting);
  EXPECT_EQ(IO.FailureReason(), "no reader for format code 77");

  TMemoryStream Stream(std::vector<uint8_t>{'Q', 'y'});
  IO.LoadFromStream(Stream);
  EXPECT_EQ(IO.Params.FileType, 40) << "detected by the entry's own test";
}

// A reader whose page lives in a file on a disk that refuses writes, with its
// last row still to be written back when it returns.
std::unique_ptr<TFileFault> FullDisk;
void ReadOntoAFullDisk(TStream&, TRasterBitmap& Bitmap, TIOParams&, bool, TProgressRec&) {
  // A threshold of one byte keeps the 18-byte page out of memory and puts it in a backing file.
  Bitmap.SetMemoryThreshold(1);
  Bitmap.Allocate(6, 3, pf8gray);
  // /dev/full can be opened but refuses writes for lack of space. The fault is held in a global
  // because the write that must fail comes after this function has returned.
  FullDisk = std::make_unique<TFileFault>(Bitmap, "/dev/full", O_RDWR);
  // Touching the last row leaves it changed but not yet written, and no later row access forces it
  // out.
  Bitmap.Scanline(2)[0] = 1;
}

TEST_F(ImageIOTest, ALastRowThatCannotBeWrittenBackFailsTheLoad) {
  RegisterFormat({.FileType = 41,
                  .Description = "Full disk",
                  .Extensions = "FULL",
                  .Read = ReadOntoAFullDisk});
  std::string Path = PathOf("page.full");
  WriteAll(Path, {1});
  TImageIO IO;
  IO.LoadFile(Path);
  // The fault was built on the bitmap the reader received, so it is released while IO still
  // exists.
  FullDisk.reset();
  EXPECT_TRUE(IO.Aborting);
  EXPECT_NE(IO.FailureReason().find("Cannot write the row"), std::string::npos)
      << IO.FailureReason();
}

TEST_F(ImageIOTest, StartingTwiceRegistersEachFormatOnce) {
  size_t Rows = Codecs().size();
  std::vector<int32_t> Table;
  for (const auto& Entry : FormatTable()) Table.push_back(Entry.FileType);
  StartImageIO();
  EXPECT_EQ(Codecs().size(), Rows);
  std::vector<int32_t> Again;
  for (const auto& Entry : FormatTable()) Again.push_back(Entry.FileType);
  EXPECT_EQ(Again, Table);
  const std::vector<int32_t> Builtin = {ftTiff, ftGif, ftJpeg, ftPcx, ftBmp, ftIco,
                                        ftCur,  ftPng, ftWmf,  ftEmf, ftTga, ftPnm,
                                        ftWbmp, ftJp2, ftJ2k,  ftPs,  ftPdf};
  // Formats registered by other tests may follow, so the first 17 entries are compared with
  // Builtin and the rest are ignored.
  ASSERT_GE(Again.size(), Builtin.size());
  EXPECT_EQ(std::vector<int32_t>(Again.begin(), Again.begin() + 17), Builtin);
}

// Every way the facade itself refuses says why; a success clears the reason.
TEST_F(ImageIOTest, FailuresTheFacadeFindsCarryTheirReason) {
  std::string Bmp = SavedBmp("page.bmp");
  std::string Other = PathOf("page.xyz"), Metafile = PathOf("page.wmf"), Bare = PathOf("page");
  for (const auto& Copy : {Other, Metafile, Bare}) fs::copy_file(Bmp, Copy);
  // Run makes one call that must fail, and Reason is the whole text expected. Messages about a
  // name quote its extension with the dot; those about a format begin with the format's name.
  struct {
    const char* Name;
    std::function<void(TImageIO&)> Run;
    std::string Reason;
  } Cases[] = {
      {"unknown extension", [&](TImageIO& IO) { IO.LoadFile(Other); }, "no reader for .xyz files"},
      {"no extension", [&](TImageIO& IO) { IO.LoadFile(Bare); },
       "no reader for a name without an extension"},
      {"format without reader", [&](TImageIO& IO) { IO.LoadFileOfType(Metafile, ftPs); },
       "PostScript: no reader in this build"},
      {"no writer by extension", [&](TImageIO& IO) { IO.SaveFile(PathOf("x.cur")); },
       "no writer for .cur files"},
      {"format without writer", [&](TImageIO& IO) { IO.SaveFile(PathOf("x.pgm")); },
       "PNM: no writer in this build"},
      {"empty page",
       [&](TImageIO& IO) {
         // Replaces the 3 x 3 page that the loop allocates before Run, so this save has nothing to
         // write.
         IO.Bitmap()->Allocate(0, 0, pf24bgr);
         IO.SaveBmpFile(PathOf("e.bmp"));
       },
       "the image is empty"},
      {"unknown content",
       [&](TImageIO& IO) {
         TMemoryStream Stream(std::vector<uint8_t>(64, 'z'));
         IO.LoadFromStream(Stream);
       },
       "no reader recognises this file"},
      {"header of another format",
       [&](TImageIO& IO) {
         IO.StreamHeaders = true;
         TMemoryStream Stream(std::vector<uint8_t>(64, 'z'));
         IO.LoadFromStreamFormat(Stream, ftBmp);
       },
       "no BMP stream header here"},
  };
  for (const auto& Case : Cases) {
    TImageIO IO;
    // A page with pixels is needed, or the saves without a writer could fail for being empty
    // instead.
    IO.Bitmap()->Allocate(3, 3, pf24bgr);
    Case.Run(IO);
    EXPECT_TRUE(IO.Aborting) << Case.Name;
    EXPECT_EQ(IO.FailureReason(), Case.Reason) << Case.Name;
    // The same object then loads a good file, so a reason left over from Run would show. After the
    // last case StreamHeaders is still set, which shows that it does not apply to loading files.
    IO.LoadFile(Bmp);
    EXPECT_FALSE(IO.Aborting) << Case.Name;
    EXPECT_EQ(IO.FailureReason(), "") << Case.Name;
  }
}

TEST_F(ImageIOTest, FormatsWithoutWritersOrCodecsReportFailure) {
  TImageIO IO;
  IO.Bitmap()->Allocate(3, 3, pf24bgr);
  for (const char* Name : {"x.cur", "x.wmf", "x.avi", "x.pgm", "x"}) {
    // Cleared by hand, so that the flag found after the save comes from this name and not from the
    // one before.
    IO.Aborting = false;
    IO.SaveFile(PathOf(Name));
    EXPECT_TRUE(IO.Aborting) << Name;
  }
}

TEST_F(ImageIOTest, AutoAdjustDpiMakesPixelsSquare) {
  TImageIO Writer;
  Writer.Bitmap()->Allocate(40, 20, pf24bgr);
  FillPattern(*Writer.Bitmap());
  // At 200 by 100 dpi a pixel is half as wide as it is high. Squaring it keeps the finer
  // resolution and stretches the other direction: 20 rows * 200 / 100 = 40 rows, with both
  // resolutions 200. The filtered and the plain way must agree on the size.
  Writer.Params.SetDpiX(200);
  Writer.Params.SetDpiY(100);
  std::string Path = PathOf("wide.bmp");
  Writer.SaveBmpFile(Path);
  ASSERT_FALSE(Writer.Aborting);

  for (bool Filtered : {false, true}) {
    TImageIO IO;
    IO.AutoAdjustDPI = true;
    IO.FilteredAdjustDPI = Filtered;
    IO.LoadFile(Path);
    ASSERT_FALSE(IO.Aborting);
    EXPECT_EQ(IO.Bitmap()->Width(), 40);
    EXPECT_EQ(IO.Bitmap()->Height(), 40);
    EXPECT_EQ(IO.Params.DpiX(), 200);
    EXPECT_EQ(IO.Params.DpiY(), 200);
  }
}

// A view that records what the facade does to it. Its two resolutions differ, so swapping them
// would be noticed.
class FakeView : public TImageViewBase {
public:
  TRasterBitmap* Bitmap() override { return &Buffer; }
  void Refresh() override { ++Refreshes; }
  void SetResolution(int X, int Y) override {
    ResolutionX = X;
    ResolutionY = Y;
  }
  int DpiX() const override { return 120; }
  int DpiY() const override { return 60; }

  TRasterBitmap Buffer;
  int Refreshes = 0;
  int ResolutionX = 0, ResolutionY = 0;
};

TEST_F(ImageIOTest, AttachedViewIsFilledRefreshedAndMayGoAway) {
  std::string Path = SavedBmp("view.bmp", 7, 3);
  auto View = std::make_unique<FakeView>();
  // The constructor takes the view's resolution into Params, before anything is loaded.
  TImageIO IO(View.get());
  EXPECT_EQ(IO.Params.DpiX(), 120);
  EXPECT_EQ(IO.Params.DpiY(), 60);
  IO.LoadFile(Path);
  ASSERT_FALSE(IO.Aborting);
  EXPECT_EQ(View->Buffer.Width(), 7);
  EXPECT_EQ(View->Refreshes, 1);
  EXPECT_EQ(View->ResolutionX, IO.Params.DpiX());

  // The view is destroyed before the facade. IO must drop its pointer and offer a bitmap of its
  // own, or the next load would write into freed memory.
  View.reset();
  EXPECT_EQ(IO.AttachedView(), nullptr);
  ASSERT_NE(IO.Bitmap(), nullptr);
  IO.LoadFile(Path);
  EXPECT_FALSE(IO.Aborting);
  EXPECT_EQ(IO.Bitmap()->Width(), 7);
}

TEST_F(ImageIOTest, TiffSaveAndPageLoadRoundTrip) {
  TImageIO Writer;
  Writer.Bitmap()->Allocate(33, 7, pf1bw);
  FillPattern(*Writer.Bitmap());
  Writer.Params.BitsPerSample = 1;
  Writer.Params.SamplesPerPixel = 1;
  Writer.Params.TiffCompression = 4;
  std::string Path = PathOf("page.TIFF");
  Writer.SaveFile(Path);
  ASSERT_FALSE(Writer.Aborting);

  TImageIO IO;
  EXPECT_EQ(IO.LoadTiffPage(Path), 1);
  ASSERT_FALSE(IO.Aborting);
  ASSERT_EQ(IO.Bitmap()->PixelFormat(), pf1bw);
  // Four bytes cover 32 of the 33 pixels. The fifth byte holds one pixel and seven spare bits,
  // which FillPattern set but which are not part of the image.
  for (int Y = 0; Y < 7; ++Y)
    EXPECT_EQ(std::memcmp(IO.Bitmap()->Scanline(Y), Writer.Bitmap()->Scanline(Y), 4), 0) << Y;

  IO.ParamsFromFile(Path);
  EXPECT_FALSE(IO.Aborting);
  EXPECT_EQ(IO.Params.FileType, ftTiff);
  EXPECT_EQ(IO.Params.TiffCompression, 4);
  EXPECT_EQ(IO.Params.TiffImageCount, 1);
}

// A grey page reaches the TIFF writer as it stands, and every depth asked of
// it is written as from its colour copy.
TEST_F(ImageIOTest, AGreyPageSavedAsTiffStaysGreyAndWritesWhatItsColourCopyWrites) {
  // Covers the grey page written at its own depth, widened to three samples and reduced to 4 bits
  // and to 1 bit.
  struct {
    int Bits, Samples, Compression;
  } Cases[] = {{8, 1, 0}, {8, 1, 5}, {8, 1, 8}, {8, 3, 0}, {4, 1, 0}, {1, 1, 4}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Bits) + " bits, " + std::to_string(Case.Samples) +
                 " samples, compression " + std::to_string(Case.Compression));
    TImageIO Grey, Colour;
    Grey.Bitmap()->Allocate(23, 9, pf8gray);
    FillPattern(*Grey.Bitmap());
    // Assign copies the page, so the conversion to colour leaves the grey original as it is.
    Colour.Bitmap()->Assign(*Grey.Bitmap());
    Colour.Bitmap()->ConvertPixelFormat(pf24bgr);
    for (TImageIO* IO : {&Grey, &Colour}) {
      IO->Params.BitsPerSample = Case.Bits;
      IO->Params.SamplesPerPixel = Case.Samples;
      IO->Params.TiffCompression = uint8_t(Case.Compression);
    }
    Grey.SaveFile(PathOf("grey.tif"));
    Colour.SaveFile(PathOf("colour.tif"));
    ASSERT_FALSE(Grey.Aborting) << Grey.FailureReason();
    ASSERT_FALSE(Colour.Aborting) << Colour.FailureReason();
    // Unlike SaveBmpFile, which may convert the shown page, this save must leave it grey.
    EXPECT_EQ(Grey.Bitmap()->PixelFormat(), pf8gray);

    TImageIO FromGrey, FromColour;
    FromGrey.LoadFile(PathOf("grey.tif"));
    FromColour.LoadFile(PathOf("colour.tif"));
    ASSERT_FALSE(FromGrey.Aborting || FromColour.Aborting);
    EXPECT_EQ(FromGrey.Params.BitsPerSample, FromColour.Params.BitsPerSample);
    EXPECT_EQ(FromGrey.Params.TiffPhotometric, FromColour.Params.TiffPhotometric);
    const TRasterBitmap &A = *FromGrey.Bitmap(), &B = *FromColour.Bitmap();
    ASSERT_EQ(A.PixelFormat(), B.PixelFormat());
    ASSERT_EQ(A.Width(), 23);
    ASSERT_EQ(A.Height(), 9);
    for (int Y = 0; Y < 9; ++Y)
      for (int X = 0; X < 23; ++X)
        ASSERT_EQ(A.GetPixelRGB(X, Y), B.GetPixelRGB(X, Y)) << X << ", " << Y;
  }
}

TEST_F(ImageIOTest, PageBeyondTheChainReadsNothingAndReportsNoFailure) {
  std::string Path = std::string(VELLORA_TESTDATA_DIR) + "/libtiff/test_two_ifds.tif";
  if (!fs::exists(Path)) GTEST_SKIP() << Path;
  TImageIO IO;
  // The index counts from 0, so 1 is the second of the two pages, while the return value is the
  // number of pages.
  IO.Params.TiffImageIndex = 1;
  EXPECT_EQ(IO.LoadTiffPage(Path), 2);
  EXPECT_FALSE(IO.Aborting);
  IO.Params.TiffImageIndex = 5;
  // Taken before the call: an index past the end still returns the count and must leave the page
  // already loaded in place.
  int Width = IO.Bitmap()->Width();
  EXPECT_EQ(IO.LoadTiffPage(Path), 2);
  EXPECT_FALSE(IO.Aborting);
  EXPECT_EQ(IO.Bitmap()->Width(), Width);
}

// The pages of a document go by what its content is, whatever its name says;
// only a content nothing recognises goes by the name.
TEST_F(ImageIOTest, ADocumentsPagesGoByItsContentWhateverItsName) {
  const std::string Suites = VELLORA_TESTDATA_DIR;
  SavedBmp("real.bmp");
  // Makes a real PNG by loading the BMP and saving it under a .png name, so the test needs no PNG
  // fixture.
  TImageIO Png;
  Png.LoadFile(PathOf("real.bmp"));
  Png.SaveFile(PathOf("real.png"));
  ASSERT_FALSE(Png.Aborting);
  WriteAll(PathOf("notes"), {'n', 'o', 't', 'e', 's', '\n'});
  struct TCase {
    std::string Source, Name;
    int Pages;
    int32_t Loaded;     // the format of the last page's load; 0: the load fails
    std::string Reason; // of the failed count, when it must be this one
  } Cases[] = {
      {Suites + "/libtiff/test_two_ifds.tif", "two-pages.bmp", 2, ftTiff, ""},
      {Suites + "/ico/multiple_entries_with_different_bit_depth.ico", "icons.png", 9, ftIco, ""},
      {PathOf("real.png"), "png.bmp", 1, ftPng, ""},
      {PathOf("real.bmp"), "bmp.gif", 1, ftBmp, ""},
      {PathOf("notes"), "notes.txt", 0, ftNone, "no reader recognises this file"},
      {PathOf("notes"), "notes.tif", 0, ftNone, ""},
  };
  for (const TCase& Case : Cases) {
    // A missing fixture drops just its own case; the cases built from files made above still run.
    if (!fs::exists(Case.Source)) continue;
    const std::string File = PathOf(Case.Name);
    fs::copy_file(Case.Source, File, fs::copy_options::overwrite_existing);
    TImageIO IO;
    EXPECT_EQ(IO.ReadDocumentParams(File), Case.Pages) << Case.Name;
    EXPECT_EQ(IO.PagesInFile(), Case.Pages) << Case.Name;
    EXPECT_EQ(IO.Aborting, Case.Pages == 0) << Case.Name;
    if (!Case.Reason.empty()) {
      EXPECT_EQ(IO.FailureReason(), Case.Reason);
    }
    if (Case.Pages == 0) {
      EXPECT_NE(IO.FailureReason(), "") << Case.Name;
    }
    // A document without pages is still asked for page 1, to show that loading it fails as
    // counting did.
    const int Last = std::max(Case.Pages, 1);
    IO.LoadDocumentPage(File, Last);
    // Aborting alone is not enough: a page past the end reads nothing and reports no failure, so a
    // load counts as done when there are pixels too.
    EXPECT_EQ(!IO.Aborting && IO.Bitmap()->HasPixels(), Case.Loaded != ftNone)
        << Case.Name << ": " << IO.FailureReason();
    if (Case.Loaded != ftNone) {
      EXPECT_EQ(IO.Params.FileType, Case.Loaded) << Case.Name;
    }
  }
  // The name's reader speaks for a content nothing recognises.
  TImageIO ByName;
  ByName.LoadDocumentPage(PathOf("notes.tif"), 1);
  TImageIO Tiff;
  Tiff.LoadTiffPage(PathOf("notes.tif"));
  // The two texts are compared with each other, so the TIFF reader may word its message freely as
  // long as both ways report it.
  EXPECT_EQ(ByName.FailureReason(), Tiff.FailureReason());
  EXPECT_THROW(ByName.ReadDocumentParams(PathOf("missing.bmp")), EFileError);
  EXPECT_THROW(ByName.LoadDocumentPage(PathOf("missing.bmp"), 1), EFileError);
}

// Page n of a document of several pages is chosen the same way for every such format.
TEST_F(ImageIOTest, SelectPageChoosesThePageOfEveryFormatOfSeveralPages) {
  TIOParams Params;
  // Pages count from 1 and the indexes from 0, so page 4 becomes 3. Params names no format here,
  // and the four indexes are set together.
  SelectPage(Params, 4);
  EXPECT_EQ(Params.TiffImageIndex, 3);
  EXPECT_EQ(Params.GifImageIndex, 3);
  EXPECT_EQ(Params.IcoImageIndex, 3);
  EXPECT_EQ(Params.CurImageIndex, 3);
}

} // namespace
} // namespace vellora
