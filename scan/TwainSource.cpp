/*
 * Runs one data source: opens and enables it, negotiates capabilities, and takes its pages.
 * SetLoaded comes first, then SetEnabled; after that the source is driven by the window messages
 * passed to ProcessMessage. A ready notice starts TransferLoop, which fetches pages in the chosen
 * TransferMode, hands each good one to the owner, and ends by disabling the source. FPage holds
 * the page between fetching and delivery, and FFileSetup plays that part for file transfers. Calls
 * addressed to the source go through Call, while opening and closing address the source manager.
 */
#include "scan/TwainSource.h"

#include "scan/TwainBitmap.h"
#include "scan/WindowHandle.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <span>

namespace vellora {

namespace {

// A source that keeps answering "more" without a byte or a page must not keep
// the window's loop from running.
constexpr int MaxIdleStrips = 64;
constexpr int MaxFailedPagesInRow = 3;
// The transfer buffer: what the source prefers, within reason.
constexpr uint32_t DefaultStripBuffer = 64 * 1024;
constexpr uint32_t MaxStripBuffer = 16 * 1024 * 1024;
// An enumeration whose items have no size still costs one text per item.
constexpr uint32_t MaxEnumerationItems = 65536;
// The two Other values end the range GetMappedUint16 passes through: units 0 to 5 and flavours 0
// and 1 stand for themselves. Neither may exceed 7, because each value becomes a bit of an 8-bit
// mask.
constexpr TW_UINT16 UnitsOther = 6;
constexpr TW_UINT16 FlavorOther = 2;

TW_UINT16 MessageOf(TRetrieveCap Mode) {
  switch (Mode) {
  case rcGetCurrent:
    return MSG_GETCURRENT;
  case rcGetDefault:
    return MSG_GETDEFAULT;
  case rcReset:
    return MSG_RESET;
  case rcGet:
    break;
  }
  return MSG_GET;
}

TCapabilityRet CapabilityResultOf(TW_UINT16 ConditionCode) {
  switch (ConditionCode) {
  case TWCC_CAPUNSUPPORTED:
    return capUnsupported;
  case TWCC_CAPSEQERROR:
    return capDependencyError;
  case TWCC_LOWMEMORY:
    return capLowMemory;
  case TWCC_SEQERROR:
    return capInvalidState;
  default:
    return capBadOperation;
  }
}

template <typename T> T ItemAt(const uint8_t* Item) {
  T Value;
  std::memcpy(&Value, Item, sizeof Value);
  return Value;
}

std::string DecimalText(double Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.10g", Value);
  return Text;
}

// An unknown type gives an empty text, not an error, so that the list keeps its length and its
// indexes still fit. Size bounds only the strings, which may lack a terminator.
std::string ItemText(TW_UINT16 ItemType, const uint8_t* Item, int Size) {
  switch (ItemType) {
  case TWTY_INT8:
    return std::to_string(ItemAt<TW_INT8>(Item));
  case TWTY_INT16:
    return std::to_string(ItemAt<TW_INT16>(Item));
  case TWTY_INT32:
    return std::to_string(ItemAt<TW_INT32>(Item));
  case TWTY_UINT8:
    return std::to_string(ItemAt<TW_UINT8>(Item));
  case TWTY_UINT16:
  case TWTY_BOOL:
    return std::to_string(ItemAt<TW_UINT16>(Item));
  case TWTY_UINT32:
    return std::to_string(ItemAt<TW_UINT32>(Item));
  case TWTY_FIX32:
    return DecimalText(FromFix32(ItemAt<TW_FIX32>(Item)));
  case TWTY_STR32:
  case TWTY_STR64:
  case TWTY_STR128:
  case TWTY_STR255:
  case TWTY_STR1024: {
    const char* Text = reinterpret_cast<const char*>(Item);
    return std::string(Text, strnlen(Text, size_t(Size)));
  }
  default:
    return {};
  }
}

int NumberOrMinusOne(const std::string& Text) {
  int Value = -1;
  auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return Error == std::errc() && End == Text.data() + Text.size() ? Value : -1;
}

uint32_t StripBufferSize(uint32_t Preferred) {
  if (Preferred == 0) return DefaultStripBuffer;
  return std::min(Preferred, MaxStripBuffer);
}

// 300 per inch becomes 300 * 100 / 2.54 = 11811.02, cut to 11811; 118 per centimetre becomes
// 11800. Other units give 0, as does a zero or negative resolution.
int32_t PelsPerMeter(double Resolution, int Units) {
  double PerMeter = Units == TWUN_INCHES        ? Resolution * 100 / 2.54
                    : Units == TWUN_CENTIMETERS ? Resolution * 100
                                                : 0;
  return PerMeter > 0 ? int32_t(std::trunc(PerMeter)) : 0;
}

void SwapRedAndBlue(uint8_t* Row, int32_t Width) {
  for (int32_t X = 0; X < Width; ++X) std::swap(Row[3 * X], Row[3 * X + 2]);
}

std::vector<TDibColour> GreyTable() {
  std::vector<TDibColour> Table(256);
  for (int I = 0; I < 256; ++I) Table[size_t(I)] = {uint8_t(I), uint8_t(I), uint8_t(I), 0};
  return Table;
}

} // namespace

// A container that a source returns is released with free, so it must come from malloc, as those
// of SetOneValue come from calloc. The malloc_usable_size checks depend on the same heap.
void TContainerFree::operator()(void* Container) const {
  std::free(Container);
}

// Scales by 65536 and splits the result: 300.5 gives 19693568, so Whole 300 and Frac 32768. Frac
// is never negative: -0.5 becomes Whole -1 and Frac 32768. The upper bound scales to exactly the
// largest int32_t, so a value beyond the range is held at its end.
TW_FIX32 ToFix32(double Value) {
  double Bounded = std::clamp(Value, -32768.0, 32767.0 + 65535.0 / 65536.0);
  auto Fixed = int32_t(Bounded * 65536);
  return {TW_INT16(Fixed >> 16), TW_UINT16(Fixed & 0xFFFF)};
}

double FromFix32(TW_FIX32 Value) {
  return Value.Whole + Value.Frac / 65536.0;
}

TTwainSource::TTwainSource(ISourceOwner& Owner) : TTwainIdentity(&Owner), FOwner(Owner) {}

TTwainSource::~TTwainSource() {
  SetLoaded(false);
}

TW_UINT16 TTwainSource::Call(TW_UINT32 Group, TW_UINT16 Argument, TW_UINT16 Message,
                             TW_MEMREF Data) {
  return FOwner.Call(&Record(), Group, Argument, Message, Data);
}

void TTwainSource::SetLoaded(bool Value) {
  if (Value == FLoaded) return;
  if (Value) {
    // The source is not a destination until it is open, so its record travels as the data of a
    // call to the source manager.
    if (FOwner.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &Record()) != TWRC_SUCCESS)
      return;
    FLoaded = true;
    FOwner.SourceOpened();
    return;
  }
  // The protocol wants a source disabled before it is closed. Afterwards it counts as closed here
  // even if either call was refused.
  SetEnabled(false);
  if (FOwner.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &Record()) == TWRC_SUCCESS)
    FOwner.SourceClosed();
  FLoaded = false;
  FEnabled = false;
}

void TTwainSource::SetEnabled(bool Value) {
  if (!FLoaded || Value == FEnabled) return;
  if (Value) {
    TW_USERINTERFACE Interface{TW_UINT16(ShowUI ? 0xFFFF : 0), TW_UINT16(ModalUI ? 0xFFFF : 0),
                               FOwner.WindowHandle()};
    // Notifications that arrive during the call must already find us enabled.
    FEnabled = true;
    TW_UINT16 Result = Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &Interface);
    // TWRC_CHECKSTATUS also means enabled, only not with the interface setting that was asked for.
    FEnabled = Result == TWRC_SUCCESS || Result == TWRC_CHECKSTATUS;
    return;
  }
  TW_USERINTERFACE Interface{};
  if (Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &Interface) != TWRC_SUCCESS) return;
  FEnabled = false;
  FOwner.SourceDisabled(Index);
}

// Reading the status clears it in the source, so ask right after the failed call and before any
// other.
TW_UINT16 TTwainSource::ConditionCode() {
  if (!FLoaded) return TWCC_SUCCESS;
  TW_STATUS Status{};
  Call(DG_CONTROL, DAT_STATUS, MSG_GET, &Status);
  return Status.ConditionCode;
}

TCapabilityRet TTwainSource::ResultOf(TW_UINT16 ReturnCode) {
  return ReturnCode == TWRC_SUCCESS ? capOk : CapabilityResultOf(ConditionCode());
}

TCapabilityRet TTwainSource::SetOneValue(TW_UINT16 Capability, TW_UINT16 ItemType,
                                         const void* Value) {
  if (!FLoaded) return capInvalidState;
  const int Size = ItemSize(ItemType);
  // Two bytes for the item type, then at least four for the value: a TWTY_UINT16 fills two of them
  // and calloc leaves the rest zero. The block stays ours and is freed on return.
  TContainer Block(std::calloc(1, 2 + size_t(std::max(Size, 4))));
  if (!Block) return capLowMemory;
  auto* Bytes = static_cast<uint8_t*>(Block.get());
  std::memcpy(Bytes, &ItemType, sizeof ItemType);
  std::memcpy(Bytes + offsetof(TW_ONEVALUE, Item), Value, size_t(Size));
  TW_CAPABILITY Request{Capability, TWON_ONEVALUE, Block.get()};
  return ResultOf(Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &Request));
}

TCapabilityValue TTwainSource::GetCapability(TW_UINT16 Capability, TRetrieveCap Mode) {
  TCapabilityValue Out;
  if (!FLoaded) return Out;
  // The source may choose the container type, so callers must check ContainerType before reading.
  // On success the container becomes ours.
  TW_CAPABILITY Request{Capability, TWON_DONTCARE16, nullptr};
  Out.Result = ResultOf(Call(DG_CONTROL, DAT_CAPABILITY, MessageOf(Mode), &Request));
  if (Out.Result != capOk) return Out;
  Out.Container.reset(Request.hContainer);
  Out.ContainerType = Request.ConType;
  return Out;
}

// The container's allocation bounds what is read of it, whatever NumItems says.
TEnumerationValue TTwainSource::GetEnumeration(TW_UINT16 Capability, TRetrieveCap Mode) {
  TEnumerationValue Out;
  TCapabilityValue Value = GetCapability(Capability, Mode);
  Out.Result = Value.Result;
  if (Out.Result != capOk) return Out;
  const size_t Header = offsetof(TW_ENUMERATION, ItemList);
  const size_t Available = Value.Container ? malloc_usable_size(Value.Container.get()) : 0;
  if (Value.ContainerType != TWON_ENUMERATION || Available < Header) {
    Out.Result = capInvalidContainer;
    return Out;
  }
  TW_ENUMERATION Enumeration;
  std::memcpy(&Enumeration, Value.Container.get(), Header);
  const int Size = ItemSize(Enumeration.ItemType);
  if (Enumeration.NumItems > MaxEnumerationItems ||
      Header + uint64_t(Enumeration.NumItems) * uint64_t(Size) > Available) {
    Out.Result = capBadOperation;
    return Out;
  }
  const auto* Items = static_cast<const uint8_t*>(Value.Container.get()) + Header;
  for (uint32_t I = 0; I < Enumeration.NumItems; ++I)
    Out.Items.push_back(ItemText(Enumeration.ItemType, Items + size_t(I) * size_t(Size), Size));
  Out.ItemType = Enumeration.ItemType;
  Out.CurrentIndex = int32_t(Enumeration.CurrentIndex);
  Out.DefaultIndex = int32_t(Enumeration.DefaultIndex);
  return Out;
}

// Values 0..Other-1 stand for themselves, anything else for Other; an index
// outside the list also reads as Other.
TMappedValue TTwainSource::GetMappedUint16(TW_UINT16 Capability, TRetrieveCap Mode, int Other) {
  TMappedValue Out;
  TEnumerationValue Enumeration = GetEnumeration(Capability, Mode);
  Out.Result = Enumeration.Result;
  if (Out.Result != capOk) return Out;
  if (Enumeration.ItemType != TWTY_UINT16) {
    Out.Result = capUnsupported;
    return Out;
  }
  std::vector<int> Mapped;
  for (const std::string& Text : Enumeration.Items) {
    int Number = NumberOrMinusOne(Text);
    // With Other at 6, items 0, 1 and 9 map to 0, 1 and 6, and Supported becomes 1 + 2 + 64 = 67.
    // A current index of 2 then reads as 6.
    Mapped.push_back(Number >= 0 && Number < Other ? Number : Other);
    Out.Supported |= uint8_t(1u << Mapped.back());
  }
  int32_t Index = Mode == rcGetDefault ? Enumeration.DefaultIndex : Enumeration.CurrentIndex;
  Out.Value = Index >= 0 && size_t(Index) < Mapped.size() ? Mapped[size_t(Index)] : Other;
  return Out;
}

TCapabilityRet TTwainSource::SetPixelType(TW_UINT16 PixelType) {
  return SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, &PixelType);
}

TCapabilityRet TTwainSource::SetBitDepth(TW_UINT16 Depth) {
  return SetOneValue(ICAP_BITDEPTH, TWTY_UINT16, &Depth);
}

TCapabilityRet TTwainSource::SetUnits(TW_UINT16 Units) {
  return SetOneValue(ICAP_UNITS, TWTY_UINT16, &Units);
}

TCapabilityRet TTwainSource::SetXResolution(double Resolution) {
  TW_FIX32 Value = ToFix32(Resolution);
  return SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, &Value);
}

TCapabilityRet TTwainSource::SetYResolution(double Resolution) {
  TW_FIX32 Value = ToFix32(Resolution);
  return SetOneValue(ICAP_YRESOLUTION, TWTY_FIX32, &Value);
}

TCapabilityRet TTwainSource::SetFeederEnabled(bool Value) {
  TW_BOOL Flag = Value ? TW_TRUE : TW_FALSE;
  return SetOneValue(CAP_FEEDERENABLED, TWTY_BOOL, &Flag);
}

TMappedValue TTwainSource::GetUnits(TRetrieveCap Mode) {
  return GetMappedUint16(ICAP_UNITS, Mode, UnitsOther);
}

TMappedValue TTwainSource::GetPixelFlavor(TRetrieveCap Mode) {
  return GetMappedUint16(ICAP_PIXELFLAVOR, Mode, FlavorOther);
}

bool TTwainSource::ProcessMessage(const TVelloraMessage& Message) {
  TW_EVENT Event{const_cast<TVelloraMessage*>(&Message), MSG_NULL};
  // Any other answer means the message is not this source's, and the manager offers it to the
  // next. An owned message counts as handled even when it carries no notice for us.
  if (Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &Event) != TWRC_DSEVENT) return false;
  switch (Event.TWMessage) {
  case MSG_XFERREADY:
    TransferLoop();
    break;
  case MSG_CLOSEDSREQ:
    FOwner.AcquireCancelled(Index);
    SetEnabled(false);
    break;
  default:
    break;
  }
  return true;
}

// Pages until the source has none left. A cancel from the handler, or a run of
// failed pages, resets what is pending and ends the batch even when the source
// refuses the reset, so that the source is always disabled at the end.
void TTwainSource::TransferLoop() {
  bool Cancel = false;
  int FailedInRow = 0;
  for (;;) {
    TW_UINT16 Result = TransferOne();
    if (Result == TWRC_CANCEL) {
      FOwner.AcquireCancelled(Index);
      break;
    }
    if (Result == TWRC_XFERDONE) {
      FailedInRow = 0;
      Deliver(Cancel);
    } else {
      ++FailedInRow;
      // The condition code belongs to the failed transfer, so it is read before MSG_ENDXFER is
      // sent.
      FOwner.AcquireFailed(Index, Result, ConditionCode());
    }
    TW_PENDINGXFERS Pending{};
    // A failed page is ended like a good one. Count tells how many remain: a batch of three gives
    // 2, 1, 0. Any non-zero count, also the protocol's 0xFFFF for an unknown number, goes on.
    if (Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &Pending) != TWRC_SUCCESS ||
        Pending.Count == 0)
      break;
    if (Cancel || FailedInRow >= MaxFailedPagesInRow) {
      TW_PENDINGXFERS Reset{};
      Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &Reset);
      break;
    }
  }
  FPage.reset();
  SetEnabled(false);
}

TW_UINT16 TTwainSource::TransferOne() {
  switch (TransferMode) {
  case ttmFile:
    return TransferFile();
  case ttmNative:
    return TransferNative();
  case ttmMemory:
    break;
  }
  return TransferMemory();
}

TW_UINT16 TTwainSource::TransferMemory() {
  TW_UINT16 PixelType = TWPT_BW;
  TW_UINT16 Prepared = PrepareMemoryBitmap(PixelType);
  if (Prepared != TWRC_SUCCESS) return Prepared;
  TW_UINT16 Result = FillFromStrips(PixelType);
  if (Result != TWRC_XFERDONE) FPage.reset();
  return Result;
}

TW_UINT16 TTwainSource::TransferFile() {
  // The handler can choose the file before the source's setup is read back, and DeliverFile
  // reports what was read. FFileSetup is cleared first so that a refused read cannot repeat the
  // previous page's name.
  FOwner.SetupFileTransfer(Index);
  FFileSetup = {};
  Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &FFileSetup);
  return Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
}

// The packed DIB is read only as far as its allocation reaches, whatever its
// header claims; one that does not fit fails the page.
TW_UINT16 TTwainSource::TransferNative() {
  TW_HANDLE Handle = nullptr;
  TW_UINT16 Result = Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &Handle);
  if (Result != TWRC_XFERDONE) return Result;
  // Ownership is taken at once, so the block is freed on every path; the page keeps its own copy
  // of the pixels.
  TContainer Dib(Handle);
  if (Dib) {
    auto* Bytes = static_cast<const uint8_t*>(Dib.get());
    FPage = TTwainBitmap::FromPackedDib({Bytes, malloc_usable_size(Dib.get())});
  }
  return FPage ? TWRC_XFERDONE : TWRC_FAILURE;
}

TW_UINT16 TTwainSource::PrepareMemoryBitmap(TW_UINT16& PixelType) {
  TW_IMAGEINFO Info{};
  TW_UINT16 Result = Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &Info);
  if (Result != TWRC_SUCCESS) return Result;
  // The reported geometry allocates nothing before Create has checked it; an ImageLength of -1,
  // the protocol's unknown length, fails the page here.
  FPage = TTwainBitmap::Create(Info.ImageWidth, Info.ImageLength, Info.BitsPerPixel);
  if (!FPage) return TWRC_FAILURE;
  PixelType = TW_UINT16(Info.PixelType);
  SetResolution(Info);
  SetColourTable(PixelType);
  return TWRC_SUCCESS;
}

void TTwainSource::SetResolution(const TW_IMAGEINFO& Info) {
  TMappedValue Units = GetUnits(rcGet);
  int Unit = Units.Result == capOk ? Units.Value : UnitsOther;
  FPage->XPelsPerMeter = PelsPerMeter(FromFix32(Info.XResolution), Unit);
  FPage->YPelsPerMeter = PelsPerMeter(FromFix32(Info.YResolution), Unit);
}

// A table never holds more entries than the bit count can address.
void TTwainSource::SetColourTable(TW_UINT16 PixelType) {
  std::vector<TDibColour>& Table = FPage->Palette;
  if (PixelType == TWPT_BW) {
    // The flavour changes the table, not the pixels: vanilla means a 0 bit is white. Without an
    // answer 0 is taken as black.
    TMappedValue Flavor = GetPixelFlavor(rcGet);
    bool Vanilla = Flavor.Result == capOk && Flavor.Value == TWPF_VANILLA;
    TDibColour Black{0, 0, 0, 0}, White{255, 255, 255, 0};
    Table = Vanilla ? std::vector{White, Black} : std::vector{Black, White};
  } else if (PixelType == TWPT_GRAY) {
    Table = GreyTable();
  } else if (PixelType != TWPT_RGB) {
    TW_PALETTE8 Palette{};
    if (Call(DG_IMAGE, DAT_PALETTE8, MSG_GET, &Palette) == TWRC_SUCCESS) {
      Table.resize(std::min<size_t>(Palette.NumColors, 256));
      for (size_t I = 0; I < Table.size(); ++I)
        Table[I] = {Palette.Colors[I].Channel3, Palette.Colors[I].Channel2,
                    Palette.Colors[I].Channel1, 0};
    } else {
      Table = GreyTable();
    }
  }
  // 1 bit allows 2 entries, 4 bits 16, 8 bits 256; a 24-bit page has no table.
  const size_t Addressable = FPage->BitCount() <= 8 ? size_t(1) << FPage->BitCount() : 0;
  if (Table.size() > Addressable) Table.resize(Addressable);
}

// Strips are taken as consecutive rows of exactly one stride, whatever
// geometry the source reports; bytes past the buffer or past the last row are
// dropped.
TW_UINT16 TTwainSource::FillFromStrips(TW_UINT16 PixelType) {
  TW_SETUPMEMXFER Setup{};
  TW_UINT16 Result = Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &Setup);
  if (Result != TWRC_SUCCESS) return Result;
  const uint32_t BufferSize = StripBufferSize(Setup.Preferred);
  std::vector<uint8_t> Buffer;
  try {
    Buffer.resize(BufferSize);
  } catch (const std::bad_alloc&) {
    return TWRC_FAILURE;
  }
  const bool SwapRgb = PixelType == TWPT_RGB && FPage->BitCount() == 24;
  TRowCursor At;
  int Idle = 0;
  TW_IMAGEMEMXFER Strip;
  // All bits set is the protocol's "don't care" for these fields, which marks what the source has
  // not filled in. BytesWritten is then zeroed before each call, so an untouched one counts as an
  // empty strip.
  std::memset(&Strip, 0xFF, sizeof Strip);
  while (Result == TWRC_SUCCESS) {
    Strip.Memory = {TWMF_APPOWNS | TWMF_POINTER, BufferSize, Buffer.data()};
    Strip.BytesWritten = 0;
    Result = Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &Strip);
    if (Result != TWRC_SUCCESS && Result != TWRC_XFERDONE) break;
    const size_t Written = std::min(TW_UINT32(Strip.BytesWritten), BufferSize);
    // A strip also counts as idle when the page is already full, so a source that never says it is
    // done fails after 64 of them in a row.
    Idle = AppendStrip({Buffer.data(), Written}, At, SwapRgb) ? 0 : Idle + 1;
    if (Result == TWRC_SUCCESS && Idle >= MaxIdleStrips) Result = TWRC_FAILURE;
  }
  // New pixels are uninitialised, so what the strips did not reach is zeroed.
  FPage->ClearFrom(At.Row, At.Filled);
  return Result;
}

// True when the strip stored at least one byte.
bool TTwainSource::AppendStrip(std::span<const uint8_t> Data, TRowCursor& At, bool SwapRgb) {
  TTwainBitmap& Page = *FPage;
  const size_t Stride = size_t(Page.Stride());
  const TRowCursor Before = At;
  while (!Data.empty() && At.Row < Page.Height()) {
    // The cursor carries a partial row over to the next strip. With a stride of 100, a 250-byte
    // strip fills rows 0 and 1 and half of row 2; the next 250 bytes first complete row 2, then
    // fill 3 and 4.
    const size_t Count = std::min(Stride - At.Filled, Data.size());
    std::memcpy(Page.TopDownRow(At.Row) + At.Filled, Data.data(), Count);
    Data = Data.subspan(Count);
    At.Filled += Count;
    if (At.Filled < Stride) break;
    // Swapped only once the row is whole, because a strip may end in the middle of a pixel and a
    // second swap would undo the first.
    if (SwapRgb) SwapRedAndBlue(Page.TopDownRow(At.Row), Page.Width());
    At.Filled = 0;
    ++At.Row;
    FOwner.AcquireProgress(*this, Index, Page, At.Row, Page.Height() - 1);
  }
  return At.Row != Before.Row || At.Filled != Before.Filled;
}

void TTwainSource::Deliver(bool& Cancel) {
  if (TransferMode == ttmFile) {
    DeliverFile(Cancel);
    return;
  }
  // Moved out first, so FPage is empty while the handler runs. The page is destroyed on return: a
  // handler must copy what it wants to keep.
  std::unique_ptr<TTwainBitmap> Page = std::move(FPage);
  if (Page) FOwner.Acquired(Index, *Page, Cancel);
}

// The name is the protocol's 255 characters at most, even when the source
// filled all 256 bytes without a terminator.
void TTwainSource::DeliverFile(bool& Cancel) {
  const char* Name = FFileSetup.FileName;
  std::string FileName(Name, strnlen(Name, sizeof FFileSetup.FileName - 1));
  // The cast relies on TTwainFormat using the protocol's numbers; codes above TWFF_EXIF become
  // tfUnknown.
  TTwainFormat Format =
      FFileSetup.Format <= TWFF_EXIF ? TTwainFormat(FFileSetup.Format) : tfUnknown;
  FOwner.FileTransferred(*this, Index, FileName, Format, Cancel);
}

} // namespace vellora
