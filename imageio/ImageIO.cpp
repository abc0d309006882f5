/*
 * Loads, saves and probes images in files and streams. A format is resolved to a codec registry
 * row or, failing that, to a format table entry, and either is wrapped in a TReader or TWriter
 * whose Run the shared load and save templates call. Pixels go to the attached view's buffer or to
 * an owned bitmap, and settings and findings travel through Params. The templates start with
 * BeginWork, run the codec under Guarded and end in DoFinishWork. Failures go through Fail, which
 * records a reason and sets Aborting, the flag callers read for the outcome.
 */
#include "imageio/ImageIO.h"

#include "platform/FileError.h"
#include "raster/Resample.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

namespace vellora {

namespace {

// Drops the first character unchecked, so the extension must come with its dot: ".png" becomes
// "png".
std::string WithoutDot(const std::string& Extension) {
  return Extension.empty() ? Extension : Extension.substr(1);
}

// The reason a name that no row routes and no table entry claims is refused.
std::string NoCodecForName(const std::string& FileName, const char* Kind) {
  std::string Extension = LowerExtension(FileName);
  if (Extension.empty()) return std::string("no ") + Kind + " for a name without an extension";
  return std::string("no ") + Kind + " for " + Extension + " files";
}

// A registered format is refused by name, as in "WMF: no reader in this build"; an unregistered
// code 99 gives "no reader for format code 99".
std::string NoCodecForCode(int32_t FileType, const char* Kind) {
  if (const TCodecInfo* Row = FindCodec(FileType))
    return Row->Name + ": no " + Kind + " in this build";
  if (FileType == ftNone) return "no reader recognises this file";
  return std::string("no ") + Kind + " for format code " + std::to_string(FileType);
}

// A stream header: the format's tag zero-padded to 8 bytes, then the
// little-endian byte count of the image that follows.
constexpr size_t StreamHeaderSize = 12;

// Tag must point to 8 bytes already set to zero, because only the name's own bytes are copied; a
// name longer than 8 is cut.
void PutStreamTag(uint8_t* Tag, std::string_view Name) {
  std::memcpy(Tag, Name.data(), std::min<size_t>(Name.size(), 8));
}

// The image's byte count from a stream header naming Tag, or -1.
int64_t ReadStreamHeader(TStream& Stream, std::string_view Tag) {
  uint8_t Header[StreamHeaderSize] = {};
  if (Stream.Read(Header, sizeof(Header)) != sizeof(Header)) return -1;
  uint8_t Expected[8] = {};
  PutStreamTag(Expected, Tag);
  // An expected tag starting with a zero byte, as an empty one does, is refused; otherwise eight
  // zero bytes in a stream would pass for it.
  if (Expected[0] == 0 || std::memcmp(Header, Expected, sizeof(Expected)) != 0) return -1;
  // Widening each byte before the shift keeps the result non-negative: a top byte of 0x80 alone
  // gives 2147483648, so -1 stays free to mean failure.
  return int64_t(Header[8]) | int64_t(Header[9]) << 8 | int64_t(Header[10]) << 16 |
         int64_t(Header[11]) << 24;
}

bool WriteStreamHeader(TStream& Stream, std::string_view Tag, uint32_t Length) {
  uint8_t Header[StreamHeaderSize] = {};
  PutStreamTag(Header, Tag);
  // Lowest byte first: a length of 300 is stored as 2C 01 00 00.
  for (int I = 0; I < 4; ++I) Header[8 + I] = uint8_t(Length >> (8 * I));
  return Stream.WriteAll(Header, sizeof(Header));
}

} // namespace

TImageViewBase::~TImageViewBase() {
  // Walks a copy, so the loop holds even if the list changes during the calls. ViewRemoved clears
  // the user's FView, without which that user's destructor would later reach into a destroyed
  // view.
  auto Users = FUsers;
  for (TImageIO* User : Users) User->ViewRemoved(this);
}

TImageIO::TImageIO(TImageViewBase* View) {
  // Attached before the defaults are set, because OwnerInfo takes size and resolution from the
  // view and its buffer.
  AttachView(View);
  Params.SetDefaultParams(OwnerInfo());
}

TImageIO::~TImageIO() {
  // Without this the view's destructor would call ViewRemoved on a destroyed object.
  if (FView) std::erase(FView->FUsers, this);
}

// Leaves the old view's list before joining the new one, so attaching the same view twice still
// leaves one entry. The image isn't carried over: gaining a view discards the owned bitmap with
// its pixels, and losing one starts from an empty owned bitmap.
void TImageIO::AttachView(TImageViewBase* View) {
  if (FView) std::erase(FView->FUsers, this);
  FView = View;
  if (!View) {
    UseOwnBitmap();
    return;
  }
  View->FUsers.push_back(this);
  FOwnBitmap.reset();
  if (TRasterBitmap* Buffer = Bitmap()) Buffer->SetMonoConversion(FMonoConversion);
}

void TImageIO::ViewRemoved(TImageViewBase* View) {
  // A notice from a view that is no longer the attached one must not detach the current one.
  if (FView != View) return;
  FView = nullptr;
  UseOwnBitmap();
}

void TImageIO::UseOwnBitmap() {
  if (!FOwnBitmap) FOwnBitmap = std::make_unique<TRasterBitmap>();
  FOwnBitmap->SetMonoConversion(FMonoConversion);
}

void TImageIO::SetMonoConversion(TMonoConversion Value) {
  FMonoConversion = Value;
  if (TRasterBitmap* Buffer = Bitmap()) Buffer->SetMonoConversion(Value);
}

TIOParamsOwnerInfo TImageIO::OwnerInfo() const {
  TIOParamsOwnerInfo Info;
  if (const TRasterBitmap* Buffer = Bitmap()) {
    Info.Width = Buffer->Width();
    Info.Height = Buffer->Height();
  }
  if (FView) {
    Info.DpiX = FView->DpiX();
    Info.DpiY = FView->DpiY();
  }
  return Info;
}

void TImageIO::BeginWork() {
  // Starts out as failed, so an operation that stops before its codec runs is reported as such;
  // RunReader and RunWriter clear the flag when they begin.
  Aborting = true;
  FFailureReason.clear();
  FProgress.Aborting = &Aborting;
  FProgress.Reason = &FFailureReason;
}

void TImageIO::FillProgress() {
  // Starts from a fresh record so that nothing from the previous run carries over, then wires it
  // to this object's handler, flag and reason.
  FProgress = TProgressRec{};
  FProgress.Handler = &OnProgress;
  FProgress.Sender = this;
  FProgress.Aborting = &Aborting;
  FProgress.Reason = &FFailureReason;
}

void TImageIO::Fail(std::string Why) {
  FProgress.Reason = &FFailureReason;
  FProgress.Fail(std::move(Why));
  // Set directly as well, since Refuse can get here before BeginWork has pointed the record at
  // this flag.
  Aborting = true;
}

void TImageIO::Refuse(std::string Why) {
  // Refuse runs without BeginWork, so a reason left by an earlier operation has to be cleared
  // here.
  FFailureReason.clear();
  Fail(std::move(Why));
  DoFinishWork();
}

std::string TImageIO::NoMemoryReason() const {
  // The size is named only once a reader or writer has a plausible one in Params, as in "not
  // enough memory for a 5000 x 7000 page".
  if (Params.Width <= 0 || Params.Height <= 0) return "not enough memory";
  return "not enough memory for a " + std::to_string(Params.Width) + " x " +
         std::to_string(Params.Height) + " page";
}

// Turns memory and raster exceptions into a recorded failure; other exception types pass through
// to the caller. True only means that Work returned normally: a codec may still have failed
// through the progress record, so callers check Aborting too.
bool TImageIO::Guarded(const std::function<void()>& Work) {
  try {
    Work();
    return true;
  } catch (const std::bad_alloc&) {
    Fail(NoMemoryReason());
  } catch (const std::length_error&) {
    Fail(NoMemoryReason());
  } catch (const ERasterError& Error) {
    Fail(Error.what());
  }
  return false;
}

void TImageIO::DoFinishWork() {
  // The closing 100 is sent after a failure too, so a listener must judge the outcome by Aborting.
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

void TImageIO::RefreshView() {
  if (FView) FView->Refresh();
}

// ---- the codecs as the templates run them

TImageIO::TReader TImageIO::ReaderOf(const TCodecInfo& Row, bool ParamsOnly) {
  // Run stays empty when the row lacks the needed function, and whoever runs the reader tests for
  // that and reports it. The lambda holds this object and uses Params as they are at the time of
  // the call.
  TReader Reader{Row.FileType, Row.Name, Row.StreamTag, {}};
  // For parameters alone, page counting is preferred over ReadParams. The full Read is not a
  // fallback, so such a probe doesn't decode the image by surprise.
  TCodecReader Read = !ParamsOnly ? Row.Read : Row.CountPages ? Row.CountPages : Row.ReadParams;
  if (Read)
    Reader.Run = [this, Read](TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget,
                              std::unique_ptr<TAlphaMask>& Mask) {
      return Read({Stream, Bitmap, Params, FProgress, Budget, Mask});
    };
  return Reader;
}

// Table functions have no use for the byte budget or the mask and return nothing, so a run counts
// as one page.
TImageIO::TReader TImageIO::ReaderOf(const FileFormatEntry& Entry, bool Preview) {
  TReader Reader{Entry.FileType, Entry.Description, "", {}};
  if (Entry.Read)
    Reader.Run = [this, Read = Entry.Read, Preview](TStream& Stream, TRasterBitmap& Bitmap, int64_t,
                                                    std::unique_ptr<TAlphaMask>&) {
      Read(Stream, Bitmap, Params, Preview, FProgress);
      return 1;
    };
  return Reader;
}

TImageIO::TReader TImageIO::ReaderForCode(int32_t FileType) {
  if (const TCodecInfo* Row = FindCodec(FileType)) return ReaderOf(*Row, false);
  return {FileType, "format " + std::to_string(FileType), "", {}};
}

TImageIO::TWriter TImageIO::WriterOf(const TCodecInfo& Row) {
  TWriter Writer{Row.Name, Row.StreamTag, {}, Row.WritesGrey};
  // The bitmap is looked up when Run is called, not here, so callers must have checked that there
  // is one.
  if (TCodecWriter Write = Row.Write)
    Writer.Run = [this, Write](TStream& Stream) { Write(Stream, *Bitmap(), Params, FProgress); };
  return Writer;
}

// Table writers record what they wrote in Params, as a load would.
TImageIO::TWriter TImageIO::WriterOf(const FileFormatEntry& Entry, const std::string& FileName) {
  // Entry is held by reference and must outlive the writer, which holds for entries in the format
  // table. Its Write is called unchecked, so callers refuse entries without one first.
  return {Entry.Description, "", [this, &Entry, FileName](TStream& Stream) {
            Params.FileType = Entry.FileType;
            if (!FileName.empty()) Params.FileName = FileName;
            Entry.Write(Stream, *Bitmap(), Params, FProgress);
          }};
}

TImageIO::TWriter TImageIO::WriterForCode(int32_t FileType) {
  if (const TCodecInfo* Row = FindCodec(FileType)) return WriterOf(*Row);
  return {"format " + std::to_string(FileType), "", {}};
}

// ---- load and save templates

void TImageIO::FinishLoad(std::unique_ptr<TAlphaMask>& Mask) {
  TRasterBitmap& Buffer = *Bitmap();
  // The order matters: the mask becomes the alpha channel first so that AdjustDpi resizes it with
  // the pixels, and the view gets the resolution last, after AdjustDpi may have changed it.
  if (Mask) Guarded([&] { Buffer.AlphaFromMask(Mask.get()); });
  if (AutoAdjustDPI) Guarded([&] { AdjustDpi(); });
  if (FView) FView->SetResolution(Params.DpiX(), Params.DpiY());
}

int TImageIO::RunReader(TStream& Stream, int64_t Budget, const TReader& Reader) {
  TRasterBitmap& Buffer = *Bitmap();
  Aborting = false;
  // Otherwise the previous image's alpha channel would stay on the new one.
  Buffer.RemoveAlphaChannel();
  FillProgress();
  int Count = 0;
  std::unique_ptr<TAlphaMask> Mask;
  // Cleared so that, after the run, a code found here can only have come from the reader.
  Params.FileType = ftNone;
  if (!Reader.Run)
    Fail(Reader.Name + ": no reader in this build");
  else
    Guarded([&] {
      Count = Reader.Run(Stream, Buffer, Budget, Mask);
      // A file-backed page may still hold its last row; failing to write it
      // back belongs to this load, not to whoever touches the page next.
      Buffer.ReleaseFileRows();
    });
  FinishLoad(Mask);
  if (Aborting) Fail(Reader.Name + ": the file could not be read");
  // A reader that tells the kind by the bytes (a metafile named for the
  // other kind) names it; every other read takes the code that chose it.
  if (Params.FileType == ftNone) Params.FileType = Reader.FileType;
  // Refreshed after a failure too, since the reader may already have changed the buffer.
  RefreshView();
  return Count;
}

void TImageIO::LoadFileWith(const std::string& FileName, const TReader& Reader) {
  BeginWork();
  if (!Bitmap()) return DoFinishWork();
  Params.ResetInfo();
  {
    // The block closes the file before DoFinishWork, so an OnFinishWork handler can open or
    // replace it.
    TFileStream Stream(FileName, TFileMode::Read);
    RunReader(Stream, Stream.Size(), Reader);
    Params.FileName = FileName;
  }
  DoFinishWork();
}

int TImageIO::LoadStreamWith(TStream& Stream, const TReader& Reader) {
  BeginWork();
  int Count = 0;
  if (Bitmap()) {
    Params.ResetInfo();
    // With headers on, the budget is the byte count from the header; without them no size is known
    // and the reader gets 0. A negative value means the header was short or named another format.
    int64_t Budget = StreamHeaders ? ReadStreamHeader(Stream, Reader.StreamTag) : 0;
    if (Budget < 0) {
      Fail("no " + Reader.Name + " stream header here");
    } else {
      Count = RunReader(Stream, Budget, Reader);
      Params.FileName.clear();
    }
  }
  DoFinishWork();
  return Count;
}

bool TImageIO::PrepareForSave(const TWriter& Writer) {
  TRasterBitmap& Buffer = *Bitmap();
  // Writing an empty buffer would produce a file that claims an image it does not hold.
  if (!Buffer.HasPixels()) {
    Fail("the image is empty");
    return false;
  }
  // Black-and-white and 24-bit images go to the writer as they are, 8-bit grey only if it takes
  // grey. Anything else is converted in the buffer itself, not in a copy, so the image stays
  // 24-bit after the save.
  TPixelFormat Format = Buffer.PixelFormat();
  if (Format == pf24bgr || Format == pf1bw || (Format == pf8gray && Writer.TakesGrey)) return true;
  return Guarded([&] { Buffer.ConvertPixelFormat(pf24bgr); });
}

void TImageIO::RunWriter(TStream& Stream, const TWriter& Writer) {
  Aborting = false;
  FillProgress();
  if (!Writer.Run)
    Fail(Writer.Name + ": no writer in this build");
  else
    Guarded([&] { Writer.Run(Stream); });
}

void TImageIO::SaveFileWith(const std::string& FileName, const TWriter& Writer) {
  BeginWork();
  // Checked before the file is opened, so an empty image doesn't touch the target.
  if (!Bitmap() || !PrepareForSave(Writer)) return DoFinishWork();
  {
    TFileStream Stream(FileName, CreateNoFollow ? TFileMode::ReplaceNoFollow : TFileMode::Replace);
    RunWriter(Stream, Writer);
    // A failed save leaves the old file as it was; the abort flag reports it.
    if (!Aborting && !Stream.Commit()) Fail("the written file could not take the old one's place");
    if (Aborting) Fail(Writer.Name + ": the file could not be written");
  }
  DoFinishWork();
}

void TImageIO::SaveStreamWith(TStream& Stream, const TWriter& Writer) {
  BeginWork();
  if (!Bitmap() || !PrepareForSave(Writer)) return DoFinishWork();
  // The length is known only after the codec has run, so a header with length 0 goes out first and
  // is rewritten afterwards. With headers on, the stream must therefore be able to seek.
  int64_t HeaderAt = Stream.Position();
  if (StreamHeaders && !WriteStreamHeader(Stream, Writer.StreamTag, 0)) {
    Fail("the stream header could not be written");
    return DoFinishWork();
  }
  RunWriter(Stream, Writer);
  if (StreamHeaders && !Aborting) {
    int64_t End = Stream.Position();
    // A header at 100 and an end at 1112 give 1112 - 100 - 12 = 1000 image bytes.
    int64_t Length = End - HeaderAt - int64_t(StreamHeaderSize);
    // The range is checked before the cast to 32 bits, which would silently wrap a larger length.
    // The last seek returns to the end, so that whatever the caller writes next follows the image.
    bool Patched = Length >= 0 && Length <= int64_t(UINT32_MAX) && Stream.Seek(HeaderAt) &&
                   WriteStreamHeader(Stream, Writer.StreamTag, uint32_t(Length)) &&
                   Stream.Seek(End);
    if (!Patched) Fail("the stream header could not be completed");
  }
  if (Aborting) Fail(Writer.Name + ": the image could not be written");
  DoFinishWork();
}

// ---- the operations the program uses

int TImageIO::LoadTiffPage(const std::string& FileName) {
  int Count = 0;
  {
    TFileStream Stream(FileName, TFileMode::Read);
    BeginWork();
    Aborting = false;
    if (!Bitmap()) {
      DoFinishWork();
      return 0;
    }
    Params.ResetInfo();
    Count = RunReader(Stream, Stream.Size(), ReaderForCode(ftTiff));
    // Handlers called from DoFinishWork see an empty name here; the real one is stored once the
    // stream is closed.
    Params.FileName.clear();
    DoFinishWork();
  }
  Params.FileName = FileName;
  return Count;
}

void TImageIO::LoadFile(const std::string& FileName) {
  // Without a bitmap nothing happens at all: no events, and Aborting and Params keep their values.
  if (!Bitmap()) return;
  if (FileName.empty()) return Refuse("no file name given");
  // A row that claims the name wins; the table is asked by extension only when none does.
  if (const TCodecInfo* Row = RouteFor(FileName, false)) return LoadRow(FileName, *Row);
  Params.FileName.clear();
  Params.FileType = ftNone;
  Params.ResetInfo();
  LoadByTable(FileName, FindFormatByExtension(WithoutDot(LowerExtension(FileName))),
              NoCodecForName(FileName, "reader"));
}

// A TIFF page opens its file before anything else, so a missing file leaves Params untouched.
void TImageIO::LoadRow(const std::string& FileName, const TCodecInfo& Row) {
  if (Row.FileType == ftTiff)
    LoadTiffPage(FileName);
  else
    LoadFileWith(FileName, ReaderOf(Row, false));
}

// Only the formats both listed in the table and routed by LoadFile have a
// loader of their own here; every other code goes through the table.
void TImageIO::LoadFileOfType(const std::string& FileName, int32_t FileType) {
  const TCodecInfo* Row = FindCodec(FileType);
  // A row such as Windows Metafile, with place 9 and roLoad, takes this way even if it has no
  // Read; RunReader then reports the missing reader by name.
  if (Row && Row->TablePlace >= 0 && (Row->Routes & roLoad)) return LoadRow(FileName, *Row);
  Params.ResetInfo();
  Params.FileName.clear();
  Params.FileType = ftNone;
  LoadByTable(FileName, FindFormatByCode(FileType), NoCodecForCode(FileType, "reader"));
}

void TImageIO::LoadByTable(const std::string& FileName, const FileFormatEntry* Entry,
                           const std::string& WhyNot) {
  // WhyNot comes from the caller because only it knows whether the search went by name or by code.
  if (!Entry || !Entry->Read) return Refuse(WhyNot);
  LoadFileWith(FileName, ReaderOf(*Entry, false));
}

void TImageIO::SaveFile(const std::string& FileName) {
  if (const TCodecInfo* Row = RouteFor(FileName, true))
    return SaveFileWith(FileName, WriterOf(*Row));
  const FileFormatEntry* Entry = FindFormatByExtension(WithoutDot(LowerExtension(FileName)));
  // Tested here because the table writer calls Entry->Write without a check.
  if (!Entry || !Entry->Write) return Refuse(NoCodecForName(FileName, "writer"));
  SaveFileWith(FileName, WriterOf(*Entry, FileName));
}

// Writes BMP whatever extension the name carries.
void TImageIO::SaveBmpFile(const std::string& FileName) {
  SaveFileWith(FileName, WriterForCode(ftBmp));
}

// ---- parameters only and streams

// Codes without a row are the table's run-time entries.
void TImageIO::ParamsWith(TStream& Stream, int32_t FileType, int64_t Budget) {
  BeginWork();
  Params.ResetInfo();
  const TCodecInfo* Row = FindCodec(FileType);
  // The table is searched only for codes without a row. If neither is found, the reader has an
  // empty Run and is refused below.
  const FileFormatEntry* Entry = Row ? nullptr : FindFormatByCode(FileType);
  TReader Reader = Row ? ReaderOf(*Row, true) : Entry ? ReaderOf(*Entry, true) : TReader{};
  const bool CountsPages = Row && Row->CountPages;
  Aborting = false;
  FillProgress();
  // The shown image stays as it is: codecs that insist on a buffer get a scratch one.
  TRasterBitmap Scratch;
  std::unique_ptr<TAlphaMask> Mask;
  int Pages = 0;
  Params.FileType = ftNone;
  if (!Reader.Run)
    Fail(NoCodecForCode(FileType, "reader"));
  else
    Guarded([&] { Pages = Reader.Run(Stream, Scratch, Budget, Mask); });
  if (Aborting) Fail(Reader.Name + ": the file could not be read");
  // A row's CountPages result is used as it is, so 5 pages give 5. Other readers count as one page
  // whatever Run returned, and a failure gives 0.
  FPagesInFile = Aborting ? 0 : CountsPages ? Pages : 1;
  if (Params.FileType == ftNone) Params.FileType = FileType;
  DoFinishWork();
}

void TImageIO::ParamsFromFile(const std::string& FileName) {
  // The content alone decides here; the name's extension is not compared.
  ParamsFromFileFormat(FileName, DetectFileFormat(FileName, false));
}

void TImageIO::ParamsFromFileFormat(const std::string& FileName, int32_t FileType) {
  // Set before the file is opened, so an exception from opening leaves the operation marked as
  // failed; BeginWork comes later, in ParamsWith.
  Aborting = true;
  TFileStream Stream(FileName, TFileMode::Read);
  ParamsWith(Stream, FileType, Stream.Size());
  Params.FileName = FileName;
}

int32_t TImageIO::DocumentFormat(const std::string& FileName) {
  int32_t Content = ftNone;
  {
    // Closed at the end of the block, before the caller opens the file again to read it.
    TFileStream Stream(FileName, TFileMode::Read);
    Content = DetectStreamFormat(Stream);
  }
  // Content outranks the name: a PNG named scan.jpg is read as PNG. The extension counts only when
  // the bytes tell nothing.
  if (Content != ftNone) return Content;
  return LoadCodeForExtension(FileName);
}

int TImageIO::ReadDocumentParams(const std::string& FileName, int Page) {
  // The page is chosen first, because the reader learns it through Params. The result is the
  // file's page count, or 0 when reading failed.
  SelectPage(Params, Page);
  ParamsFromFileFormat(FileName, DocumentFormat(FileName));
  return FPagesInFile;
}

void TImageIO::LoadDocumentPage(const std::string& FileName, int Page) {
  SelectPage(Params, Page);
  const int32_t FileType = DocumentFormat(FileName);
  // A registered format goes straight to its row, without the place and route test of
  // LoadFileOfType. Codes without a row go through the table, and unrecognised files get a last
  // try by name.
  if (const TCodecInfo* Row = FindCodec(FileType); Row && Bitmap()) return LoadRow(FileName, *Row);
  if (FileType != ftNone) return LoadFileOfType(FileName, FileType);
  LoadFile(FileName);
}

void TImageIO::LoadFromStream(TStream& Stream) {
  // The load reads from the current position, so it relies on detection putting the stream back
  // where it was.
  LoadFromStreamFormat(Stream, DetectStreamFormat(Stream));
}

// Formats without a stream tag have no stream loads; codes without a row
// may be run-time table entries.
void TImageIO::LoadFromStreamFormat(TStream& Stream, int32_t FileType) {
  const TCodecInfo* Row = FindCodec(FileType);
  if (Row && !Row->StreamTag.empty()) {
    LoadStreamWith(Stream, ReaderOf(*Row, false));
    return;
  }
  // A row without a tag leaves Entry null, so it is refused rather than looked up in the table
  // under the same code.
  const FileFormatEntry* Entry = Row ? nullptr : FindFormatByCode(FileType);
  if (!Entry || !Entry->Read) return Refuse(NoCodecForCode(FileType, "reader"));
  LoadStreamWith(Stream, ReaderOf(*Entry, false));
}

void TImageIO::SaveToStream(TStream& Stream, int32_t FileType) {
  const TCodecInfo* Row = FindCodec(FileType);
  // Saving also needs roSave, so a load-only row is refused even when it has a tag.
  if (Row && !Row->StreamTag.empty() && (Row->Routes & roSave))
    return SaveStreamWith(Stream, WriterOf(*Row));
  const FileFormatEntry* Entry = Row ? nullptr : FindFormatByCode(FileType);
  if (!Entry || !Entry->Write) return Refuse(NoCodecForCode(FileType, "writer"));
  SaveStreamWith(Stream, WriterOf(*Entry, ""));
}

int TImageIO::LoadFromStreamTiff(TStream& Stream) {
  // Returns the reader's page count, or 0 when there is no bitmap or the expected header is
  // missing.
  return LoadStreamWith(Stream, ReaderForCode(ftTiff));
}

void TImageIO::SaveToStreamTiff(TStream& Stream) {
  SaveStreamWith(Stream, WriterForCode(ftTiff));
}

void TImageIO::SaveToStreamBmp(TStream& Stream) {
  SaveStreamWith(Stream, WriterForCode(ftBmp));
}

// ---- resolution

void TImageIO::AdjustDpi() {
  // Makes the two resolutions equal by resizing one side. A 2000 x 1000 image at 200 x 100 dpi
  // gets a height of 1000 / 100 * 200 = 2000 and ends at 200 x 200 dpi; a 1000 x 2000 one at the
  // same resolution gets a width of 1000 / 200 * 100 = 500 and ends at 100 x 100.
  int DpiX = Params.DpiX(), DpiY = Params.DpiY();
  TRasterBitmap& Buffer = *Bitmap();
  int Width = Buffer.Width(), Height = Buffer.Height();
  // Nothing to do when both agree, and no ratio can be formed when one is unknown; this also rules
  // out dividing by zero.
  if (DpiX == DpiY || DpiX <= 0 || DpiY <= 0 || !Buffer.HasPixels()) return;
  double NewWidth = Width, NewHeight = Height;
  if (Height < Width)
    NewHeight = double(Height) / DpiY * DpiX;
  else
    NewWidth = double(Width) / DpiX * DpiY;
  // A resolution pair from a hostile header must not ask for an impossible size.
  if (NewWidth < 1 || NewHeight < 1 || NewWidth > INT_MAX || NewHeight > INT_MAX)
    throw ERasterError("resolution adjustment out of range");
  // Fractions are dropped, so 2289.8 becomes 2289; the check above keeps both sides at 1 or more
  // and within int.
  int TargetWidth = int(NewWidth), TargetHeight = int(NewHeight);
  bool HasAlpha = Buffer.HasAlphaChannel();
  Resample(Buffer, TargetWidth, TargetHeight, FilteredAdjustDPI);
  // The alpha channel is resized separately and must end up the same size as the pixels it belongs
  // to.
  if (HasAlpha) Resample(Buffer.AlphaChannel(), TargetWidth, TargetHeight, FilteredAdjustDPI);
  // Width and Height still hold the old size, so this picks the same side that was resized above.
  if (Height < Width)
    Params.SetDpiY(DpiX);
  else
    Params.SetDpiX(DpiY);
}

// ---- detection

int32_t TImageIO::DetectStreamFormat(TStream& Stream) {
  int64_t Start = Stream.Position();
  try {
    for (const auto& Entry : FormatTable()) {
      if (!Entry.Test) continue;
      // Tests run in table order and the first hit wins. Built-in entries answer false, so a
      // run-time format can claim the stream before DetectByContent is asked. The position is
      // restored after each test, because the next one must see the same bytes.
      bool Hit = Entry.Test(Stream);
      Stream.Seek(Start);
      if (Hit) return Entry.FileType;
    }
    return DetectByContent(Stream);
  } catch (const std::exception&) {
  }
  // Reached only after an exception, which counts as an unrecognised stream; the position is put
  // back for the caller.
  Stream.Seek(Start);
  return ftNone;
}

int32_t TImageIO::DetectFileFormat(const std::string& FileName, bool CheckExtension) {
  int32_t FileType = ftNone;
  try {
    TFileStream Stream(FileName, TFileMode::Read);
    FileType = DetectStreamFormat(Stream);
  } catch (const EFileError&) {
    // A file that can't be opened gives the same answer as one that isn't recognised.
    return ftNone;
  }
  if (!CheckExtension || FileType == ftNone) return FileType;
  const FileFormatEntry* Entry = FindFormatByExtension(WithoutDot(LowerExtension(FileName)));
  if (!Entry) return ftNone;
  // Between icon and cursor the name decides: icon content in a file whose extension is listed for
  // cursors returns ftCur.
  if (FileType == ftIco || FileType == ftCur) return Entry->FileType;
  // Content and name must agree here, so PNG bytes in a file named .bmp give ftNone.
  return FileType == Entry->FileType ? FileType : ftNone;
}

} // namespace vellora
