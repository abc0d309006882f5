/*
 * Saves a bitmap as a GIF with one image: the pixels become indexes into a global table, a
 * preamble goes out, the LZW hook writes the image data, and comments and the trailer close the
 * file. SaveFault rejects unusable input before anything is indexed or written. IndexImage settles
 * the bit depth, table and transparent index together in a TIndexedImage, which both Preamble and
 * the hook then use, so header and data agree. Output passes through TWatchedStream into a buffer
 * and from there to the target.
 */
#include "imageio/BufferedStream.h"
#include "imageio/ByteWriter.h"
#include "imageio/LzwHooks.h"
#include "imageio/gif/Gif.h"
#include "raster/Conversions.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace vellora {

namespace {

constexpr int MaxSide = 65535; // sizes are 16-bit
// Disposal method 2, placed in bits 2 to 4 of the graphic control's packed byte.
constexpr uint8_t DisposeToBackground = 2 << 2;

// Passes everything to the target and remembers a short write, which the
// coding hook has no way to report.
class TWatchedStream : public TStream {
public:
  explicit TWatchedStream(TStream& Target) : FTarget(Target) {}

  size_t Read(void* Buffer, size_t Count) override { return FTarget.Read(Buffer, Count); }
  size_t Write(const void* Buffer, size_t Count) override {
    const size_t Written = FTarget.Write(Buffer, Count);
    // Once set, the flag stays set, so one check after the last write covers all of them.
    FShort |= Written < Count;
    return Written;
  }
  bool Seek(int64_t Position) override { return FTarget.Seek(Position); }
  int64_t Position() const override { return FTarget.Position(); }
  int64_t Size() const override { return FTarget.Size(); }
  std::span<const uint8_t> Contents() override { return FTarget.Contents(); }
  bool Short() const { return FShort; }

private:
  TStream& FTarget;
  bool FShort = false;
};

// The image as palette indexes, with the table they point into.
struct TIndexedImage {
  int Bits = 1;
  std::vector<TBgr> Table; // 2^Bits entries
  // With Alpha set this is one less than the table size, and so also the index of the transparent
  // entry.
  int Colours = 2;         // entries that hold image colours
  bool Alpha = false;      // the last entry is the transparent one
  std::vector<uint8_t> Pixels;
};

int SquaredDistance(TBgr A, TBgr B) {
  const int R = A.R - B.R, G = A.G - B.G, Bl = A.B - B.B;
  return R * R + G * G + Bl * Bl;
}

// Searches only the first Colours entries, which keeps the transparent one from being picked. Of
// equally near colours the lowest index wins.
uint8_t NearestIndex(const TIndexedImage& Image, TBgr Colour) {
  const auto First = Image.Table.begin();
  return uint8_t(std::min_element(First, First + Image.Colours,
                                  [&](TBgr A, TBgr B) {
                                    return SquaredDistance(A, Colour) < SquaredDistance(B, Colour);
                                  }) -
                 First);
}

void IndexBilevel(const TRasterBitmap& Bitmap, TIndexedImage& Image) {
  std::unique_ptr<TRasterBitmap> Copy;
  const TRasterBitmap& Source = TwoColourRaster(Bitmap, Image.Table[0], Image.Table[1], Copy);
  const size_t Width = size_t(Source.Width());
  for (int Y = 0; Y < Source.Height(); ++Y) {
    const uint8_t* Row = Source.Scanline(Y);
    uint8_t* Out = Image.Pixels.data() + size_t(Y) * Width;
    // The bit itself is the index, so Table[0] belongs to 0 bits and Table[1] to 1 bits. Pixel 10
    // is bit 5 of byte 1.
    for (size_t X = 0; X < Width; ++X) Out[X] = Row[X / 8] >> (7 - X % 8) & 1;
  }
}

void IndexColours(const TRasterBitmap& Bitmap, TIndexedImage& Image) {
  std::unique_ptr<TRasterBitmap> Copy;
  const TRasterBitmap& Source = InPixelFormat(Bitmap, pf24bgr, Copy);
  // The quantizer is given Colours entries, not the whole table, which leaves the last one free
  // when there is alpha.
  const TColorQuantizer Quantizer(Source, Image.Table.data(), Image.Colours);
  const size_t Width = size_t(Source.Width());
  for (int Y = 0; Y < Source.Height(); ++Y)
    Quantizer.MapRow(Source.Scanline(Y), Width, Image.Pixels.data() + size_t(Y) * Width);
}

// Pixels whose alpha is not full take the transparent index.
void MarkTransparent(TRasterBitmap& Bitmap, TIndexedImage& Image) {
  const TRasterBitmap& Alpha = Bitmap.AlphaChannel();
  // An alpha channel smaller than the bitmap marks only the area they share; pixels outside it
  // keep their colours.
  const int Width = std::min(Alpha.Width(), Bitmap.Width());
  std::vector<uint8_t> Grey(3 * size_t(std::max(Alpha.Width(), 0)));
  const uint8_t Transparent = uint8_t(Image.Colours);
  for (int Y = 0; Y < std::min(Alpha.Height(), Bitmap.Height()); ++Y) {
    // Alpha of whatever pixel format is turned into BGR, and the first of the three bytes serves
    // as its value.
    RowToBgr(Alpha, Alpha.Scanline(Y), Grey.data());
    uint8_t* Out = Image.Pixels.data() + size_t(Y) * size_t(Bitmap.Width());
    for (int X = 0; X < Width; ++X)
      if (Grey[3 * size_t(X)] != 255) Out[X] = Transparent;
  }
}

// One bit per pixel leaves no index for transparency, so a bilevel image
// with alpha takes two.
TIndexedImage IndexImage(TRasterBitmap& Bitmap, int Bits) {
  TIndexedImage Image;
  Image.Alpha = Bitmap.HasAlphaChannel();
  // With alpha, 8 bits give 256 entries, 255 of them for colours, and transparent index 255. A
  // bilevel image gets 2 bits, 4 entries and transparent index 3.
  Image.Bits = Bits == 1 && Image.Alpha ? 2 : Bits;
  Image.Table.resize(size_t(1) << Image.Bits);
  Image.Colours = int(Image.Table.size()) - (Image.Alpha ? 1 : 0);
  Image.Pixels.resize(size_t(Bitmap.Width()) * size_t(Bitmap.Height()));
  // Tests the requested depth, not Image.Bits, so a bilevel image widened for alpha still keeps
  // its two colours.
  if (Bits == 1)
    IndexBilevel(Bitmap, Image);
  else
    IndexColours(Bitmap, Image);
  // Has to come last, as it overwrites indexes the steps above have filled in.
  if (Image.Alpha) MarkTransparent(Bitmap, Image);
  return Image;
}

// Keeps the version in Params, such as one left by ReadGif, if it begins with GIF and has at least
// six characters.
std::string Version(const TIOParams& Params) {
  const std::string& V = Params.GifVersion;
  return V.size() >= 6 && V.compare(0, 3, "GIF") == 0 ? V.substr(0, 6) : "GIF89a";
}

// Header, screen descriptor, global table, graphic control extension and image descriptor.
std::vector<uint8_t> Preamble(const TRasterBitmap& Bitmap, const TIOParams& Params,
                              const TIndexedImage& Image) {
  const std::string V = Version(Params);
  std::vector<uint8_t> Out(V.begin(), V.end());
  PutLe16(Out, Bitmap.Width());
  PutLe16(Out, Bitmap.Height());
  // The format stores the depth less one. For 8 bits the packed byte is 0x80 | 0x70 | 7 = 0xF7:
  // table present, colour resolution 8, 256 entries.
  const int Size = Image.Bits - 1;
  Out.insert(Out.end(),
             {uint8_t(0x80 | Size << 4 | Size), NearestIndex(Image, Params.GifBackground), 0});
  for (const TBgr& C : Image.Table) Out.insert(Out.end(), {C.R, C.G, C.B});
  Out.insert(Out.end(),
             {0x21, 0xF9, 4, uint8_t((Params.GifTransparent ? 1 : 0) | DisposeToBackground)});
  PutLe16(Out, Params.GifDelayTime);
  // Without alpha the transparent colour is matched to the nearest entry, and this byte only
  // counts if GifTransparent set the flag above.
  Out.push_back(Image.Alpha ? uint8_t(Image.Colours) : NearestIndex(Image, Params.GifTranspColor));
  Out.push_back(0);
  Out.push_back(0x2C);
  PutLe16(Out, Params.GifXPos);
  PutLe16(Out, Params.GifYPos);
  PutLe16(Out, Bitmap.Width());
  PutLe16(Out, Bitmap.Height());
  // Bit 6 marks interlacing; the other bits stay 0, so there is no local table and the global one
  // applies.
  Out.push_back(Params.GifInterlaced ? 0x40 : 0);
  return Out;
}

// A text longer than a sub-block goes on in the next one; empty texts would
// end the extension early and are left out.
std::vector<uint8_t> Comments(const TStringList& Texts) {
  std::vector<uint8_t> Out;
  if (Texts.empty()) return Out;
  Out.insert(Out.end(), {0x21, 0xFE});
  for (const std::string& Text : Texts)
    for (size_t At = 0; At < Text.size(); At += 255) {
      // A text of 600 bytes becomes blocks of 255, 255 and 90, which ReadComments returns as three
      // strings.
      const size_t Length = std::min<size_t>(255, Text.size() - At);
      Out.push_back(uint8_t(Length));
      Out.insert(Out.end(), Text.begin() + long(At), Text.begin() + long(At + Length));
    }
  Out.push_back(0);
  return Out;
}

// The reason a save cannot start, or "" when it can.
std::string SaveFault(const TRasterBitmap& Bitmap, int Bits) {
  if (Bits < 1 || Bits > 8)
    return std::to_string(Bits) + " bits per sample cannot be written; 1 to 8 can";
  if (!Bitmap.HasPixels() || Bitmap.Width() < 1 || Bitmap.Height() < 1)
    return "there is no image to write";
  if (Bitmap.Width() > MaxSide || Bitmap.Height() > MaxSide)
    return std::to_string(Bitmap.Width()) + " x " + std::to_string(Bitmap.Height()) +
           " pixels exceed the format's 16-bit sizes";
  return {};
}

} // namespace

void WriteGif(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
  const int Bits = Params.BitsPerSample;
  if (const std::string Fault = SaveFault(Bitmap, Bits); !Fault.empty())
    return Progress.Fail("GIF: " + Fault);
  const TIndexedImage Image = IndexImage(Bitmap, Bits);
  // Must precede Preamble, which takes the transparency flag from Params. The caller sees the
  // change too.
  if (Image.Alpha) Params.GifTransparent = true;
  Progress.PerUnit = 1;
  if (!Progress.Report(30)) return;
  TBufferedStream Buffered(Stream);
  TWatchedStream Out(Buffered);
  const std::vector<uint8_t> Head = Preamble(Bitmap, Params, Image);
  Out.Write(Head.data(), Head.size());
  const TGifLzwCompress Encode =
      Params.GifLzwCompress ? Params.GifLzwCompress : DefaultGifLzwCompress;
  if (!Progress.Report(70)) return;
  if (!Encode) {
    // Sends the preamble on to the target before the save is reported as failed.
    Buffered.Flush();
    return Progress.Fail("GIF: no LZW encoder is installed");
  }
  // Takes Image.Bits, since Params.BitsPerSample may be 1 where the indexes need 2 bits.
  Encode(Out, Bitmap.Height(), Bitmap.Width(), Image.Bits, Image.Pixels.data(),
         Params.GifInterlaced);
  std::vector<uint8_t> Tail = Comments(Params.GifComments);
  Tail.push_back(0x3B);
  Out.Write(Tail.data(), Tail.size());
  // Flush comes first because buffered bytes may meet a short write only now; Short covers those
  // refused earlier, including writes made by the hook.
  if (!Buffered.Flush() || Out.Short())
    return Progress.Fail("GIF: the file could not be written in full");
  Progress.Report(100);
}

} // namespace vellora
