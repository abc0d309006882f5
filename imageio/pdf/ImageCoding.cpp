/*
 * Turns a page bitmap into coded image data with the dictionary texts that describe it, and works
 * out where the image lies on a sheet of paper. CodeImageOnPaper checks the paper and calls
 * CodeImage, which settles the image's kind and sends it to CodeJpeg or CodeRows. In CodeRows a
 * row source hands over samples one row at a time and a row coder, picked by compression and kind,
 * appends them to a memory stream. Finish has to follow the last row, since it writes what is
 * pending and may still change the image's description. Failures end in an empty optional.
 */
#include "imageio/pdf/ImageCoding.h"

#include "imageio/Stream.h"
#include "imageio/fax/Fax.h"
#include "imageio/jpeg/Jpeg.h"
#include "imageio/lzw/TiffLzw.h"
#include "imageio/packbits/PackBits.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <unordered_map>
#include <zlib.h>

namespace vellora {

namespace {

// Packs a colour as 0xRRGGBB, so that equal colours have equal keys: R 1, G 2, B 3 gives 0x010203.
uint32_t ColourKey(TBgr Colour) {
  return uint32_t(Colour.R) << 16 | uint32_t(Colour.G) << 8 | Colour.B;
}

// True for an empty map as well; ImageKindOf tests for that before it asks.
bool IsGreyPalette(const std::vector<TBgr>& Map) {
  return std::all_of(Map.begin(), Map.end(), [](TBgr C) { return C.R == C.G && C.G == C.B; });
}

// The index widths are 1, 2, 4 and 8 bits, so a count is rounded up to the next of them: 5 colours
// take 4 bits, 17 take 8.
int PaletteBits(size_t Count) {
  return Count <= 2 ? 1 : Count <= 4 ? 2 : Count <= 16 ? 4 : 8;
}

// Six digits a colour, red first: the lookup string serves /DeviceRGB, while TBgr holds blue
// first.
std::string HexOf(const std::vector<TBgr>& Map) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string Hex;
  for (TBgr C : Map)
    for (uint8_t V : {C.R, C.G, C.B}) {
      Hex += Digits[V >> 4];
      Hex += Digits[V & 15];
    }
  return Hex;
}

// The page's rows as the image's samples: bilevel rows as the buffer holds
// them (1 = white, as DeviceGray reads one bit), grey and colour pixels
// composed over white where the page has an alpha channel, palette pixels as
// their packed indexes.
class TSampleRows {
public:
  TSampleRows(TRasterBitmap& Bitmap, TImageKind Kind) : FBitmap(Bitmap), FKind(Kind) {
    const int Width = Bitmap.Width();
    // Stays null for an opaque page, and Row then takes the pixels as they are.
    FAlpha = IsTransparent(Bitmap) ? &Bitmap.AlphaChannel() : nullptr;
    // For palette pages this is a placeholder until IndexPixels sets the packed width, so
    // IndexPixels has to run before RowBytes, Bits or Row is used.
    FRowBytes = Kind == TImageKind::Bilevel ? (Width + 7) / 8
                : Kind == TImageKind::Grey  ? Width
                                            : Width * 3;
    FRow.resize(size_t(FRowBytes));
  }

  // Palette pages: every pixel's index, packed; false when a pixel's colour
  // is not in Map (the page is then written as colour).
  bool IndexPixels(const std::vector<TBgr>& Map) {
    std::unordered_map<uint32_t, uint8_t> Index;
    // Filled from the last entry down, so that of two equal colours the lower index is written
    // last and wins: with white at 0 and 3, white pixels become 0.
    for (size_t I = Map.size(); I-- > 0;) Index[ColourKey(Map[I])] = uint8_t(I);
    const int Width = FBitmap.Width(), Height = FBitmap.Height();
    FBits = PaletteBits(Map.size());
    FRowBytes = (Width * FBits + 7) / 8;
    // The zero fill matters: indexes are merged in with |=, and the unused bits at a row's end
    // stay zero.
    FIndexes.assign(size_t(FRowBytes) * size_t(Height), 0);
    for (int Y = 0; Y < Height; ++Y) {
      const uint8_t* Pixel = FBitmap.Scanline(Y);
      uint8_t* Out = &FIndexes[size_t(Y) * size_t(FRowBytes)];
      for (int X = 0; X < Width; ++X, Pixel += 3) {
        auto Found = Index.find(ColourKey({Pixel[0], Pixel[1], Pixel[2]}));
        if (Found == Index.end()) return false;
        const int Bit = X * FBits;
        // The first pixel goes into the top bits. With 4-bit indexes, pixel 3 starts at bit 12,
        // which is byte 1 with a shift of 8 - 4 - 4 = 0, the low half.
        Out[Bit / 8] |= uint8_t(Found->second << (8 - FBits - Bit % 8));
      }
    }
    return true;
  }

  int RowBytes() const { return FRowBytes; }
  int Bits() const {
    return FKind == TImageKind::Palette ? FBits : FKind == TImageKind::Bilevel ? 1 : 8;
  }
  int Colours() const { return FKind == TImageKind::Colour ? 3 : 1; }

  // The result points into the bitmap, the index buffer or FRow. FRow is filled anew by the next
  // call for a grey or colour page, so a row must be used before the next is asked for.
  const uint8_t* Row(int Y) {
    if (FKind == TImageKind::Palette) return &FIndexes[size_t(Y) * size_t(FRowBytes)];
    const uint8_t* Pixel = FBitmap.Scanline(Y);
    if (FKind == TImageKind::Bilevel) return Pixel;
    const uint8_t* Alpha = FAlpha ? FAlpha->Scanline(Y) : nullptr;
    const int Width = FBitmap.Width();
    uint8_t* Out = FRow.data();
    for (int X = 0; X < Width; ++X, Pixel += 3) {
      const int A = Alpha ? Alpha[X] : 255;
      // Blends with white, rounding to nearest by the added 127. An alpha of 255 gives V back and
      // 0 gives 255; black at alpha 128 gives (0 + 32385 + 127) / 255 = 127.
      const auto Over = [A](uint8_t V) { return uint8_t((V * A + 255 * (255 - A) + 127) / 255); };
      // Grey pages arrive as 24-bit pixels with equal channels, so one channel is enough. Colour
      // is turned from the bitmap's blue-first order to red-first.
      if (FKind == TImageKind::Grey) {
        *Out++ = Over(Pixel[1]);
      } else {
        *Out++ = Over(Pixel[2]);
        *Out++ = Over(Pixel[1]);
        *Out++ = Over(Pixel[0]);
      }
    }
    return FRow.data();
  }

private:
  TRasterBitmap& FBitmap;
  TImageKind FKind;
  TRasterBitmap* FAlpha = nullptr;
  int FRowBytes = 0;
  int FBits = 8;
  std::vector<uint8_t> FRow;
  std::vector<uint8_t> FIndexes;
};

// One row of an image coder; Finish ends the data.
class TRowCoder {
public:
  // Virtual because CodeRows owns its coder through this base; without it the zlib and LZW state
  // would not be released.
  virtual ~TRowCoder() = default;
  virtual void Row(const uint8_t* Samples, TMemoryStream& Out, bool& Aborting) = 0;
  virtual void Finish(TMemoryStream&, bool&) {}
};

// Writes the rows as they come; nothing is pending at the end, so the empty Finish of the base
// will do.
class TPlainCoder : public TRowCoder {
public:
  explicit TPlainCoder(int RowBytes) : FRowBytes(RowBytes) {}
  void Row(const uint8_t* Samples, TMemoryStream& Out, bool& Aborting) override {
    if (!Out.WriteAll(Samples, size_t(FRowBytes))) Aborting = true;
  }

private:
  int FRowBytes;
};

// Packs each row by itself, so no run crosses from one row into the next.
class TRunLengthCoder : public TRowCoder {
public:
  explicit TRunLengthCoder(int RowBytes) : FRowBytes(RowBytes) {}
  void Row(const uint8_t* Samples, TMemoryStream& Out, bool& Aborting) override {
    EncodePackBits(Samples, FRowBytes, Out, Aborting);
  }
  void Finish(TMemoryStream& Out, bool& Aborting) override {
    // RunLengthDecode ends its data at a length byte of 128, which stands for no run at all.
    const uint8_t EndOfData = 128;
    if (!Out.WriteAll(&EndOfData, 1)) Aborting = true;
  }

private:
  int FRowBytes;
};

// Keeps one coder state over all rows, so that the image becomes a single LZW stream. The state
// begins as null and is handed by reference to TiffLzwEncode, where a null row ends the data.
class TLzwCoder : public TRowCoder {
public:
  explicit TLzwCoder(int RowBytes) : FRowBytes(RowBytes) {}
  // Reached with a live state when coding stopped before Finish. Ending the stream into a
  // throwaway buffer lets the coder give up its state without touching the real output.
  ~TLzwCoder() override {
    if (FState) {
      TMemoryStream Discard;
      bool Ignored = false;
      TiffLzwEncode(nullptr, 0, Discard, FState, Ignored);
    }
  }
  void Row(const uint8_t* Samples, TMemoryStream& Out, bool& Aborting) override {
    TiffLzwEncode(Samples, FRowBytes, Out, FState, Aborting);
  }
  void Finish(TMemoryStream& Out, bool& Aborting) override {
    TiffLzwEncode(nullptr, 0, Out, FState, Aborting);
    // Cleared so that the destructor does not end the stream a second time.
    FState = nullptr;
  }

private:
  int FRowBytes;
  void* FState = nullptr;
};

// Group 4 of bilevel rows; the coder takes 1 = black.
class TGroup4Coder : public TRowCoder {
public:
  explicit TGroup4Coder(int Width) : FWidth(Width), FInverted(size_t((Width + 7) / 8)) {}
  void Row(const uint8_t* Samples, TMemoryStream& Out, bool& Aborting) override {
    // Inverted in a buffer of its own, because Samples points straight into the bitmap's scanline
    // and the page must stay unchanged.
    for (size_t I = 0; I < FInverted.size(); ++I) FInverted[I] = uint8_t(~Samples[I]);
    FaxEncodeRowMMR(FInverted.data(), FWidth, Out, FState, Aborting);
  }
  void Finish(TMemoryStream& Out, bool& Aborting) override {
    FaxFinishStrip(4, Out, FState, Aborting);
  }

private:
  int FWidth;
  std::vector<uint8_t> FInverted;
  // Carried from row to row, since Group 4 codes a row by its differences from the one above; rows
  // must therefore come in order, from the top.
  FaxStripState FState;
};

// Picks the neighbour nearest to Left + Up - UpLeft. The order on a tie, Left, then Up, then
// UpLeft, is fixed by PNG, and a decoder goes wrong if it changes. Left 10, Up 20, UpLeft 15 gives
// P = 15 and so UpLeft.
uint8_t Paeth(int Left, int Up, int UpLeft) {
  const int P = Left + Up - UpLeft;
  const int PA = std::abs(P - Left), PB = std::abs(P - Up), PC = std::abs(P - UpLeft);
  return uint8_t(PA <= PB && PA <= PC ? Left : PB <= PC ? Up : UpLeft);
}

// Deflate of rows, with or without PNG row filters (Predictor 15: each row
// filtered by the filter that leaves the smallest sum of magnitudes, the
// usual choice of PNG encoders).
class TFlateCoder : public TRowCoder {
public:
  // The previous row starts as zeros, which is what PNG filters take to lie above the first row. A
  // trial row has one byte more than the samples, for the filter number in front; without
  // prediction no trial rows are made.
  TFlateCoder(int RowBytes, int BytesPerPixel, bool Predict)
      : FRowBytes(RowBytes), FBpp(BytesPerPixel), FPredict(Predict),
        FPrevious(Predict ? size_t(RowBytes) : 0, 0),
        FTrial(Predict ? 5 : 0, std::vector<uint8_t>(size_t(RowBytes) + 1)), FChunk(1 << 16) {
    // A failed start is remembered here and reported by the first Row, as a constructor has no
    // Aborting to set.
    FStarted = deflateInit(&FZ, Z_DEFAULT_COMPRESSION) == Z_OK;
  }
  ~TFlateCoder() override {
    if (FStarted) deflateEnd(&FZ);
  }
  void Row(const uint8_t* Samples, TMemoryStream& Out, bool& Aborting) override {
    if (!FStarted) {
      Aborting = true;
      return;
    }
    if (!FPredict) return Deflate(Samples, size_t(FRowBytes), Z_NO_FLUSH, Out, Aborting);
    const std::vector<uint8_t>& Best = Filtered(Samples);
    Deflate(Best.data(), Best.size(), Z_NO_FLUSH, Out, Aborting);
    // The filters work on original samples, so the unfiltered row is kept, and only after Filtered
    // has used the one before it.
    std::copy(Samples, Samples + FRowBytes, FPrevious.begin());
  }
  void Finish(TMemoryStream& Out, bool& Aborting) override {
    if (FStarted) Deflate(nullptr, 0, Z_FINISH, Out, Aborting);
  }

private:
  // Tries all five filters and returns the trial row with the smallest sum; the reference holds
  // good until the next call. Samples 10 12 14 in a first row of one byte a pixel sum to 36
  // unfiltered, 14 by Left (10 2 2), 36 by Up and 25 by the average. Paeth gives 14 too, but a tie
  // keeps the lower number, so filter 1 is taken.
  const std::vector<uint8_t>& Filtered(const uint8_t* Row) {
    const uint8_t* Up = FPrevious.data();
    size_t BestSum = SIZE_MAX, Best = 0;
    for (size_t Type = 0; Type < FTrial.size(); ++Type) {
      std::vector<uint8_t>& Out = FTrial[Type];
      Out[0] = uint8_t(Type);
      size_t Sum = 0;
      for (int I = 0; I < FRowBytes; ++I) {
        // Left means the same byte of the pixel before, FBpp bytes back; the first pixel has zeros
        // there.
        const int Left = I >= FBpp ? Row[I - FBpp] : 0;
        const int UpLeft = I >= FBpp ? Up[I - FBpp] : 0;
        const int Predicted = Type == 0   ? 0
                              : Type == 1 ? Left
                              : Type == 2 ? Up[I]
                              : Type == 3 ? (Left + Up[I]) / 2
                                          : Paeth(Left, Up[I], UpLeft);
        const auto Value = uint8_t(Row[I] - Predicted);
        Out[size_t(I) + 1] = Value;
        // Differences wrap modulo 256, so a byte is weighed as a signed number: 250 counts as 6,
        // not 250.
        Sum += Value < 128 ? Value : 256 - Value;
      }
      if (Sum < BestSum) BestSum = Sum, Best = Type;
    }
    return FTrial[Best];
  }

  // Feeds one piece of input and drains the output through FChunk. Finish passes no data with
  // Z_FINISH, which makes zlib write out what it still holds.
  void Deflate(const uint8_t* Data, size_t Size, int Flush, TMemoryStream& Out, bool& Aborting) {
    // The cast is for zlib's field type; deflate reads its input and does not write to it.
    FZ.next_in = const_cast<Bytef*>(Data);
    FZ.avail_in = uInt(Size);
    int Result = Z_OK;
    do {
      FZ.next_out = FChunk.data();
      FZ.avail_out = uInt(FChunk.size());
      Result = deflate(&FZ, Flush);
      const size_t Produced = FChunk.size() - FZ.avail_out;
      // Z_BUF_ERROR is let through on purpose: it merely says that no progress was possible, as
      // when the chunk before was filled exactly and nothing remained.
      if (Result == Z_STREAM_ERROR || !Out.WriteAll(FChunk.data(), Produced)) {
        Aborting = true;
        return;
      }
    } while (FZ.avail_out == 0 || (Flush == Z_FINISH && Result != Z_STREAM_END));
  }

  int FRowBytes, FBpp;
  bool FPredict;
  std::vector<uint8_t> FPrevious;
  std::vector<std::vector<uint8_t>> FTrial;
  std::vector<uint8_t> FChunk;
  z_stream FZ{};
  bool FStarted = false;
};

// Row filters shrink photographs but grow scanned text, whose rows deflate
// best as they are (a grey page of text: a fifth larger with filters), so
// both are coded and the smaller is kept.
class TSmallerFlateCoder : public TRowCoder {
public:
  // Keeps a reference to Image for Finish, so Image must outlive the calls on this coder.
  TSmallerFlateCoder(int RowBytes, int BytesPerPixel, std::string PredictorParms,
                     TCodedImage& Image)
      : FPredicted(RowBytes, BytesPerPixel, true), FPlain(RowBytes, BytesPerPixel, false),
        FPredictorParms(std::move(PredictorParms)), FImage(Image) {}
  void Row(const uint8_t* Samples, TMemoryStream& Out, bool& Aborting) override {
    FPredicted.Row(Samples, Out, Aborting);
    // The plain version gathers in its own stream, so both codings of the whole image are in
    // memory until Finish compares them.
    FPlain.Row(Samples, FPlainOut, Aborting);
  }
  void Finish(TMemoryStream& Out, bool& Aborting) override {
    FPredicted.Finish(Out, Aborting);
    FPlain.Finish(FPlainOut, Aborting);
    // Clearing Out relies on its holding nothing but this coder's data. DecodeParms is set for the
    // predicted version alone, as plain rows carry no filter byte and a reader told of a predictor
    // would misread them. Equal sizes keep the predicted version.
    if (FPlainOut.Size() < Out.Size()) {
      Out.Clear();
      if (!Out.WriteAll(FPlainOut.Data().data(), FPlainOut.Data().size())) Aborting = true;
    } else {
      FImage.DecodeParms = FPredictorParms;
    }
  }

private:
  TFlateCoder FPredicted, FPlain;
  TMemoryStream FPlainOut;
  std::string FPredictorParms;
  TCodedImage& FImage;
};

// Palette samples are indexes, so their range must map to itself: 4 bits give [0 15]. With [0 1]
// the indexes would be scaled down to the first two entries.
std::string DecodeFor(TImageKind Kind, int Bits) {
  if (Kind == TImageKind::Palette) return "[0 " + std::to_string((1 << Bits) - 1) + "]";
  return Kind == TImageKind::Colour ? "[0 1 0 1 0 1]" : "[0 1]";
}

// A negative K names pure two-dimensional coding, which is what TGroup4Coder writes.
std::string Group4Parms(int Width, int Height) {
  return "<< /K -1 /Columns " + std::to_string(Width) + " /Rows " + std::to_string(Height) + " >>";
}

// Must agree with the row layout the predicting coder used, or the reader would split the rows at
// the wrong bytes.
std::string PredictorParms(const TSampleRows& Rows, int Width) {
  return "<< /Predictor 15 /Colors " + std::to_string(Rows.Colours()) + " /BitsPerComponent " +
         std::to_string(Rows.Bits()) + " /Columns " + std::to_string(Width) + " >>";
}

// Picks the coder; fills the filter's names into Image.
std::unique_ptr<TRowCoder> CoderFor(int Compression, TLosslessFilter Lossless, TImageKind Kind,
                                    const TSampleRows& Rows, TCodedImage& Image) {
  // The order of these tests decides: run-length comes before the bilevel test and so covers
  // bilevel pages too, and Group 4 comes before the choice between LZW and Flate. Image needs its
  // width and height by now, and Rows its final bit depth.
  if (Compression == icNone) return std::make_unique<TPlainCoder>(Rows.RowBytes());
  if (Compression == icRunLength) {
    Image.Filter = "RunLengthDecode";
    return std::make_unique<TRunLengthCoder>(Rows.RowBytes());
  }
  if (Kind == TImageKind::Bilevel) {
    Image.Filter = "CCITTFaxDecode";
    Image.DecodeParms = Group4Parms(Image.Width, Image.Height);
    return std::make_unique<TGroup4Coder>(Image.Width);
  }
  if (Lossless == TLosslessFilter::Lzw) {
    Image.Filter = "LZWDecode";
    return std::make_unique<TLzwCoder>(Rows.RowBytes());
  }
  Image.Filter = "FlateDecode";
  // A pixel of less than a byte counts as one byte for the filters: 4-bit indexes give 4 / 8 = 0,
  // raised to 1; colour gives 3.
  return std::make_unique<TSmallerFlateCoder>(Rows.RowBytes(),
                                              std::max(1, Rows.Colours() * Rows.Bits() / 8),
                                              PredictorParms(Rows, Image.Width), Image);
}

std::string ColourSpaceFor(TImageKind Kind, const std::vector<TBgr>& Map) {
  // The number is the highest index, one less than the count, so Map must not be empty;
  // ImageKindOf calls a page a palette page only with a filled map.
  if (Kind == TImageKind::Palette)
    return "[/Indexed /DeviceRGB " + std::to_string(Map.size() - 1) + " <" + HexOf(Map) + ">]";
  return Kind == TImageKind::Colour ? "/DeviceRGB" : "/DeviceGray";
}

std::vector<TBgr> PaletteOf(const TIOParams& Params) {
  // The count is held between zero and the map's real length, so a negative or too large
  // ColorMapCount cannot reach past the map.
  const size_t Count = std::min(Params.ColorMap.size(), size_t(std::max(Params.ColorMapCount, 0)));
  return {Params.ColorMap.begin(), Params.ColorMap.begin() + ptrdiff_t(Count)};
}

std::optional<TCodedImage> CodeRows(TRasterBitmap& Bitmap, TImageKind Kind, int Compression,
                                    TLosslessFilter Lossless, const std::vector<TBgr>& Map,
                                    TProgressRec& Progress) {
  TSampleRows Rows(Bitmap, Kind);
  // A pixel outside the palette sends the page round once more as colour; that second call skips
  // this test, so it goes no deeper.
  if (Kind == TImageKind::Palette && !Rows.IndexPixels(Map))
    return CodeRows(Bitmap, TImageKind::Colour, Compression, Lossless, Map, Progress);
  TCodedImage Image{.Width = Bitmap.Width(),
                    .Height = Bitmap.Height(),
                    .BitsPerComponent = Rows.Bits(),
                    .ColourSpace = ColourSpaceFor(Kind, Map),
                    .Decode = DecodeFor(Kind, Rows.Bits())};
  const std::unique_ptr<TRowCoder> Coder = CoderFor(Compression, Lossless, Kind, Rows, Image);
  TMemoryStream Out;
  bool Failed = false;
  // Makes Report(Y + 1) amount to 100 at the last row, in the caller's own record.
  Progress.PerUnit = 100.0 / Image.Height;
  for (int Y = 0; Y < Image.Height && !Failed; ++Y) {
    Coder->Row(Rows.Row(Y), Out, Failed);
    // A false answer ends the work at once without a reason of its own, unlike a coder's failure,
    // which is named below.
    if (!Progress.Report(Y + 1)) return std::nullopt;
  }
  if (!Failed) Coder->Finish(Out, Failed);
  if (Failed) {
    Progress.Fail("the image could not be coded");
    return std::nullopt;
  }
  Image.Data = Out.Data();
  return Image;
}

// JPEG of the page's pixels; an alpha channel is composed over white first.
std::optional<TCodedImage> CodeJpeg(TRasterBitmap& Bitmap, TImageKind Kind, const TIOParams& Params,
                                    TProgressRec& Progress) {
  TIOParams JpegParams;
  JpegParams.JpegQuality = Params.JpegQuality;
  JpegParams.JpegPhotometric = Kind == TImageKind::Grey ? 1 : 2;
  JpegParams.SetDpiX(Params.DpiX());
  JpegParams.SetDpiY(Params.DpiY());
  TRasterBitmap Composed;
  TRasterBitmap* Source = &Bitmap;
  if (IsTransparent(Bitmap)) {
    Composed.Allocate(Bitmap.Width(), Bitmap.Height(), pf24bgr);
    // Composed as colour even for a grey page, since the copy is a 24-bit bitmap. Row gives red
    // first, so the bytes are swapped back.
    TSampleRows Rows(Bitmap, TImageKind::Colour);
    for (int Y = 0; Y < Bitmap.Height(); ++Y) {
      const uint8_t* Rgb = Rows.Row(Y);
      uint8_t* Out = Composed.Scanline(Y);
      for (int X = 0; X < Bitmap.Width(); ++X, Rgb += 3, Out += 3)
        Out[0] = Rgb[2], Out[1] = Rgb[1], Out[2] = Rgb[0];
    }
    Source = &Composed;
  }
  TMemoryStream Out;
  WriteJpeg(Out, *Source, JpegParams, Progress);
  // WriteJpeg's failure is known from the progress record, so this has to be asked before the
  // stream is used.
  if (Progress.Aborted()) return std::nullopt;
  return TCodedImage{.Width = Bitmap.Width(),
                     .Height = Bitmap.Height(),
                     .ColourSpace = Kind == TImageKind::Grey ? "/DeviceGray" : "/DeviceRGB",
                     .Decode = DecodeFor(Kind, 8),
                     .Filter = "DCTDecode",
                     .Data = Out.Data()};
}

} // namespace

// Every reader's alpha channel is 8-bit and of the image's size; the rows
// are read that way, so no other channel is taken for one.
bool IsTransparent(TRasterBitmap& Bitmap) {
  if (!Bitmap.HasAlphaChannel()) return false;
  const TRasterBitmap& Alpha = Bitmap.AlphaChannel();
  // An alpha channel that is full throughout would change nothing, so such a page counts as opaque
  // and can keep its palette.
  return Alpha.PixelFormat() == pf8gray && Alpha.Width() == Bitmap.Width() &&
         Alpha.Height() == Bitmap.Height() && !Alpha.AlphaFull();
}

TImageKind ImageKindOf(TRasterBitmap& Bitmap, const TIOParams& Params) {
  // Tested first, so a bilevel page stays bilevel whatever its palette says.
  if (Bitmap.PixelFormat() == pf1bw) return TImageKind::Bilevel;
  const std::vector<TBgr> Map = PaletteOf(Params);
  // A transparent page cannot keep its palette: blending with white makes colours the map may not
  // hold. As its map is not empty, it also fails the grey test below and ends as colour.
  if (Params.SamplesPerPixel == 1 && !Map.empty() && Params.BitsPerSample <= 8 &&
      !IsTransparent(Bitmap))
    return IsGreyPalette(Map) ? TImageKind::Grey : TImageKind::Palette;
  if ((Params.SamplesPerPixel == 1 || Params.SamplesPerPixel == 2) && Map.empty())
    return TImageKind::Grey;
  return TImageKind::Colour;
}

std::optional<TCodedImage> CodeImage(TRasterBitmap& Bitmap, const TIOParams& Params,
                                     int Compression, TLosslessFilter Lossless,
                                     TProgressRec& Progress) {
  if (Compression < icNone || Compression > icJpeg) {
    Progress.Fail("compression " + std::to_string(Compression) + " is none of 0 to 3");
    return std::nullopt;
  }
  // The row code steps 3 bytes a pixel for whatever is not bilevel, so other formats are turned
  // away here.
  if (Bitmap.PixelFormat() != pf1bw && Bitmap.PixelFormat() != pf24bgr) {
    Progress.Fail("the image is neither bilevel nor 24-bit colour");
    return std::nullopt;
  }
  const TImageKind Kind = ImageKindOf(Bitmap, Params);
  if (Compression == icJpeg && (Kind == TImageKind::Grey || Kind == TImageKind::Colour))
    return CodeJpeg(Bitmap, Kind, Params, Progress);
  // Bilevel and palette pages asked for as JPEG arrive here and are coded lossless instead.
  return CodeRows(Bitmap, Kind, Compression == icJpeg ? int(icLossless) : Compression, Lossless,
                  PaletteOf(Params), Progress);
}

std::string PageNumber(double Value) {
  std::array<char, 64> Text{};
  auto [End, Error] =
      std::to_chars(Text.data(), Text.data() + Text.size(), Value, std::chars_format::fixed, 4);
  // Reached when the digits do not fit the 64 characters.
  if (Error != std::errc()) return "0";
  std::string Number(Text.data(), End);
  while (Number.back() == '0') Number.pop_back();
  // Four decimals are always printed, so the zeros dropped above end at the point at the latest:
  // 10 becomes "10.0000", then "10." and "10", keeping its own zero. A tiny negative such as
  // -0.00001 comes down to "-0", which is written as "0".
  if (Number.back() == '.') Number.pop_back();
  return Number == "-0" ? "0" : Number;
}

std::optional<TImageOnPaper> CodeImageOnPaper(const std::string& Format, double PaperWidth,
                                              double PaperHeight, TRasterBitmap& Bitmap,
                                              const TIOParams& Params, int Compression,
                                              TLosslessFilter Lossless, TProgressRec& Progress) {
  // Checked before any coding, as a paper without area would spoil the scale below.
  if (PaperWidth <= 0 || PaperHeight <= 0) {
    Progress.Fail(Format + ": a paper of " + PageNumber(PaperWidth) + " x " +
                  PageNumber(PaperHeight) + " points holds no image");
    return std::nullopt;
  }
  std::optional<TCodedImage> Image = CodeImage(Bitmap, Params, Compression, Lossless, Progress);
  if (!Image) return std::nullopt;
  // Both resolutions must be known; with one missing, the pixel counts serve as the size, which
  // makes the pixels square.
  const bool Known = Params.DpiX() > 0 && Params.DpiY() > 0;
  const double Width = Known ? Bitmap.Width() * 72.0 / Params.DpiX() : Bitmap.Width();
  const double Height = Known ? Bitmap.Height() * 72.0 / Params.DpiY() : Bitmap.Height();
  // The smaller ratio lets both sides fit, and may enlarge as well as shrink. 2550 x 3300 pixels
  // at 300 dpi are 612 x 792 points; on a paper of 595 x 842 the width decides, giving 595 x 770
  // at X 0, Y 36.
  const double Scale = std::min(PaperWidth / Width, PaperHeight / Height);
  TImagePlace Place{.Width = Width * Scale, .Height = Height * Scale};
  Place.X = (PaperWidth - Place.Width) / 2;
  Place.Y = (PaperHeight - Place.Height) / 2;
  return TImageOnPaper{std::move(*Image), Place};
}

} // namespace vellora
