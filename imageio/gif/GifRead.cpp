/*
 * Walks the blocks of a GIF held in memory, counts its images and extracts the parameters and
 * pixels of the one the caller chose. ReadGif obtains the bytes and drives a TGifReader:
 * ReadScreen must succeed first, since it loads the global table that images without their own
 * fall back on, and ReadBlocks then goes from block to block. The block structure is read from the
 * byte span, while the LZW hook reads the same data through the stream, so the two must describe
 * the same content.
 */
#include "imageio/ByteReader.h"
#include "imageio/LzwHooks.h"
#include "imageio/gif/Gif.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace vellora {

namespace {

// Six bytes of signature and version, then seven of screen descriptor.
constexpr size_t ScreenHeaderSize = 13;
constexpr uint8_t ExtensionIntroducer = 0x21, ImageSeparator = 0x2C, Trailer = 0x3B;
constexpr uint8_t GraphicControlLabel = 0xF9, CommentLabel = 0xFE;
// A 12-bit code (1.5 bytes) yields at most 4096 pixels, narrower codes fewer.
constexpr uint64_t MaxPixelsPerDataByte = 2731;

std::string Reason(const std::string& What) {
  return "GIF: " + What;
}

// Bit 7 of Packed says whether a table follows, and the low three bits give its size as 2 << N: 0
// means 2 entries and 7 means 256. The callers check Short() afterwards, as the loop does not stop
// at the end of the data.
std::vector<TBgr> ReadTable(TByteReader& R, uint8_t Packed) {
  if (!(Packed & 0x80)) return {};
  std::vector<TBgr> Table(size_t(2) << (Packed & 7));
  for (TBgr& C : Table) {
    C.R = R.U8();
    C.G = R.U8();
    C.B = R.U8();
  }
  return Table;
}

// Passes over sub-blocks; returns the data bytes they hold. A block that runs
// past the end leaves the reader short.
size_t SkipSubBlocks(TByteReader& R) {
  size_t Total = 0;
  while (!R.Short()) {
    const uint8_t Length = R.U8();
    // A zero length byte ends the chain. A block that cannot be skipped whole is not added to the
    // total.
    if (!Length || !R.Skip(Length)) break;
    Total += Length;
  }
  return Total;
}

struct TGraphicControl {
  uint8_t Packed = 0;
  uint16_t Delay = 0;
  uint8_t TransparentIndex = 0;
};

TGraphicControl ReadGraphicControl(TByteReader& R) {
  TGraphicControl G;
  const size_t Length = R.U8();
  const size_t Start = R.Position();
  // A block shorter than four bytes leaves the fields at their defaults.
  if (Length >= 4) {
    G.Packed = R.U8();
    G.Delay = R.U16LE();
    G.TransparentIndex = R.U8();
  }
  // Goes on from the declared length, not from the fields read, so a longer block does not upset
  // the walk. A length of 0 was already the terminator, and skipping further would eat the next
  // block.
  if (Length && R.Seek(Start + Length)) SkipSubBlocks(R);
  return G;
}

// Each sub-block becomes a string of its own, so a text of more than 255 bytes arrives in pieces.
void ReadComments(TByteReader& R, TStringList& Comments) {
  while (!R.Short()) {
    const uint8_t Length = R.U8();
    if (!Length) break;
    const auto Text = R.Take(Length);
    if (Text.empty()) break;
    Comments.emplace_back(Text.begin(), Text.end());
  }
}

struct TImageDescriptor {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  uint8_t Packed = 0;
  bool Interlaced() const { return Packed & 0x40; }
};

TImageDescriptor ReadDescriptor(TByteReader& R) {
  TImageDescriptor D;
  D.Left = R.U16LE();
  D.Top = R.U16LE();
  D.Width = R.U16LE();
  D.Height = R.U16LE();
  D.Packed = R.U8();
  return D;
}

// With no table, indexes show as greys.
std::vector<TBgr> GreyRamp() {
  std::vector<TBgr> Table(256);
  for (size_t I = 0; I < Table.size(); ++I) Table[I] = {uint8_t(I), uint8_t(I), uint8_t(I)};
  return Table;
}

// The order matters, because pf1bw pixels take the index itself as their bit: a table with white
// first has to be shown as pf24bgr.
bool IsBlackWhite(const std::vector<TBgr>& Table) {
  return Table.size() == 2 && Table[0] == TBgr{0, 0, 0} && Table[1] == TBgr{255, 255, 255};
}

void PaintPixels(const std::vector<uint8_t>& Indexes, const std::vector<TBgr>& Table,
                 TRasterBitmap& Bitmap) {
  const size_t Width = size_t(Bitmap.Width());
  // Always 256 entries, so that an index beyond a short table gives black instead of reading past
  // its end.
  std::array<TBgr, 256> Lut{};
  std::copy(Table.begin(), Table.begin() + long(std::min<size_t>(Table.size(), 256)), Lut.begin());
  for (int Y = 0; Y < Bitmap.Height(); ++Y) {
    const uint8_t* In = Indexes.data() + size_t(Y) * Width;
    uint8_t* Out = Bitmap.Scanline(Y);
    if (Bitmap.PixelFormat() == pf1bw) {
      std::memset(Out, 0, size_t(Bitmap.RowLen()));
      // Pixels fill each byte from the top bit down: X = 10 goes to byte 1, bit 5. The row is
      // cleared first because bits are only ever set here.
      for (size_t X = 0; X < Width; ++X) Out[X / 8] |= uint8_t((In[X] & 1) << (7 - X % 8));
    } else {
      for (size_t X = 0; X < Width; ++X) {
        const TBgr C = Lut[In[X]];
        Out[3 * X] = C.B;
        Out[3 * X + 1] = C.G;
        Out[3 * X + 2] = C.R;
      }
    }
  }
}

void MaskTransparent(const std::vector<uint8_t>& Indexes, uint8_t Transparent, int Width,
                     int Height, std::unique_ptr<TAlphaMask>& Mask) {
  // A mask the caller already holds is reused and resized. In it 255 is opaque and 0 transparent.
  if (!Mask) Mask = std::make_unique<TAlphaMask>();
  Mask->Allocate(Width, Height, 8);
  Mask->Fill(255);
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X)
      if (Indexes[size_t(Y) * size_t(Width) + size_t(X)] == Transparent) Mask->SetPixel(X, Y, 0);
}

class TGifReader {
public:
  TGifReader(TStream& Stream, std::span<const uint8_t> Bytes, TRasterBitmap& Bitmap,
             TIOParams& Params, TProgressRec& Progress)
      : FStream(Stream), FStart(Stream.Position()), FR(Bytes), FBitmap(Bitmap), FParams(Params),
        FProgress(Progress) {}

  bool ReadScreen() {
    const auto Header = FR.Take(6);
    if (Header.empty() || FR.Remaining() < ScreenHeaderSize - 6)
      return FProgress.Fail(Reason("the file ends inside its 13-byte header")), false;
    if (std::memcmp(Header.data(), "GIF", 3) != 0)
      return FProgress.Fail(Reason("the file does not begin with GIF")), false;
    FParams.GifVersion.assign(Header.begin(), Header.end());
    FParams.GifWinWidth = FR.U16LE();
    FParams.GifWinHeight = FR.U16LE();
    const uint8_t Packed = FR.U8(), Background = FR.U8();
    FParams.GifRatio = FR.U8();
    FParams.SetDpiX(DefaultDpiX());
    FParams.SetDpiY(DefaultDpiY());
    FParams.SamplesPerPixel = 1;
    FGlobal = ReadTable(FR, Packed);
    // Set even when there is no global table; SetImageParams ignores it in that case and reports 8
    // bits.
    FGlobalBits = (Packed & 7) + 1;
    if (FR.Short())
      return FProgress.Fail(Reason("the global colour table lies past the end of the file")), false;
    if (Background < FGlobal.size()) FParams.GifBackground = FGlobal[Background];
    if (FR.Remaining() == 0)
      return FProgress.Fail(Reason("the file ends after its colour table")), false;
    return true;
  }

  // Returns how many images were passed, counting on after the wanted one so that the total is
  // right. An image whose pixel data is cut off still counts; one whose descriptor or table is cut
  // off does not. Bytes that are no known introducer are stepped over one at a time.
  int ReadBlocks(bool ParamsOnly, std::unique_ptr<TAlphaMask>& Mask, bool NoAlpha) {
    int Count = 0;
    while (!FProgress.Aborted() && FR.Remaining()) {
      const uint8_t Introducer = FR.U8();
      if (Introducer == Trailer) break;
      if (Introducer == ExtensionIntroducer) {
        // An extension applies to the image after it, and Count is the number of that image. Once
        // the wanted image is done Count has moved on, so later controls cannot replace FControl.
        ReadExtension(Count == FParams.GifImageIndex);
      } else if (Introducer == ImageSeparator) {
        if (!ReadImage(Count == FParams.GifImageIndex, ParamsOnly, Mask, NoAlpha, Count)) break;
        ++Count;
      }
      if (FR.Short()) break;
    }
    return Count;
  }

private:
  void ReadExtension(bool ForWanted) {
    const uint8_t Label = FR.U8();
    if (Label == GraphicControlLabel && ForWanted)
      FControl = ReadGraphicControl(FR);
    else if (Label == CommentLabel)
      ReadComments(FR, FParams.GifComments);
    else
      SkipSubBlocks(FR);
  }

  // False when the image's descriptor or table is cut off.
  bool ReadImage(bool Wanted, bool ParamsOnly, std::unique_ptr<TAlphaMask>& Mask, bool NoAlpha,
                 int Number) {
    const TImageDescriptor D = ReadDescriptor(FR);
    std::vector<TBgr> Local = ReadTable(FR, D.Packed);
    if (FR.Short()) return false;
    // The hook starts here, at the code size byte in front of the sub-blocks. Skipping over them
    // now gives DataBytes for the size check and leaves the reader at the next block.
    const size_t DataAt = FR.Position();
    FR.Skip(1);
    const size_t DataBytes = SkipSubBlocks(FR);
    if (!Wanted) return true;
    FProgress.PerUnit = 1;
    if (!FProgress.Report(30)) return false;
    const bool HasLocal = !Local.empty();
    // A local table takes precedence over the global one; both may be absent, which leaves Table
    // empty.
    std::vector<TBgr> Table = HasLocal ? std::move(Local) : FGlobal;
    SetImageParams(D, Table, HasLocal ? (D.Packed & 7) + 1 : FGlobalBits);
    if (ParamsOnly) return true;
    DecodeImage(D, Table, DataAt, DataBytes, Mask, NoAlpha, Number);
    return true;
  }

  void SetImageParams(const TImageDescriptor& D, const std::vector<TBgr>& Table, int Bits) {
    FParams.GifXPos = D.Left;
    FParams.GifYPos = D.Top;
    FParams.Width = D.Width;
    FParams.Height = D.Height;
    FParams.GifDelayTime = FControl.Delay;
    FParams.GifTransparent = FControl.Packed & 1;
    // The disposal method sits in bits 2 to 4: a packed byte of 0x09 gives action 2 with
    // transparency on.
    FParams.GifAction = uint8_t((FControl.Packed >> 2) & 7);
    FParams.GifInterlaced = D.Interlaced();
    // An index outside the table leaves the colour in Params as it was.
    if (FControl.TransparentIndex < Table.size())
      FParams.GifTranspColor = Table[FControl.TransparentIndex];
    FParams.FreeColorMap();
    if (!Table.empty()) FParams.SetColorMap(Table.data(), int(Table.size()));
    // Without a table the indexes are shown through the 256 greys of GreyRamp, hence 8 bits.
    FParams.BitsPerSample = Table.empty() ? 8 : Bits;
  }

  void DecodeImage(const TImageDescriptor& D, const std::vector<TBgr>& Table, size_t DataAt,
                   size_t DataBytes, std::unique_ptr<TAlphaMask>& Mask, bool NoAlpha, int Number) {
    const std::string Which = "image " + std::to_string(Number);
    if (!D.Width || !D.Height)
      return FProgress.Fail(Reason(Which + " is empty (" + std::to_string(D.Width) + " x " +
                                   std::to_string(D.Height) + ")"));
    const uint64_t Pixels = uint64_t(D.Width) * uint64_t(D.Height);
    // Checked before the buffers are allocated, so that a tiny file cannot demand a huge image.
    // For example, 1000 x 1000 pixels need at least 367 data bytes, as 366 * 2731 is only 999546.
    if (Pixels > DataBytes * MaxPixelsPerDataByte)
      return FProgress.Fail(Reason(std::to_string(D.Width) + " x " + std::to_string(D.Height) +
                                   " pixels of " + Which + " cannot come from " +
                                   std::to_string(DataBytes) + " bytes of data"));
    const TGifLzwDecompress Decode =
        FParams.GifLzwDecompress ? FParams.GifLzwDecompress : DefaultGifLzwDecompress;
    if (!Decode) return FProgress.Fail(Reason("no LZW decoder is installed"));
    // Starts out as zeros, so a pixel the hook leaves unwritten shows as entry 0.
    std::vector<uint8_t> Indexes(Pixels);
    const int64_t At = FStart + int64_t(DataAt);
    FStream.Seek(At);
    Decode(FStream, D.Height, D.Width, D.Interlaced(), Indexes.data());
    // The stream position is the only sign of failure looked at here: a hook that leaves it where
    // it was is taken to have decoded nothing.
    if (FStream.Position() == At)
      return FProgress.Fail(Reason("the data of " + Which + " are damaged or end early"));
    if (!FProgress.Report(70)) return;
    const std::vector<TBgr> Shown = Table.empty() ? GreyRamp() : Table;
    FBitmap.Allocate(D.Width, D.Height, IsBlackWhite(Shown) ? pf1bw : pf24bgr);
    PaintPixels(Indexes, Shown, FBitmap);
    if (!NoAlpha && (FControl.Packed & 1))
      MaskTransparent(Indexes, FControl.TransparentIndex, D.Width, D.Height, Mask);
  }

  TStream& FStream;
  // Stream position of the first byte of the span; adding an offset in the span gives the place to
  // seek to for the hook.
  int64_t FStart;
  TByteReader FR;
  TRasterBitmap& FBitmap;
  TIOParams& FParams;
  TProgressRec& FProgress;
  std::vector<TBgr> FGlobal;
  int FGlobalBits = 1;
  TGraphicControl FControl;
};

} // namespace

int ReadGif(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params,
            TProgressRec& Progress, bool ParamsOnly, std::unique_ptr<TAlphaMask>& Mask,
            bool NoAlpha) {
  Progress.PerUnit = 1;
  if (!Progress.Report(0)) return 0;
  std::vector<uint8_t> Copy;
  auto Bytes = ImageBytes(Stream, Budget, Copy);
  // The decoding hook reads a stream: a stream that lends no content gets one over the copy.
  std::unique_ptr<TMemoryStream> Held;
  if (!Copy.empty()) {
    Held = std::make_unique<TMemoryStream>(Copy.data(), Copy.size());
    // The span must come from Held as well, since the reader turns offsets in it into positions of
    // the stream it is given.
    Bytes = Held->Contents();
  }
  TGifReader Reader(Held ? *Held : Stream, Bytes, Bitmap, Params, Progress);
  // On this path Params.GifImageCount is not updated.
  if (!Reader.ReadScreen()) return 0;
  const int Count = Reader.ReadBlocks(ParamsOnly, Mask, NoAlpha);
  Params.GifImageCount = Count;
  if (!Progress.Aborted()) Progress.Report(100);
  return Count;
}

} // namespace vellora
