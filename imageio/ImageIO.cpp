#include "imageio/ImageIO.h"

#include "imageio/Signatures.h"
#include "imageio/bmp/Bmp.h"
#include "imageio/tiff/TiffReader.h"
#include "imageio/tiff/TiffWriter.h"
#include "platform/FileError.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vellora {

namespace {

struct TExtensionRoute {
  const char* Extension;
  int32_t FileType;
  bool Load, Save;
};

// The extensions the facade routes to its own codecs; the rest go to the format table.
constexpr TExtensionRoute ExtensionRoutes[] = {
    {".jpg", ftJpeg, true, true},  {".jpeg", ftJpeg, true, true}, {".jpe", ftJpeg, true, true},
    {".jp2", ftJp2, true, true},   {".j2k", ftJ2k, true, true},   {".jpc", ftJ2k, true, true},
    {".j2c", ftJ2k, true, true},   {".png", ftPng, true, true},   {".tif", ftTiff, true, true},
    {".tiff", ftTiff, true, true}, {".fax", ftTiff, true, true},  {".g3n", ftTiff, true, true},
    {".g3f", ftTiff, true, true},  {".pcx", ftPcx, true, true},   {".gif", ftGif, true, true},
    {".wmf", ftWmf, true, false},  {".emf", ftEmf, true, false},  {".bmp", ftBmp, true, true},
    {".dib", ftBmp, true, true},   {".rle", ftBmp, true, true},   {".cur", ftCur, true, false},
    {".ico", ftIco, true, true},   {".tga", ftTga, true, true},   {".targa", ftTga, true, true},
    {".vda", ftTga, true, true},   {".icb", ftTga, true, true},   {".vst", ftTga, true, true},
    {".win", ftTga, true, true},   {".pxm", ftPnm, true, true},   {".ppm", ftPnm, true, true},
    {".pgm", ftPnm, true, true},   {".pbm", ftPnm, true, true},   {".wbmp", ftWbmp, true, true},
    {".avi", ftAvi, true, false},  {".ps", ftPs, false, true},    {".eps", ftPs, false, true},
    {".pdf", ftPdf, false, true},
};

int32_t RouteFor(const std::string& FileName, bool Save) {
  std::string Extension = LowerExtension(FileName);
  for (const auto& Route : ExtensionRoutes)
    if (Extension == Route.Extension && (Save ? Route.Save : Route.Load)) return Route.FileType;
  return ftNone;
}

std::string WithoutDot(const std::string& Extension) {
  return Extension.empty() ? Extension : Extension.substr(1);
}

// The name a stream header gives each format (zero-padded to 8 bytes, then
// the little-endian byte count of the image that follows).
const char* StreamTag(int32_t FileType) {
  switch (FileType) {
  case ftTiff:
    return "TIFF";
  case ftGif:
    return "GIF";
  case ftJpeg:
    return "JFIF";
  case ftPcx:
    return "PCX2";
  case ftBmp:
    return "BMP";
  case ftIco:
    return "ICO";
  case ftCur:
    return "CUR";
  case ftPng:
    return "PNG";
  case ftTga:
    return "TGA";
  case ftPnm:
    return "PNM";
  case ftJp2:
    return "JP2";
  case ftJ2k:
    return "J2K";
  case ftWbmp:
    return "WBMP";
  default:
    return "";
  }
}

constexpr size_t StreamHeaderSize = 12;

// The format's name, zero-padded to the 8 bytes a stream header gives it.
void PutStreamTag(uint8_t* Tag, int32_t FileType) {
  std::string_view Name = StreamTag(FileType);
  std::memcpy(Tag, Name.data(), std::min<size_t>(Name.size(), 8));
}

// The image's byte count from a stream header naming FileType, or -1.
int64_t ReadStreamHeader(TStream& Stream, int32_t FileType) {
  uint8_t Header[StreamHeaderSize] = {};
  if (Stream.Read(Header, sizeof(Header)) != sizeof(Header)) return -1;
  uint8_t Expected[8] = {};
  PutStreamTag(Expected, FileType);
  if (Expected[0] == 0 || std::memcmp(Header, Expected, sizeof(Expected)) != 0) return -1;
  return int64_t(Header[8]) | int64_t(Header[9]) << 8 | int64_t(Header[10]) << 16 |
         int64_t(Header[11]) << 24;
}

bool WriteStreamHeader(TStream& Stream, int32_t FileType, uint32_t Length) {
  uint8_t Header[StreamHeaderSize] = {};
  PutStreamTag(Header, FileType);
  for (int I = 0; I < 4; ++I) Header[8 + I] = uint8_t(Length >> (8 * I));
  return Stream.WriteAll(Header, sizeof(Header));
}

// Whole bytes of one pixel, or 0 for the 1-bit format.
int PixelBytes(TPixelFormat Format) {
  return BitsPerPixel(Format) / 8;
}

// Source index and weight (0..256 towards the next one) of each destination position.
struct TSample {
  int Index, Next, Weight;
};

std::vector<TSample> SampleTable(int Source, int Dest, bool Filtered) {
  std::vector<TSample> Table(static_cast<size_t>(Dest));
  for (int I = 0; I < Dest; ++I) {
    if (!Filtered) {
      int Index = int(int64_t(I) * Source / Dest);
      Table[size_t(I)] = {Index, Index, 0};
      continue;
    }
    double At = std::clamp((I + 0.5) * Source / Dest - 0.5, 0.0, double(Source - 1));
    int Index = int(At);
    Table[size_t(I)] = {Index, std::min(Index + 1, Source - 1), int((At - Index) * 256)};
  }
  return Table;
}

void ResampleRow1Bit(const uint8_t* In, uint8_t* Out, const std::vector<TSample>& Columns) {
  for (size_t X = 0; X < Columns.size(); ++X) {
    int From = Columns[X].Index;
    uint8_t Bit = uint8_t(0x80 >> (X & 7));
    if (In[From >> 3] & (0x80 >> (From & 7)))
      Out[X >> 3] |= Bit;
    else
      Out[X >> 3] &= uint8_t(~Bit);
  }
}

void ResampleRowBytes(const uint8_t* Top, const uint8_t* Bottom, int RowWeight, uint8_t* Out,
                      const std::vector<TSample>& Columns, int Bytes) {
  for (size_t X = 0; X < Columns.size(); ++X) {
    const TSample& C = Columns[X];
    for (int B = 0; B < Bytes; ++B) {
      int Upper = Top[C.Index * Bytes + B] * (256 - C.Weight) + Top[C.Next * Bytes + B] * C.Weight;
      int Lower =
          Bottom[C.Index * Bytes + B] * (256 - C.Weight) + Bottom[C.Next * Bytes + B] * C.Weight;
      Out[X * size_t(Bytes) + B] =
          uint8_t((int64_t(Upper) * (256 - RowWeight) + int64_t(Lower) * RowWeight) >> 16);
    }
  }
}

// Resamples Bitmap to Width x Height; only whole-byte 8-bit formats are
// filtered (sample sizes above a byte would need their own arithmetic).
void Resample(TRasterBitmap& Bitmap, int Width, int Height, bool Filtered) {
  TPixelFormat Format = Bitmap.PixelFormat();
  int Bytes = PixelBytes(Format);
  bool Blend = Filtered && (Format == pf24bgr || Format == pf8gray);
  TRasterBitmap Out;
  Out.Allocate(Width, Height, Format);
  std::copy(Bitmap.Palette(), Bitmap.Palette() + 256, Out.Palette());
  auto Columns = SampleTable(Bitmap.Width(), Width, Blend);
  auto Rows = SampleTable(Bitmap.Height(), Height, Blend);
  // Rows of a file-backed store are valid only until the next Scanline call: keep copies.
  size_t RowLen = size_t(Bitmap.RowLen());
  std::vector<uint8_t> Top(RowLen), Bottom(RowLen);
  for (int Y = 0; Y < Height; ++Y) {
    const TSample& R = Rows[size_t(Y)];
    std::memcpy(Top.data(), Bitmap.Scanline(R.Index), RowLen);
    std::memcpy(Bottom.data(), Bitmap.Scanline(R.Next), RowLen);
    uint8_t* Dest = Out.Scanline(Y);
    if (Format == pf1bw)
      ResampleRow1Bit(Top.data(), Dest, Columns);
    else if (Blend)
      ResampleRowBytes(Top.data(), Bottom.data(), R.Weight, Dest, Columns, Bytes);
    else
      for (size_t X = 0; X < Columns.size(); ++X)
        std::memcpy(Dest + X * size_t(Bytes), Top.data() + Columns[X].Index * Bytes, size_t(Bytes));
  }
  Bitmap.TakeStoreFrom(Out);
}

} // namespace

std::string LowerExtension(const std::string& FileName) {
  size_t NameStart = FileName.find_last_of('/');
  NameStart = NameStart == std::string::npos ? 0 : NameStart + 1;
  size_t Dot = FileName.find_last_of('.');
  if (Dot == std::string::npos || Dot < NameStart) return {};
  std::string Extension = FileName.substr(Dot);
  std::transform(Extension.begin(), Extension.end(), Extension.begin(),
                 [](unsigned char C) { return char(std::tolower(C)); });
  return Extension;
}

int32_t LoadCodeForExtension(const std::string& FileName) {
  return RouteFor(FileName, false);
}

TImageViewBase::~TImageViewBase() {
  auto Users = FUsers;
  for (TImageIO* User : Users) User->ViewRemoved(this);
}

TImageIO::TImageIO(TImageViewBase* View) {
  AttachView(View);
  Params.SetDefaultParams(OwnerInfo());
}

TImageIO::~TImageIO() {
  if (FView) std::erase(FView->FUsers, this);
}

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

void TImageIO::FillProgress() {
  FProgress = TProgressRec{};
  FProgress.Handler = &OnProgress;
  FProgress.Sender = this;
  FProgress.Aborting = &Aborting;
}

bool TImageIO::Guarded(const std::function<void()>& Work) {
  try {
    Work();
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  } catch (const ERasterError&) {
  }
  Aborting = true;
  return false;
}

void TImageIO::DoFinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

void TImageIO::RefreshView() {
  if (FView) FView->Refresh();
}

void TImageIO::Unsupported() {
  Aborting = true;
  DoFinishWork();
}

// ---- load and save templates

void TImageIO::FinishLoad(std::unique_ptr<TAlphaMask>& Mask) {
  TRasterBitmap& Buffer = *Bitmap();
  if (Mask) Guarded([&] { Buffer.AlphaFromMask(Mask.get()); });
  if (AutoAdjustDPI) Guarded([&] { AdjustDpi(); });
  if (FView) FView->SetResolution(Params.DpiX(), Params.DpiY());
}

void TImageIO::LoadFileWith(const std::string& FileName, int32_t FileType,
                            const TCodecRun& Reader) {
  Aborting = true;
  FProgress.Aborting = &Aborting;
  TRasterBitmap* Buffer = Bitmap();
  if (!Buffer) return DoFinishWork();
  Params.ResetInfo();
  {
    TFileStream Stream(FileName, TFileMode::Read);
    Aborting = false;
    Buffer->RemoveAlphaChannel();
    FillProgress();
    std::unique_ptr<TAlphaMask> Mask;
    Guarded([&] { Reader(Stream, Stream.Size(), Mask); });
    FinishLoad(Mask);
    Params.FileType = FileType;
    Params.FileName = FileName;
    RefreshView();
  }
  DoFinishWork();
}

void TImageIO::LoadStreamWith(TStream& Stream, int32_t FileType, const TCodecRun& Reader) {
  Aborting = true;
  FProgress.Aborting = &Aborting;
  TRasterBitmap* Buffer = Bitmap();
  if (!Buffer) return DoFinishWork();
  Params.ResetInfo();
  int64_t Budget = StreamHeaders ? ReadStreamHeader(Stream, FileType) : 0;
  if (Budget < 0) return DoFinishWork();
  Aborting = false;
  Buffer->RemoveAlphaChannel();
  FillProgress();
  std::unique_ptr<TAlphaMask> Mask;
  Guarded([&] { Reader(Stream, Budget, Mask); });
  FinishLoad(Mask);
  Params.FileType = FileType;
  Params.FileName.clear();
  RefreshView();
  DoFinishWork();
}

bool TImageIO::PrepareForSave() {
  TRasterBitmap& Buffer = *Bitmap();
  // Writing an empty buffer would produce a file that claims an image it does not hold.
  if (!Buffer.HasPixels()) return false;
  TPixelFormat Format = Buffer.PixelFormat();
  if (Format == pf24bgr || Format == pf1bw) return true;
  return Guarded([&] { Buffer.ConvertPixelFormat(pf24bgr); });
}

void TImageIO::SaveFileWith(const std::string& FileName, const TWriterRun& Writer) {
  Aborting = true;
  FProgress.Aborting = &Aborting;
  if (!Bitmap() || !PrepareForSave()) {
    Aborting = true;
    return DoFinishWork();
  }
  {
    TFileStream Stream(FileName, CreateNoFollow ? TFileMode::ReplaceNoFollow : TFileMode::Replace);
    Aborting = false;
    FillProgress();
    Guarded([&] { Writer(Stream); });
    // A failed save leaves the old file as it was; the abort flag reports it.
    if (!Aborting && !Stream.Commit()) Aborting = true;
  }
  DoFinishWork();
}

void TImageIO::SaveStreamWith(TStream& Stream, int32_t FileType, const TWriterRun& Writer) {
  Aborting = true;
  FProgress.Aborting = &Aborting;
  if (!Bitmap() || !PrepareForSave()) {
    Aborting = true;
    return DoFinishWork();
  }
  int64_t HeaderAt = Stream.Position();
  if (StreamHeaders && !WriteStreamHeader(Stream, FileType, 0)) return DoFinishWork();
  Aborting = false;
  FillProgress();
  Guarded([&] { Writer(Stream); });
  if (StreamHeaders && !Aborting) {
    int64_t End = Stream.Position();
    int64_t Length = End - HeaderAt - int64_t(StreamHeaderSize);
    bool Patched = Length >= 0 && Length <= int64_t(UINT32_MAX) && Stream.Seek(HeaderAt) &&
                   WriteStreamHeader(Stream, FileType, uint32_t(Length)) && Stream.Seek(End);
    if (!Patched) Aborting = true;
  }
  DoFinishWork();
}

// ---- the operations the program uses

int TImageIO::LoadTiffPage(const std::string& FileName) {
  int Count = 0;
  {
    TFileStream Stream(FileName, TFileMode::Read);
    Aborting = false;
    FProgress.Aborting = &Aborting;
    TRasterBitmap* Buffer = Bitmap();
    if (!Buffer) {
      DoFinishWork();
      return 0;
    }
    Params.ResetInfo();
    Buffer->RemoveAlphaChannel();
    FillProgress();
    std::unique_ptr<TAlphaMask> Mask;
    Guarded([&] {
      Count =
          ReadTiff(*Buffer, Stream, &Params, FProgress, false, Mask, !StreamHeaders, false, false);
    });
    FinishLoad(Mask);
    Params.FileType = ftTiff;
    Params.FileName.clear();
    RefreshView();
    DoFinishWork();
  }
  Params.FileName = FileName;
  return Count;
}

void TImageIO::LoadFile(const std::string& FileName) {
  if (!Bitmap()) return;
  if (FileName.empty()) return Unsupported();
  int32_t FileType = LoadCodeForExtension(FileName);
  if (FileType != ftNone) return LoadByCode(FileName, FileType);
  Params.FileName.clear();
  Params.FileType = ftNone;
  Params.ResetInfo();
  LoadByTable(FileName, FindFormatByExtension(WithoutDot(LowerExtension(FileName))));
}

void TImageIO::LoadFileOfType(const std::string& FileName, int32_t FileType) {
  if ((FileType >= ftTiff && FileType <= ftJ2k) || FileType == ftWbmp)
    return LoadByCode(FileName, FileType);
  Params.ResetInfo();
  Params.FileName.clear();
  Params.FileType = ftNone;
  LoadByTable(FileName, FindFormatByCode(FileType));
}

void TImageIO::LoadByCode(const std::string& FileName, int32_t FileType) {
  switch (FileType) {
  case ftTiff:
    LoadTiffPage(FileName);
    break;
  case ftGif:
    LoadFromFileGif(FileName);
    break;
  case ftJpeg:
    LoadFromFileJpeg(FileName);
    break;
  case ftPcx:
    LoadFromFilePcx(FileName);
    break;
  case ftBmp:
    LoadFromFileBmp(FileName);
    break;
  case ftIco:
    LoadFromFileIco(FileName);
    break;
  case ftCur:
    LoadFromFileCur(FileName);
    break;
  case ftPng:
    LoadFromFilePng(FileName);
    break;
  case ftWmf:
  case ftEmf:
    ImportMetafile(FileName, -1, -1, true);
    break;
  case ftTga:
    LoadFromFileTga(FileName);
    break;
  case ftPnm:
    LoadFromFilePnm(FileName);
    break;
  case ftJp2:
    LoadFromFileJp2(FileName);
    break;
  case ftJ2k:
    LoadFromFileJ2k(FileName);
    break;
  case ftAvi:
    LoadFromFileAvi(FileName);
    break;
  case ftWbmp:
    LoadFromFileWbmp(FileName);
    break;
  default:
    Unsupported();
    break;
  }
}

void TImageIO::LoadByTable(const std::string& FileName, const FileFormatEntry* Entry) {
  if (!Entry || !Entry->Read) return Unsupported();
  LoadFileWith(FileName, Entry->FileType, [this, Entry](TStream& Stream, int64_t, auto&) {
    Entry->Read(Stream, *Bitmap(), Params, false, FProgress);
  });
}

void TImageIO::SaveFile(const std::string& FileName) {
  int32_t FileType = RouteFor(FileName, true);
  if (FileType != ftNone) return SaveByCode(FileName, FileType);
  SaveByTable(FileName, FindFormatByExtension(WithoutDot(LowerExtension(FileName))));
}

void TImageIO::SaveByCode(const std::string& FileName, int32_t FileType) {
  switch (FileType) {
  case ftTiff:
    SaveToFileTiff(FileName);
    break;
  case ftGif:
    SaveToFileGif(FileName);
    break;
  case ftJpeg:
    SaveToFileJpeg(FileName);
    break;
  case ftPcx:
    SaveToFilePcx(FileName);
    break;
  case ftBmp:
    SaveBmpFile(FileName);
    break;
  case ftIco:
    SaveToFileIco(FileName);
    break;
  case ftPng:
    SaveToFilePng(FileName);
    break;
  case ftTga:
    SaveToFileTga(FileName);
    break;
  case ftPnm:
    SaveToFilePnm(FileName);
    break;
  case ftJp2:
    SaveToFileJp2(FileName);
    break;
  case ftJ2k:
    SaveToFileJ2k(FileName);
    break;
  case ftWbmp:
    SaveToFileWbmp(FileName);
    break;
  case ftPs:
    SaveToFilePs(FileName);
    break;
  case ftPdf:
    SaveToFilePdf(FileName);
    break;
  default:
    Unsupported();
    break;
  }
}

void TImageIO::SaveByTable(const std::string& FileName, const FileFormatEntry* Entry) {
  if (!Entry || !Entry->Write) return Unsupported();
  SaveFileWith(FileName, [this, Entry, &FileName](TStream& Stream) {
    Params.FileType = Entry->FileType;
    Params.FileName = FileName;
    Entry->Write(Stream, *Bitmap(), Params, FProgress);
  });
}

void TImageIO::SaveBmpFile(const std::string& FileName) {
  SaveFileWith(FileName,
               [this](TStream& Stream) { WriteBmp(Stream, *Bitmap(), Params, FProgress); });
}

// ---- parameters only and streams by detection

void TImageIO::ParamsWith(TStream& Stream, int32_t FileType, int64_t Budget) {
  Params.ResetInfo();
  Aborting = false;
  FillProgress();
  // The shown image stays as it is: codecs that insist on a buffer get a scratch one.
  TRasterBitmap Scratch;
  Guarded([&] {
    switch (FileType) {
    case ftTiff: {
      std::unique_ptr<TAlphaMask> Mask;
      Params.TiffImageCount =
          ReadTiff(Scratch, Stream, &Params, FProgress, true, Mask, true, true, false);
      break;
    }
    case ftBmp:
      ReadBmp(Stream, Scratch, Budget, Params, FProgress, true);
      break;
    default: {
      const FileFormatEntry* Entry = FileType > ftPdf ? FindFormatByCode(FileType) : nullptr;
      if (Entry && Entry->Read)
        Entry->Read(Stream, Scratch, Params, true, FProgress);
      else
        MissingCodec();
    }
    }
  });
  Params.FileType = FileType;
  DoFinishWork();
}

void TImageIO::ParamsFromFile(const std::string& FileName) {
  ParamsFromFileFormat(FileName, DetectFileFormat(FileName, false));
}

void TImageIO::ParamsFromFileFormat(const std::string& FileName, int32_t FileType) {
  Aborting = true;
  TFileStream Stream(FileName, TFileMode::Read);
  ParamsWith(Stream, FileType, Stream.Size());
  Params.FileName = FileName;
}

void TImageIO::ParamsFromStream(TStream& Stream) {
  ParamsFromStreamFormat(Stream, DetectStreamFormat(Stream));
}

void TImageIO::ParamsFromStreamFormat(TStream& Stream, int32_t FileType) {
  ParamsWith(Stream, FileType, 0);
  Params.FileName.clear();
}

void TImageIO::LoadFromStream(TStream& Stream) {
  LoadFromStreamFormat(Stream, DetectStreamFormat(Stream));
}

void TImageIO::LoadFromStreamFormat(TStream& Stream, int32_t FileType) {
  switch (FileType) {
  case ftTiff:
    LoadFromStreamTiff(Stream);
    return;
  case ftGif:
    LoadFromStreamGif(Stream);
    return;
  case ftJpeg:
    LoadFromStreamJpeg(Stream);
    return;
  case ftPcx:
    LoadFromStreamPcx(Stream);
    return;
  case ftBmp:
    LoadFromStreamBmp(Stream);
    return;
  case ftIco:
    LoadFromStreamIco(Stream);
    return;
  case ftCur:
    LoadFromStreamCur(Stream);
    return;
  case ftPng:
    LoadFromStreamPng(Stream);
    return;
  case ftTga:
    LoadFromStreamTga(Stream);
    return;
  case ftPnm:
    LoadFromStreamPnm(Stream);
    return;
  case ftJp2:
    LoadFromStreamJp2(Stream);
    return;
  case ftJ2k:
    LoadFromStreamJ2k(Stream);
    return;
  case ftWbmp:
    LoadFromStreamWbmp(Stream);
    return;
  default:
    break;
  }
  const FileFormatEntry* Entry = FileType > ftPdf ? FindFormatByCode(FileType) : nullptr;
  if (!Entry || !Entry->Read) return Unsupported();
  LoadStreamWith(Stream, Entry->FileType, [this, Entry](TStream& In, int64_t, auto&) {
    Entry->Read(In, *Bitmap(), Params, false, FProgress);
  });
}

void TImageIO::SaveToStream(TStream& Stream, int32_t FileType) {
  switch (FileType) {
  case ftTiff:
    SaveToStreamTiff(Stream);
    return;
  case ftGif:
    SaveToStreamGif(Stream);
    return;
  case ftJpeg:
    SaveToStreamJpeg(Stream);
    return;
  case ftPcx:
    SaveToStreamPcx(Stream);
    return;
  case ftBmp:
    SaveToStreamBmp(Stream);
    return;
  case ftIco:
    SaveToStreamIco(Stream);
    return;
  case ftPng:
    SaveToStreamPng(Stream);
    return;
  case ftTga:
    SaveToStreamTga(Stream);
    return;
  case ftPnm:
    SaveToStreamPnm(Stream);
    return;
  case ftJp2:
    SaveToStreamJp2(Stream);
    return;
  case ftJ2k:
    SaveToStreamJ2k(Stream);
    return;
  case ftWbmp:
    SaveToStreamWbmp(Stream);
    return;
  default:
    break;
  }
  const FileFormatEntry* Entry = FileType > ftPdf ? FindFormatByCode(FileType) : nullptr;
  if (!Entry || !Entry->Write) return Unsupported();
  SaveStreamWith(Stream, FileType, [this, Entry](TStream& Out) {
    Params.FileType = Entry->FileType;
    Entry->Write(Out, *Bitmap(), Params, FProgress);
  });
}

// ---- per format

int TImageIO::LoadFromStreamTiff(TStream& Stream) {
  int Count = 0;
  LoadStreamWith(Stream, ftTiff, [&](TStream& In, int64_t, std::unique_ptr<TAlphaMask>& Mask) {
    Count = ReadTiff(*Bitmap(), In, &Params, FProgress, false, Mask, !StreamHeaders, false, false);
  });
  return Count;
}

void TImageIO::SaveToFileTiff(const std::string& FileName) {
  SaveFileWith(FileName,
               [this](TStream& Stream) { WriteTiff(Stream, false, Bitmap(), FProgress, Params); });
}

void TImageIO::SaveToStreamTiff(TStream& Stream) {
  SaveStreamWith(Stream, ftTiff,
                 [this](TStream& Out) { WriteTiff(Out, false, Bitmap(), FProgress, Params); });
}

void TImageIO::LoadFromFileBmp(const std::string& FileName) {
  LoadFileWith(FileName, ftBmp, [this](TStream& Stream, int64_t Budget, auto&) {
    ReadBmp(Stream, *Bitmap(), Budget, Params, FProgress, false);
  });
}

void TImageIO::LoadFromStreamBmp(TStream& Stream) {
  LoadStreamWith(Stream, ftBmp, [this](TStream& In, int64_t Budget, auto&) {
    ReadBmp(In, *Bitmap(), Budget, Params, FProgress, false);
  });
}

void TImageIO::SaveToStreamBmp(TStream& Stream) {
  SaveStreamWith(Stream, ftBmp,
                 [this](TStream& Out) { WriteBmp(Out, *Bitmap(), Params, FProgress); });
}

// Formats whose codecs are still to come: the entry points exist so that
// each only needs its codec call; until then they end with Aborting set.

int TImageIO::LoadFromFileGif(const std::string& FileName) {
  LoadFileWith(FileName, ftGif, [this](TStream&, int64_t, auto&) { MissingCodec(); });
  return 0;
}

int TImageIO::LoadFromStreamGif(TStream& Stream) {
  LoadStreamWith(Stream, ftGif, [this](TStream&, int64_t, auto&) { MissingCodec(); });
  return 0;
}

void TImageIO::SaveToFileGif(const std::string& FileName) {
  SaveFileWith(FileName, [this](TStream&) { MissingCodec(); });
}

void TImageIO::SaveToStreamGif(TStream& Stream) {
  SaveStreamWith(Stream, ftGif, [this](TStream&) { MissingCodec(); });
}

void TImageIO::LoadFromFileJpeg(const std::string& FileName) {
  LoadFileWith(FileName, ftJpeg, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::LoadFromStreamJpeg(TStream& Stream) {
  LoadStreamWith(Stream, ftJpeg, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::SaveToFileJpeg(const std::string& FileName) {
  SaveFileWith(FileName, [this](TStream&) { MissingCodec(); });
}

void TImageIO::SaveToStreamJpeg(TStream& Stream) {
  SaveStreamWith(Stream, ftJpeg, [this](TStream&) { MissingCodec(); });
}

void TImageIO::LoadFromFilePcx(const std::string& FileName) {
  LoadFileWith(FileName, ftPcx, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::LoadFromStreamPcx(TStream& Stream) {
  LoadStreamWith(Stream, ftPcx, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::SaveToFilePcx(const std::string& FileName) {
  SaveFileWith(FileName, [this](TStream&) { MissingCodec(); });
}

void TImageIO::SaveToStreamPcx(TStream& Stream) {
  SaveStreamWith(Stream, ftPcx, [this](TStream&) { MissingCodec(); });
}

void TImageIO::LoadFromFileTga(const std::string& FileName) {
  LoadFileWith(FileName, ftTga, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::LoadFromStreamTga(TStream& Stream) {
  LoadStreamWith(Stream, ftTga, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::SaveToFileTga(const std::string& FileName) {
  SaveFileWith(FileName, [this](TStream&) { MissingCodec(); });
}

void TImageIO::SaveToStreamTga(TStream& Stream) {
  SaveStreamWith(Stream, ftTga, [this](TStream&) { MissingCodec(); });
}

void TImageIO::LoadFromFilePng(const std::string& FileName) {
  LoadFileWith(FileName, ftPng, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::LoadFromStreamPng(TStream& Stream) {
  LoadStreamWith(Stream, ftPng, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::SaveToFilePng(const std::string& FileName) {
  SaveFileWith(FileName, [this](TStream&) { MissingCodec(); });
}

void TImageIO::SaveToStreamPng(TStream& Stream) {
  SaveStreamWith(Stream, ftPng, [this](TStream&) { MissingCodec(); });
}

void TImageIO::LoadFromFileIco(const std::string& FileName) {
  LoadFileWith(FileName, ftIco, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::LoadFromStreamIco(TStream& Stream) {
  LoadStreamWith(Stream, ftIco, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::SaveToFileIco(const std::string& FileName) {
  SaveFileWith(FileName, [this](TStream&) { MissingCodec(); });
}

void TImageIO::SaveToStreamIco(TStream& Stream) {
  SaveStreamWith(Stream, ftIco, [this](TStream&) { MissingCodec(); });
}

void TImageIO::LoadFromFileCur(const std::string& FileName) {
  LoadFileWith(FileName, ftCur, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::LoadFromStreamCur(TStream& Stream) {
  LoadStreamWith(Stream, ftCur, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::LoadFromFilePnm(const std::string& FileName) {
  LoadFileWith(FileName, ftPnm, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::LoadFromStreamPnm(TStream& Stream) {
  LoadStreamWith(Stream, ftPnm, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::SaveToFilePnm(const std::string& FileName) {
  SaveFileWith(FileName, [this](TStream&) { MissingCodec(); });
}

void TImageIO::SaveToStreamPnm(TStream& Stream) {
  SaveStreamWith(Stream, ftPnm, [this](TStream&) { MissingCodec(); });
}

void TImageIO::LoadFromFileWbmp(const std::string& FileName) {
  LoadFileWith(FileName, ftWbmp, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::LoadFromStreamWbmp(TStream& Stream) {
  LoadStreamWith(Stream, ftWbmp, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::SaveToFileWbmp(const std::string& FileName) {
  SaveFileWith(FileName, [this](TStream&) { MissingCodec(); });
}

void TImageIO::SaveToStreamWbmp(TStream& Stream) {
  SaveStreamWith(Stream, ftWbmp, [this](TStream&) { MissingCodec(); });
}

void TImageIO::LoadFromFileJp2(const std::string& FileName) {
  LoadFileWith(FileName, ftJp2, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::LoadFromStreamJp2(TStream& Stream) {
  LoadStreamWith(Stream, ftJp2, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::SaveToFileJp2(const std::string& FileName) {
  SaveFileWith(FileName, [this](TStream&) { MissingCodec(); });
}

void TImageIO::SaveToStreamJp2(TStream& Stream) {
  SaveStreamWith(Stream, ftJp2, [this](TStream&) { MissingCodec(); });
}

void TImageIO::LoadFromFileJ2k(const std::string& FileName) {
  LoadFileWith(FileName, ftJ2k, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::LoadFromStreamJ2k(TStream& Stream) {
  LoadStreamWith(Stream, ftJ2k, [this](TStream&, int64_t, auto&) { MissingCodec(); });
}

void TImageIO::SaveToFileJ2k(const std::string& FileName) {
  SaveFileWith(FileName, [this](TStream&) { MissingCodec(); });
}

void TImageIO::SaveToStreamJ2k(TStream& Stream) {
  SaveStreamWith(Stream, ftJ2k, [this](TStream&) { MissingCodec(); });
}

void TImageIO::SaveToFilePs(const std::string& FileName) {
  SaveFileWith(FileName, [this](TStream&) { MissingCodec(); });
}

void TImageIO::SaveToFilePdf(const std::string& FileName) {
  SaveFileWith(FileName, [this](TStream&) { MissingCodec(); });
}

// Linux offers no metafile renderer or video-file library: both imports fail.
void TImageIO::ImportMetafile(const std::string&, int, int, bool) {
  if (!Bitmap()) return DoFinishWork();
  Params.ResetInfo();
  Unsupported();
}

void TImageIO::LoadFromFileAvi(const std::string&) {
  Unsupported();
}

// ---- resolution

void TImageIO::AdjustDpi() {
  int DpiX = Params.DpiX(), DpiY = Params.DpiY();
  TRasterBitmap& Buffer = *Bitmap();
  int Width = Buffer.Width(), Height = Buffer.Height();
  if (DpiX == DpiY || DpiX <= 0 || DpiY <= 0 || !Buffer.HasPixels()) return;
  double NewWidth = Width, NewHeight = Height;
  if (Height < Width)
    NewHeight = double(Height) / DpiY * DpiX;
  else
    NewWidth = double(Width) / DpiX * DpiY;
  // A resolution pair from a hostile header must not ask for an impossible size.
  if (NewWidth < 1 || NewHeight < 1 || NewWidth > INT_MAX || NewHeight > INT_MAX)
    throw ERasterError("resolution adjustment out of range");
  int TargetWidth = int(NewWidth), TargetHeight = int(NewHeight);
  bool HasAlpha = Buffer.HasAlphaChannel();
  Resample(Buffer, TargetWidth, TargetHeight, FilteredAdjustDPI);
  if (HasAlpha) Resample(Buffer.AlphaChannel(), TargetWidth, TargetHeight, FilteredAdjustDPI);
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
      bool Hit = Entry.Test(Stream);
      Stream.Seek(Start);
      if (Hit) return Entry.FileType;
    }
    int64_t Size = Stream.Size() - Start;
    uint8_t Head[16] = {};
    Stream.Read(Head, sizeof(Head));
    Stream.Seek(Start);
    auto Begins = [&](const char* Text, size_t Length) {
      return std::memcmp(Head, Text, Length) == 0;
    };
    if (Size > 12 && Begins("JFIF\0", 5)) return ftJpeg;
    if (Size > 13 && Begins("GIF", 3)) return ftGif;
    if (Size > 12 && Begins("PCX2\0", 5)) return ftPcx;
    if (Size > 4 && Begins("PCX\0", 4)) return ftPcx;
    if (Size > 14 && Begins("BM", 2)) return ftBmp;
    if (Size > 128 && Head[0] == 10 && Head[1] <= 5) return ftPcx;
    if (Size > 12 && Begins("TIFF\0", 5)) return ftTiff;
    if (Size > 8 && (Begins("II", 2) || Begins("MM", 2))) return ftTiff;
    if (Size > 8 && signature::Png(Stream)) return ftPng;
    if (signature::IconDirectory(Stream, 1)) return ftIco;
    if (signature::IconDirectory(Stream, 2)) return ftCur;
    if (signature::Tga(Stream)) return ftTga;
    if (signature::Pnm(Stream)) return ftPnm;
    if (signature::JpegStart(Stream) >= 0) return ftJpeg;
    if (signature::Jp2(Stream)) return ftJp2;
    if (signature::J2k(Stream)) return ftJ2k;
  } catch (const std::exception&) {
  }
  Stream.Seek(Start);
  return ftNone;
}

int32_t TImageIO::DetectFileFormat(const std::string& FileName, bool CheckExtension) {
  int32_t FileType = ftNone;
  try {
    TFileStream Stream(FileName, TFileMode::Read);
    FileType = DetectStreamFormat(Stream);
  } catch (const EFileError&) {
    return ftNone;
  }
  if (!CheckExtension || FileType == ftNone) return FileType;
  const FileFormatEntry* Entry = FindFormatByExtension(WithoutDot(LowerExtension(FileName)));
  if (!Entry) return ftNone;
  if (FileType == ftIco || FileType == ftCur) return Entry->FileType;
  return FileType == Entry->FileType ? FileType : ftNone;
}

} // namespace vellora
