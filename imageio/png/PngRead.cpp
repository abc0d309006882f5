#include "imageio/ByteReader.h"
#include "imageio/Sniff.h"
#include "imageio/png/Png.h"
#include "imageio/png/PngLibrary.h"
#include "raster/Conversions.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

namespace vellora {

using png::TPngIo;

namespace {

// Deflate turns one byte into at most about 1032. An image whose filtered
// rows need more than 1032 times the bytes of its image data chunks cannot be
// in the file, and is refused before its raster is allocated.
constexpr uint64_t DeflateMaxExpansion = 1032;
constexpr size_t SignatureSize = 8;
constexpr uint32_t ChunkIdat = 0x49444154, ChunkIend = 0x49454E44;
// Text, profile and unknown chunks are never used: they are skipped unread,
// and no chunk may make the library allocate more than this.
constexpr png_alloc_size_t ChunkAllocationLimit = png_alloc_size_t(8) << 20;

// How the rows of one file reach the raster.
struct TPngPlan {
  bool Bilevel = false; // 1-bit rows straight into pf1bw rows
  bool Invert = false;  // a white-then-black palette: bits flipped after reading
  bool Alpha = false;   // blue, green, red, alpha rows split into raster and mask
  bool Background = false;
  bool FileBackground = false;
  png_color_16 BackgroundColour{};
  int Passes = 1;
};

// The rows of a read, as plain pointers: the library may longjmp over them.
struct TRowJob {
  TRasterBitmap* Bitmap;
  TAlphaMask* Mask;
  uint8_t* Scratch; // one row of blue, green, red, alpha
  const TProgressRec* Progress;
  const TPngPlan* Plan;
};

void ReadData(png_structp Png, png_bytep Out, size_t Count) {
  TPngIo& Io = png::IoOf(Png);
  size_t Got = 0;
  if (int64_t(Count) <= Io.Left) {
    try {
      Got = Io.Stream->Read(Out, Count);
    } catch (...) {
      Got = 0;
    }
  }
  Io.Left -= int64_t(Got);
  if (Got < Count) {
    Io.Short = true;
    png_error(Png, "the file ends early");
  }
}

bool ReadInfo(png_structp Png, png_infop Info) {
  if (setjmp(png_jmpbuf(Png))) return false;
  static const png_byte Skipped[] = {'i', 'C', 'C', 'P', 0, 'i', 'T', 'X', 't', 0,
                                     't', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0,
                                     's', 'P', 'L', 'T', 0, 'e', 'X', 'I', 'f', 0};
  png_set_keep_unknown_chunks(Png, PNG_HANDLE_CHUNK_NEVER, Skipped, int(sizeof Skipped / 5));
  png_set_chunk_malloc_max(Png, ChunkAllocationLimit);
  png_read_info(Png, Info);
  return true;
}

bool IsColour(png_const_colorp C, int R, int G, int B) {
  return C->red == R && C->green == G && C->blue == B;
}

// 1-bit files that need no colours: grey, or a palette of black and white.
void PlanBilevel(png_structp Png, png_infop Info, TPngPlan& Plan) {
  if (png_get_bit_depth(Png, Info) != 1 || png_get_valid(Png, Info, PNG_INFO_tRNS)) return;
  if (png_get_color_type(Png, Info) == PNG_COLOR_TYPE_GRAY) {
    Plan.Bilevel = true;
    return;
  }
  png_colorp Palette = nullptr;
  int Count = 0;
  if (!png_get_PLTE(Png, Info, &Palette, &Count) || Count < 2) return;
  const bool BlackWhite = IsColour(&Palette[0], 0, 0, 0) && IsColour(&Palette[1], 255, 255, 255);
  const bool WhiteBlack = IsColour(&Palette[0], 255, 255, 255) && IsColour(&Palette[1], 0, 0, 0);
  Plan.Bilevel = BlackWhite || WhiteBlack;
  Plan.Invert = WhiteBlack;
}

// A colour of the file at Depth bits brought to 8 bits.
uint8_t To8Bits(unsigned Value, int Depth) {
  if (Depth == 16) return uint8_t(Value >> 8);
  const unsigned Max = (1u << Depth) - 1;
  return uint8_t(std::min(Value, Max) * 255 / Max);
}

TBgr FileBackground(png_structp Png, png_infop Info, const png_color_16& B) {
  const int Depth = png_get_bit_depth(Png, Info), Type = png_get_color_type(Png, Info);
  if (Type == PNG_COLOR_TYPE_PALETTE) return {uint8_t(B.blue), uint8_t(B.green), uint8_t(B.red)};
  if (!(Type & PNG_COLOR_MASK_COLOR)) {
    const uint8_t Grey = To8Bits(B.gray, Depth);
    return {Grey, Grey, Grey};
  }
  return {To8Bits(B.blue, Depth), To8Bits(B.green, Depth), To8Bits(B.red, Depth)};
}

// Composing only where the file has transparency: the library would
// otherwise take pixels equal to an unset transparent colour for transparent.
void PlanBackground(png_structp Png, png_infop Info, TIOParams& Params, TPngPlan& Plan) {
  Plan.Background = (png_get_color_type(Png, Info) & PNG_COLOR_MASK_ALPHA) ||
                    png_get_valid(Png, Info, PNG_INFO_tRNS);
  png_color_16p Stored = nullptr;
  if (png_get_bKGD(Png, Info, &Stored) && Stored) {
    Plan.FileBackground = true;
    Plan.BackgroundColour = *Stored;
    Params.PngBackground = FileBackground(Png, Info, *Stored);
    return;
  }
  const TBgr& C = Params.PngBackground;
  Plan.BackgroundColour = {0, C.R, C.G, C.B, png_uint_16(L8(C.R, C.G, C.B))};
}

// The library's transformations, in the order the rows need them; false when
// the library refuses them.
bool Transform(png_structp Png, png_infop Info, bool ApplyBackground, const TPngPlan* Plan) {
  if (setjmp(png_jmpbuf(Png))) return false;
  const int Depth = png_get_bit_depth(Png, Info), Type = png_get_color_type(Png, Info);
  if (Plan->Background)
    png_set_background(Png, &Plan->BackgroundColour,
                       Plan->FileBackground ? PNG_BACKGROUND_GAMMA_FILE
                                            : PNG_BACKGROUND_GAMMA_SCREEN,
                       Plan->FileBackground, 1.0);
  if (!Plan->Bilevel) {
    if (Type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(Png);
    if (Type == PNG_COLOR_TYPE_GRAY && Depth < 8) png_set_expand_gray_1_2_4_to_8(Png);
    // Transparency of every kind reaches the mask, not only an alpha channel's.
    if (!ApplyBackground && png_get_valid(Png, Info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(Png);
    if (Depth == 16) png_set_strip_16(Png);
    if (!(Type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(Png);
    png_set_bgr(Png);
  }
  png_set_interlace_handling(Png);
  png_read_update_info(Png, Info);
  return true;
}

// What the rows will hold, checked against what the raster and the scratch row take.
bool RowsFit(png_structp Png, png_infop Info, const TPngPlan& Plan, uint32_t Width) {
  const size_t RowBytes = png_get_rowbytes(Png, Info);
  if (Plan.Bilevel) return RowBytes == (size_t(Width) + 7) / 8;
  const size_t Channels = Plan.Alpha ? 4 : 3;
  return png_get_bit_depth(Png, Info) == 8 && png_get_channels(Png, Info) == Channels &&
         RowBytes == size_t(Width) * Channels;
}

// Filtered bytes of the image as stored without interlace: a lower bound of
// what the compressed data must yield.
uint64_t FilteredBytes(png_structp Png, png_infop Info) {
  const uint64_t Bits = uint64_t(png_get_channels(Png, Info)) * png_get_bit_depth(Png, Info);
  const uint64_t Width = png_get_image_width(Png, Info), Height = png_get_image_height(Png, Info);
  return Height * (1 + (Width * Bits + 7) / 8);
}

// The bytes of the image data chunks, the only ones the rows are inflated
// from; a chunk that claims more than the file holds counts what is there.
uint64_t ImageDataBytes(std::span<const uint8_t> File) {
  TByteReader Reader(File);
  Reader.Skip(SignatureSize);
  uint64_t Total = 0;
  while (Reader.Remaining() >= 8) {
    const uint32_t Length = Reader.U32(false), Type = Reader.U32(false);
    if (Type == ChunkIend) break;
    const size_t Present = std::min<size_t>(Length, Reader.Remaining());
    if (Type == ChunkIdat) Total += Present;
    Reader.Skip(Present);
    Reader.Skip(std::min<size_t>(4, Reader.Remaining())); // the CRC
  }
  return Total;
}

// Bytes of the image data chunks from the stream's position on; the position is put back.
uint64_t ImageDataBytes(TStream& Stream, int64_t Budget) {
  const int64_t Start = Stream.Position();
  std::vector<uint8_t> Copy;
  const uint64_t Total = ImageDataBytes(ImageBytes(Stream, Budget, Copy));
  Stream.Seek(Start);
  return Total;
}

// An opaque mask for the whole image.
void OpaqueMask(std::unique_ptr<TAlphaMask>& Mask, uint32_t Width, uint32_t Height) {
  if (!Mask) Mask = std::make_unique<TAlphaMask>();
  Mask->Allocate(int(Width), int(Height), 8);
  Mask->Fill(255);
}

void SetParams(png_structp Png, png_infop Info, TIOParams& Params) {
  const int Type = png_get_color_type(Png, Info);
  Params.Width = int32_t(png_get_image_width(Png, Info));
  Params.Height = int32_t(png_get_image_height(Png, Info));
  Params.BitsPerSample = png_get_bit_depth(Png, Info);
  Params.SamplesPerPixel = Type == PNG_COLOR_TYPE_RGB          ? 3
                           : Type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                           : Type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                               : 1;
  const auto Dpi = [](png_uint_32 PerMetre, int Default) {
    return PerMetre ? int(std::min<long long>(std::llround(PerMetre / 100.0 * 2.54), INT32_MAX))
                    : Default;
  };
  Params.SetDpiX(Dpi(png_get_x_pixels_per_meter(Png, Info), DefaultDpiX()));
  Params.SetDpiY(Dpi(png_get_y_pixels_per_meter(Png, Info), DefaultDpiY()));
  Params.FreeColorMap();
  png_colorp Palette = nullptr;
  int Count = 0;
  if (Type == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(Png, Info, &Palette, &Count)) {
    std::vector<TBgr> Map(static_cast<size_t>(Count));
    for (size_t I = 0; I < Map.size(); ++I)
      Map[I] = {Palette[I].blue, Palette[I].green, Palette[I].red};
    Params.SetColorMap(Map.data(), Count);
  }
  Params.PngInterlaced = png_get_interlace_type(Png, Info) != PNG_INTERLACE_NONE;
}

// Puts back what earlier passes left in a row, so that this pass adds its pixels to them.
void JoinRow(const uint8_t* Bgr, const uint8_t* Alpha, int Width, uint8_t* Out) {
  for (int X = 0; X < Width; ++X) {
    Out[4 * X] = Bgr[3 * X];
    Out[4 * X + 1] = Bgr[3 * X + 1];
    Out[4 * X + 2] = Bgr[3 * X + 2];
    Out[4 * X + 3] = Alpha[X];
  }
}

void SplitRow(const uint8_t* In, int Width, uint8_t* Bgr, uint8_t* Alpha) {
  for (int X = 0; X < Width; ++X) {
    Bgr[3 * X] = In[4 * X];
    Bgr[3 * X + 1] = In[4 * X + 1];
    Bgr[3 * X + 2] = In[4 * X + 2];
    Alpha[X] = In[4 * X + 3];
  }
}

// Every row of every pass; false when the library failed (a stop asked for
// through the progress record ends the loop with true).
bool ReadRows(png_structp Png, const TRowJob* Job) {
  if (setjmp(png_jmpbuf(Png))) return false;
  const int Width = Job->Bitmap->Width(), Height = Job->Bitmap->Height();
  for (int Pass = 0; Pass < Job->Plan->Passes; ++Pass)
    for (int Y = 0; Y < Height; ++Y) {
      uint8_t* Row = Job->Bitmap->Scanline(Y);
      if (Job->Plan->Alpha) {
        uint8_t* Alpha = Job->Mask->Row(Y);
        if (Pass > 0) JoinRow(Row, Alpha, Width, Job->Scratch);
        png_read_row(Png, Job->Scratch, nullptr);
        SplitRow(Job->Scratch, Width, Row, Alpha);
      } else {
        png_read_row(Png, Row, nullptr);
      }
      if (!Job->Progress->Report(double(Pass) * Height + Y + 1)) return true;
    }
  return true;
}

bool ReadEnd(png_structp Png) {
  if (setjmp(png_jmpbuf(Png))) return false;
  png_read_end(Png, nullptr);
  return true;
}

// Owns the library's structures for one read.
class TPngReader {
public:
  explicit TPngReader(TPngIo& Io) {
    FPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, &Io, png::ErrorExit, png::IgnoreWarning);
    if (FPng) FInfo = png_create_info_struct(FPng);
    if (FInfo) png_set_read_fn(FPng, &Io, ReadData);
  }
  ~TPngReader() { png_destroy_read_struct(&FPng, FInfo ? &FInfo : nullptr, nullptr); }
  TPngReader(const TPngReader&) = delete;
  TPngReader& operator=(const TPngReader&) = delete;

  png_structp Png() const { return FPng; }
  png_infop Info() const { return FInfo; }

private:
  png_structp FPng = nullptr;
  png_infop FInfo = nullptr;
};

std::string Reason(const std::string& What) {
  return "PNG: " + What;
}

std::string LibraryReason(const TPngIo& Io) {
  return Reason(Io.Short ? std::string("the file ends early") : std::string(Io.Message));
}

} // namespace

bool IsPng(TStream& Stream) {
  auto Head = PeekBytes(Stream, 8);
  return Head.size() == 8 && Head[0] == 137 && Head[1] == 'P' && Head[2] == 'N' && Head[3] == 'G';
}

void ReadPng(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params,
             bool ApplyBackground, std::unique_ptr<TAlphaMask>& Mask, TProgressRec& Progress,
             bool ParamsOnly) {
  const uint64_t DataBytes = ParamsOnly ? 0 : ImageDataBytes(Stream, Budget);
  TPngIo Io;
  Io.Stream = &Stream;
  Io.Left = Budget > 0 ? Budget : std::max<int64_t>(Stream.Size() - Stream.Position(), 0);
  TPngReader Reader(Io);
  png_structp Png = Reader.Png();
  png_infop Info = Reader.Info();
  if (!Info) return Progress.Fail(Reason("no memory for the library's structures"));
  if (!ReadInfo(Png, Info)) return Progress.Fail(LibraryReason(Io));

  TPngPlan Plan;
  PlanBilevel(Png, Info, Plan);
  if (ApplyBackground) PlanBackground(Png, Info, Params, Plan);
  SetParams(Png, Info, Params);
  if (ParamsOnly) return;

  const uint32_t Width = png_get_image_width(Png, Info), Height = png_get_image_height(Png, Info);
  const uint64_t Filtered = FilteredBytes(Png, Info);
  if (Filtered > DeflateMaxExpansion * DataBytes)
    return Progress.Fail(Reason(std::to_string(Width) + " x " + std::to_string(Height) +
                                " pixels cannot come from the " + std::to_string(DataBytes) +
                                " bytes of image data"));
  if (!Transform(Png, Info, ApplyBackground, &Plan)) return Progress.Fail(LibraryReason(Io));
  Plan.Passes = png_get_interlace_type(Png, Info) == PNG_INTERLACE_ADAM7 ? 7 : 1;
  Plan.Alpha = !Plan.Bilevel && !ApplyBackground && png_get_channels(Png, Info) == 4;
  if (!RowsFit(Png, Info, Plan, Width))
    return Progress.Fail(Reason("the library's rows do not have the expected layout"));
  if (!Bitmap.TryAllocate(int(Width), int(Height), Plan.Bilevel ? pf1bw : pf24bgr))
    return Progress.Fail(Reason("no memory for " + std::to_string(Width) + " x " +
                                std::to_string(Height) + " pixels"));
  // Alpha rows write every mask row; without them the mask is made opaque
  // only once the rows have all arrived.
  if (Plan.Alpha) {
    if (!Mask) Mask = std::make_unique<TAlphaMask>();
    Mask->Allocate(int(Width), int(Height), 8);
  }
  std::vector<uint8_t> Scratch(Plan.Alpha ? size_t(Width) * 4 : 0);
  Progress.PerUnit = 100.0 / (double(Height) * Plan.Passes);
  const TRowJob Job{&Bitmap, Mask.get(), Scratch.data(), &Progress, &Plan};
  const bool Read = ReadRows(Png, &Job);
  if (Plan.Invert) InvertBits(Bitmap);
  if (!Read) return Progress.Fail(LibraryReason(Io));
  if (Plan.Alpha)
    Mask->Measure();
  else if (!ApplyBackground)
    OpaqueMask(Mask, Width, Height);
  if (!Progress.Aborted() && !ReadEnd(Png)) Progress.Fail(LibraryReason(Io));
}

} // namespace vellora
