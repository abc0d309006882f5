#include "scan/dsm/SaneSource.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vellora::dsm {

namespace {

// A native transfer larger than this is refused rather than allocated.
constexpr uint64_t MaxNativeBytes = uint64_t(1) << 30;
constexpr uint32_t PreferredMemoryBytes = 64 << 10;
constexpr uint32_t MaxMemoryBytes = 1 << 20;
constexpr double MinDpi = 1;
constexpr double MaxDpi = 100000;

std::atomic<uint64_t> NextCookie{1};

#pragma pack(push, 2)
struct TDibHeader {
  uint32_t Size;
  int32_t Width;
  int32_t Height;
  uint16_t Planes;
  uint16_t BitCount;
  uint32_t Compression;
  uint32_t SizeImage;
  int32_t XPelsPerMeter;
  int32_t YPelsPerMeter;
  uint32_t ClrUsed;
  uint32_t ClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(TDibHeader) == 40);

// Items travel as the low bytes of a 32-bit value, as TW_ONEVALUE keeps them.
void PutItem(uint8_t* Out, TW_UINT16 Type, uint32_t Value) {
  if (ItemSize(Type) == 2) {
    uint16_t Short = uint16_t(Value);
    std::memcpy(Out, &Short, 2);
  } else {
    std::memcpy(Out, &Value, ItemSize(Type));
  }
}

uint32_t GetItem(const uint8_t* In, TW_UINT16 Type) {
  if (ItemSize(Type) == 2) {
    uint16_t Short;
    std::memcpy(&Short, In, 2);
    return Short;
  }
  uint32_t Value = 0;
  std::memcpy(&Value, In, ItemSize(Type));
  return Value;
}

uint32_t Fix32(double Value) {
  TW_FIX32 Fix;
  Fix.Whole = TW_INT16(std::trunc(Value));
  Fix.Frac = TW_UINT16((Value - std::trunc(Value)) * 65536.0);
  uint32_t Bits;
  std::memcpy(&Bits, &Fix, 4);
  return Bits;
}

double FromFix32(uint32_t Bits) {
  TW_FIX32 Fix;
  std::memcpy(&Fix, &Bits, 4);
  return Fix.Whole + Fix.Frac / 65536.0;
}

TW_FIX32 AsFix32(double Value) {
  uint32_t Bits = Fix32(Value);
  TW_FIX32 Fix;
  std::memcpy(&Fix, &Bits, 4);
  return Fix;
}

TW_HANDLE OneValue(TW_UINT16 Type, uint32_t Value) {
  auto* Container = static_cast<TW_ONEVALUE*>(std::calloc(1, sizeof(TW_ONEVALUE)));
  if (!Container) return nullptr;
  Container->ItemType = Type;
  PutItem(reinterpret_cast<uint8_t*>(Container) + offsetof(TW_ONEVALUE, Item), Type, Value);
  return Container;
}

TW_HANDLE ItemList(TW_UINT16 Type, const std::vector<uint32_t>& Items, size_t Header) {
  size_t Size = ItemSize(Type);
  auto* Block = static_cast<uint8_t*>(std::calloc(1, Header + Items.size() * Size + 4));
  if (!Block) return nullptr;
  for (size_t I = 0; I < Items.size(); ++I) PutItem(Block + Header + I * Size, Type, Items[I]);
  return Block;
}

bool ContainsText(std::string Text, std::initializer_list<const char*> Words) {
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char C) { return char(std::tolower(C)); });
  return std::any_of(Words.begin(), Words.end(),
                     [&](const char* Word) { return Text.find(Word) != std::string::npos; });
}

int BitDepthOf(TW_UINT16 PixelType) {
  return PixelType == TWPT_RGB ? 24 : PixelType == TWPT_GRAY ? 8 : 1;
}

class TSaneHandleReader final : public TSaneReader {
public:
  explicit TSaneHandleReader(std::shared_ptr<TSaneDevice> Device) : FDevice(std::move(Device)) {}
  SANE_Status Start() override { return sane_start(FDevice->Handle()); }
  SANE_Status GetParameters(SANE_Parameters& Parameters) override {
    return sane_get_parameters(FDevice->Handle(), &Parameters);
  }
  SANE_Status Read(SANE_Byte* Data, SANE_Int MaxLength, SANE_Int* Length) override {
    return sane_read(FDevice->Handle(), Data, MaxLength, Length);
  }
  void Cancel() override { sane_cancel(FDevice->Handle()); }

private:
  std::shared_ptr<TSaneDevice> FDevice;
};

// Why a page could not be offered, as the application reads it from DAT_STATUS.
TW_UINT16 ConditionOf(const TSanePage& Page) {
  if (Page.State() == TPageState::Reading || Page.Stalled()) return TWCC_CHECKDEVICEONLINE;
  switch (Page.Status()) {
  case SANE_STATUS_JAMMED:
    return TWCC_PAPERJAM;
  case SANE_STATUS_NO_MEM:
    return TWCC_LOWMEMORY;
  default:
    return TWCC_OPERATIONERROR;
  }
}

} // namespace

std::unique_ptr<TSaneSource> TSaneSource::Open(const std::string& DeviceName,
                                               TSanePageLimits Limits,
                                               std::shared_ptr<TSaneReader> Reader) {
  std::shared_ptr<TSaneDevice> Device = TSaneDevice::Open(DeviceName);
  if (!Device) return nullptr;
  if (!Reader) Reader = std::make_shared<TSaneHandleReader>(Device);
  std::unique_ptr<TSaneSource> Source(new TSaneSource(Device, Limits, std::move(Reader)));
  Source->LearnDevice();
  return Source;
}

TSaneSource::TSaneSource(std::shared_ptr<TSaneDevice> Device, TSanePageLimits Limits,
                         std::shared_ptr<TSaneReader> Reader)
    : FDevice(std::move(Device)), FReader(std::move(Reader)), FLimits(Limits),
      FCookie(NextCookie++) {}

TSaneSource::~TSaneSource() {
  DropPage();
}

void TSaneSource::LearnDevice() {
  for (const std::string& Mode : FDevice->Choices("mode")) {
    if (FLineartMode.empty() && ContainsText(Mode, {"lineart", "binary", "black"}))
      FLineartMode = Mode;
    else if (FGrayMode.empty() && ContainsText(Mode, {"gray", "grey"}))
      FGrayMode = Mode;
    else if (FColorMode.empty() && ContainsText(Mode, {"color", "colour"}))
      FColorMode = Mode;
  }
  bool GrayOneBit = false;
  if (std::optional<TSaneNumberConstraint> Depth = FDevice->NumberConstraint("depth"))
    GrayOneBit = std::count(Depth->List.begin(), Depth->List.end(), 1.0) > 0;
  if (!FLineartMode.empty() || (!FGrayMode.empty() && GrayOneBit)) FPixelTypes.push_back(TWPT_BW);
  if (!FGrayMode.empty()) FPixelTypes.push_back(TWPT_GRAY);
  if (!FColorMode.empty()) FPixelTypes.push_back(TWPT_RGB);

  // What the device would scan now decides the starting pixel type.
  SANE_Parameters Now{};
  if (sane_get_parameters(FDevice->Handle(), &Now) == SANE_STATUS_GOOD)
    FPixelType = Now.format == SANE_FRAME_GRAY ? (Now.depth == 1 ? TWPT_BW : TWPT_GRAY) : TWPT_RGB;
  if (FPixelTypes.empty()) FPixelTypes.push_back(FPixelType);
  if (std::find(FPixelTypes.begin(), FPixelTypes.end(), FPixelType) == FPixelTypes.end())
    FPixelType = FPixelTypes.front();
  FDefaultPixelType = FPixelType;

  for (const std::string& Choice : FDevice->Choices("source")) {
    bool Feeder = ContainsText(Choice, {"adf", "feeder", "automatic"});
    if (Feeder && FFeederChoice.empty()) FFeederChoice = Choice;
    if (!Feeder && FFlatbedChoice.empty()) FFlatbedChoice = Choice;
  }
  FDefaultXDpi = ResolutionDpi(false);
  FDefaultYDpi = ResolutionDpi(true);
}

TW_UINT16 TSaneSource::Fail(TW_UINT16 Condition) {
  FCondition = Condition;
  return TWRC_FAILURE;
}

TW_UINT16 TSaneSource::Entry(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data) {
  if (!Data) return Fail(TWCC_BADVALUE);
  if (DG == DG_CONTROL) return Control(DAT, MSG, Data);
  if (DG == DG_IMAGE) return Image(DAT, MSG, Data);
  return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 TSaneSource::Control(TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data) {
  switch (DAT) {
  case DAT_STATUS:
    if (MSG != MSG_GET) break;
    static_cast<TW_STATUS*>(Data)->ConditionCode = FCondition;
    static_cast<TW_STATUS*>(Data)->Reserved = 0;
    FCondition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  case DAT_CAPABILITY:
    if (FDeviceLost) return Fail(TWCC_CHECKDEVICEONLINE);
    return Capability(MSG, *static_cast<TW_CAPABILITY*>(Data));
  case DAT_USERINTERFACE:
    if (MSG == MSG_ENABLEDS) {
      if (FState != 4) return Fail(TWCC_SEQERROR);
      if (FDeviceLost) return Fail(TWCC_CHECKDEVICEONLINE);
      return Enable(*static_cast<TW_USERINTERFACE*>(Data));
    }
    if (MSG == MSG_DISABLEDS) {
      // Accepted in the transfer states too, so that no error path of the
      // application can leave a device scanning behind a closed dialog.
      if (FState < 5) return Fail(TWCC_SEQERROR);
      StopScanning();
      FState = 4;
      FWindow = nullptr;
      return TWRC_SUCCESS;
    }
    break;
  case DAT_EVENT:
    if (MSG != MSG_PROCESSEVENT) break;
    return ProcessEvent(*static_cast<TW_EVENT*>(Data));
  case DAT_PENDINGXFERS: {
    auto& Pending = *static_cast<TW_PENDINGXFERS*>(Data);
    Pending.Reserved = 0;
    if (MSG == MSG_ENDXFER) return EndTransfer(Pending);
    if (MSG == MSG_RESET) return ResetTransfers(Pending);
    if (MSG != MSG_GET) break;
    Pending.Count = PendingCount();
    return TWRC_SUCCESS;
  }
  case DAT_SETUPMEMXFER:
    if (MSG != MSG_GET) break;
    if (FState > 6) return Fail(TWCC_SEQERROR);
    SetupMemory(*static_cast<TW_SETUPMEMXFER*>(Data));
    return TWRC_SUCCESS;
  case DAT_XFERGROUP:
    if (MSG != MSG_GET) break;
    *static_cast<TW_UINT32*>(Data) = DG_IMAGE;
    return TWRC_SUCCESS;
  default:
    break;
  }
  return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 TSaneSource::Image(TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data) {
  if (MSG != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  switch (DAT) {
  case DAT_IMAGEINFO:
    if (FState < 6) return Fail(TWCC_SEQERROR);
    return ImageInfo(*static_cast<TW_IMAGEINFO*>(Data));
  case DAT_IMAGEMEMXFER:
    if (FState < 6) return Fail(TWCC_SEQERROR);
    return MemoryTransfer(*static_cast<TW_IMAGEMEMXFER*>(Data));
  case DAT_IMAGENATIVEXFER:
    if (FState != 6) return Fail(TWCC_SEQERROR);
    return NativeTransfer(*static_cast<TW_HANDLE*>(Data));
  default:
    return Fail(TWCC_BADPROTOCOL);
  }
}

// Capabilities ---------------------------------------------------------------

std::string TSaneSource::ResolutionOption(bool Vertical) const {
  const char* Own = Vertical ? "y-resolution" : "x-resolution";
  return FDevice->Has(Own) ? Own : "resolution";
}

double TSaneSource::ResolutionDpi(bool Vertical) const {
  return FDevice->GetNumber(ResolutionOption(Vertical)).value_or(0);
}

double TSaneSource::UnitsPerInch() const {
  return FUnits == TWUN_CENTIMETERS ? 1 / 2.54 : 1;
}

TSaneSource::TCapInfo TSaneSource::ResolutionInfo(bool Vertical) const {
  TCapInfo Info;
  Info.Type = TWTY_FIX32;
  double Scale = UnitsPerInch();
  Info.Current = Fix32(ResolutionDpi(Vertical) * Scale);
  Info.Default = Fix32((Vertical ? FDefaultYDpi : FDefaultXDpi) * Scale);
  std::optional<TSaneNumberConstraint> Limits =
      FDevice->NumberConstraint(ResolutionOption(Vertical));
  if (!Limits) {
    Info.ReadOnly = true;
  } else if (Limits->IsRange) {
    Info.Kind = TCapKind::Range;
    Info.Items = {Fix32(Limits->Min * Scale), Fix32(Limits->Max * Scale),
                  Fix32(std::max(Limits->Quant, 1.0) * Scale)};
  } else if (!Limits->List.empty()) {
    Info.Kind = TCapKind::Enumeration;
    for (double Dpi : Limits->List) Info.Items.push_back(Fix32(Dpi * Scale));
  }
  return Info;
}

std::optional<TSaneSource::TCapInfo> TSaneSource::Describe(TW_UINT16 Cap) const {
  TCapInfo Info;
  auto Enumeration = [&](std::vector<uint32_t> Items, uint32_t Current, uint32_t Default) {
    Info.Kind = TCapKind::Enumeration;
    Info.Items = std::move(Items);
    Info.Current = Current;
    Info.Default = Default;
    return Info;
  };
  auto Bool = [&](bool Current, bool ReadOnly) {
    Info.Type = TWTY_BOOL;
    Info.Current = Current;
    Info.ReadOnly = ReadOnly;
    return Info;
  };
  switch (Cap) {
  case CAP_XFERCOUNT:
    Info.Type = TWTY_INT16;
    Info.Current = uint16_t(FXferCount);
    Info.Default = 0xFFFF;
    return Info;
  case ICAP_PIXELTYPE:
    return Enumeration({FPixelTypes.begin(), FPixelTypes.end()}, FPixelType, FDefaultPixelType);
  case ICAP_BITDEPTH: {
    uint32_t Depth = BitDepthOf(FPixelType);
    return Enumeration({Depth}, Depth, Depth);
  }
  case ICAP_UNITS:
    return Enumeration({TWUN_INCHES, TWUN_CENTIMETERS}, FUnits, TWUN_INCHES);
  case ICAP_PIXELFLAVOR:
    return Enumeration({TWPF_CHOCOLATE, TWPF_VANILLA}, FFlavor, TWPF_CHOCOLATE);
  case ICAP_XFERMECH:
    return Enumeration({TWSX_NATIVE, TWSX_MEMORY}, FXferMech, TWSX_NATIVE);
  case ICAP_XRESOLUTION:
    return ResolutionInfo(false);
  case ICAP_YRESOLUTION:
    return ResolutionInfo(true);
  case CAP_FEEDERENABLED:
    return Bool(FFeeder, false);
  case CAP_FEEDERLOADED:
    return Bool(FFeeder, true);
  case CAP_UICONTROLLABLE:
    return Bool(true, true);
  case CAP_SUPPORTEDCAPS:
    Info.Kind = TCapKind::Array;
    Info.ReadOnly = true;
    Info.Items = {CAP_XFERCOUNT,     ICAP_PIXELTYPE,   ICAP_BITDEPTH,      ICAP_UNITS,
                  ICAP_PIXELFLAVOR,  ICAP_XFERMECH,    ICAP_XRESOLUTION,   ICAP_YRESOLUTION,
                  CAP_FEEDERENABLED, CAP_FEEDERLOADED, CAP_UICONTROLLABLE, CAP_SUPPORTEDCAPS};
    return Info;
  default:
    return std::nullopt;
  }
}

TW_UINT16 TSaneSource::Capability(TW_UINT16 MSG, TW_CAPABILITY& Cap) {
  std::optional<TCapInfo> Known = Describe(Cap.Cap);
  if (!Known) return Fail(TWCC_CAPUNSUPPORTED);
  TCapInfo* Info = &*Known;
  bool Setting = MSG == MSG_SET || MSG == MSG_RESET;
  if (Setting && FState != 4) return Fail(TWCC_SEQERROR);
  if (Setting && Info->ReadOnly) return Fail(TWCC_CAPBADOPERATION);
  TW_HANDLE Container = nullptr;
  switch (MSG) {
  case MSG_SET: {
    if (Cap.ConType != TWON_ONEVALUE || !Cap.hContainer) return Fail(TWCC_BADVALUE);
    const auto* In = static_cast<const uint8_t*>(Cap.hContainer);
    TW_UINT16 Type;
    std::memcpy(&Type, In, 2);
    if (Type != Info->Type) return Fail(TWCC_BADVALUE);
    return SetCapability(Cap.Cap, *Info, GetItem(In + offsetof(TW_ONEVALUE, Item), Type));
  }
  case MSG_RESET:
    if (SetCapability(Cap.Cap, *Info, Info->Default) != TWRC_SUCCESS) return TWRC_FAILURE;
    Known = Describe(Cap.Cap).value_or(*Info);
    Info = &*Known;
    [[fallthrough]];
  case MSG_GETCURRENT:
    Container = OneValue(Info->Type, Info->Current);
    break;
  case MSG_GETDEFAULT:
    Container = OneValue(Info->Type, Info->Default);
    break;
  case MSG_GET:
    switch (Info->Kind) {
    case TCapKind::One:
      Container = OneValue(Info->Type, Info->Current);
      break;
    case TCapKind::Array:
      Container = ItemList(Info->Type, Info->Items, offsetof(TW_ARRAY, ItemList));
      if (Container) {
        static_cast<TW_ARRAY*>(Container)->ItemType = Info->Type;
        static_cast<TW_ARRAY*>(Container)->NumItems = TW_UINT32(Info->Items.size());
      }
      break;
    case TCapKind::Enumeration: {
      Container = ItemList(Info->Type, Info->Items, offsetof(TW_ENUMERATION, ItemList));
      if (!Container) break;
      auto* List = static_cast<TW_ENUMERATION*>(Container);
      List->ItemType = Info->Type;
      List->NumItems = TW_UINT32(Info->Items.size());
      auto IndexOf = [&](uint32_t Value) {
        auto Found = std::find(Info->Items.begin(), Info->Items.end(), Value);
        return TW_UINT32(Found == Info->Items.end() ? 0 : Found - Info->Items.begin());
      };
      List->CurrentIndex = IndexOf(Info->Current);
      List->DefaultIndex = IndexOf(Info->Default);
      break;
    }
    case TCapKind::Range: {
      auto* Range = static_cast<TW_RANGE*>(std::calloc(1, sizeof(TW_RANGE)));
      if (!Range) break;
      *Range = {Info->Type,     Info->Items[0], Info->Items[1],
                Info->Items[2], Info->Default,  Info->Current};
      Container = Range;
      break;
    }
    }
    break;
  default:
    return Fail(TWCC_CAPBADOPERATION);
  }
  if (!Container) return Fail(TWCC_LOWMEMORY);
  Cap.hContainer = Container;
  Cap.ConType = MSG == MSG_GET ? TW_UINT16(Info->Kind == TCapKind::One     ? TWON_ONEVALUE
                                           : Info->Kind == TCapKind::Array ? TWON_ARRAY
                                           : Info->Kind == TCapKind::Range ? TWON_RANGE
                                                                           : TWON_ENUMERATION)
                               : TWON_ONEVALUE;
  return TWRC_SUCCESS;
}

TW_UINT16 TSaneSource::SetCapability(TW_UINT16 Cap, const TCapInfo& Info, uint32_t Value) {
  bool Listed = std::find(Info.Items.begin(), Info.Items.end(), Value) != Info.Items.end();
  if (Info.Kind == TCapKind::Enumeration && !Listed) return Fail(TWCC_BADVALUE);
  if (Info.Kind == TCapKind::Range &&
      (FromFix32(Value) < FromFix32(Info.Items[0]) || FromFix32(Value) > FromFix32(Info.Items[1])))
    return Fail(TWCC_BADVALUE);
  bool Applied = true;
  switch (Cap) {
  case CAP_XFERCOUNT: {
    auto Count = TW_INT16(uint16_t(Value));
    Applied = Count == -1 || Count > 0;
    if (Applied) FXferCount = Count;
    break;
  }
  case ICAP_PIXELTYPE:
    Applied = ApplyPixelType(TW_UINT16(Value));
    break;
  case ICAP_BITDEPTH:
    break;
  case ICAP_UNITS:
    FUnits = TW_UINT16(Value);
    break;
  case ICAP_PIXELFLAVOR:
    FFlavor = TW_UINT16(Value);
    break;
  case ICAP_XFERMECH:
    FXferMech = TW_UINT16(Value);
    break;
  case ICAP_XRESOLUTION:
  case ICAP_YRESOLUTION:
    Applied = ApplyResolution(Cap == ICAP_YRESOLUTION, FromFix32(Value) / UnitsPerInch());
    break;
  case CAP_FEEDERENABLED:
    Applied = ApplyFeeder(Value != 0);
    break;
  default:
    return Fail(TWCC_CAPBADOPERATION);
  }
  return Applied ? TW_UINT16(TWRC_SUCCESS) : Fail(TWCC_BADVALUE);
}

bool TSaneSource::ApplyPixelType(TW_UINT16 PixelType) {
  bool Done = false;
  if (PixelType == TWPT_BW && !FLineartMode.empty())
    Done = FDevice->SetString("mode", FLineartMode);
  else if (PixelType == TWPT_BW || PixelType == TWPT_GRAY)
    Done = FDevice->SetString("mode", FGrayMode) &&
           FDevice->SetNumber("depth", PixelType == TWPT_BW ? 1 : 8);
  else if (PixelType == TWPT_RGB)
    Done = FDevice->SetString("mode", FColorMode) &&
           (!FDevice->Has("depth") || FDevice->SetNumber("depth", 8));
  // A device without a mode option scans its one kind of image.
  if (!Done && FPixelTypes.size() == 1 && PixelType == FPixelTypes.front() && !FDevice->Has("mode"))
    Done = true;
  if (Done) FPixelType = PixelType;
  return Done;
}

bool TSaneSource::ApplyResolution(bool Vertical, double Dpi) {
  if (!(Dpi >= MinDpi && Dpi <= MaxDpi)) return false;
  return FDevice->SetNumber(ResolutionOption(Vertical), Dpi);
}

bool TSaneSource::ApplyFeeder(bool Enabled) {
  const std::string& Choice = Enabled ? FFeederChoice : FFlatbedChoice;
  if (Choice.empty()) return !Enabled;
  if (!FDevice->SetString("source", Choice)) return false;
  FFeeder = Enabled;
  return true;
}

// States 5 to 7 ---------------------------------------------------------------

TW_UINT16 TSaneSource::Enable(const TW_USERINTERFACE& Ui) {
  auto* Window = static_cast<TVelloraWindow*>(Ui.hParent);
  if (!Window || Window->Magic != VelloraWindowMagic || !Window->Post) return Fail(TWCC_BADVALUE);
  FWindow = Window;
  FScanXDpi = ResolutionDpi(false);
  FScanYDpi = ResolutionDpi(true);
  FPagesDone = 0;
  FState = 5;
  StartPage(true);
  return TWRC_SUCCESS;
}

void TSaneSource::StartPage(bool Notify) {
  DropPage();
  std::function<void()> OnDone;
  // Only the first page of a batch is announced; the application asks for
  // each following one with its next transfer.
  if (Notify)
    OnDone = [Window = FWindow, Cookie = FCookie] {
      Window->Post(Window, VelloraSourceMessage, Cookie, 0);
    };
  FPage = std::make_unique<TSanePage>(FReader, FLimits, std::move(OnDone));
  FDeviceAtRest = false;
}

void TSaneSource::DropPage() {
  if (FPage && FPage->Stop() == TPageEnd::Abandoned) FDeviceLost = true;
  FPage.reset();
}

// The batch is over: the device goes back to rest, once, unless a read is
// still inside it.
void TSaneSource::StopScanning() {
  DropPage();
  if (!FDeviceLost && !FDeviceAtRest) FReader->Cancel();
  FDeviceAtRest = true;
}

// A page that failed is offered all the same, so that its transfer fails
// with the reason.
void TSaneSource::BeginTransfers() {
  FFrame = FPage->Frame();
  FFormat = RowFormatOf(FFrame, FFlavor);
  FRowsDone = 0;
  FPageFailed = FPage->State() != TPageState::Ready;
  FPageCondition = FPageFailed ? ConditionOf(*FPage) : TWCC_SUCCESS;
  FState = 6;
}

// The next page of a batch is fed only now, when the application asks for
// it, and is waited for no longer than a stall.
void TSaneSource::EnsurePage() {
  if (FPage) return;
  StartPage(false);
  FPage->WaitRead();
  BeginTransfers();
}

TW_UINT16 TSaneSource::ProcessEvent(TW_EVENT& Event) {
  Event.TWMessage = MSG_NULL;
  const auto* Message = static_cast<const TVelloraMessage*>(Event.pEvent);
  if (FState < 5 || !Message || Message->Window != FWindow ||
      Message->Message != VelloraSourceMessage || Message->WParam != FCookie)
    return TWRC_NOTDSEVENT;
  if (FState == 5 && FPage && FPage->State() != TPageState::Reading) {
    BeginTransfers();
    Event.TWMessage = MSG_XFERREADY;
  }
  return TWRC_DSEVENT;
}

bool TSaneSource::MorePages() const {
  return FFeeder && !FPageFailed && (FXferCount == -1 || FPagesDone < FXferCount);
}

TW_UINT16 TSaneSource::PendingCount() const {
  if (FState < 6) return 0;
  if (!FFeeder) return 1;
  // -1: the feeder goes on until it runs out of paper.
  return FXferCount == -1 ? 0xFFFF : TW_UINT16(FXferCount - FPagesDone);
}

TW_UINT16 TSaneSource::EndTransfer(TW_PENDINGXFERS& Pending) {
  if (FState < 6) return Fail(TWCC_SEQERROR);
  ++FPagesDone;
  if (MorePages()) {
    DropPage();
    FState = 6;
    Pending.Count = PendingCount();
    return TWRC_SUCCESS;
  }
  StopScanning();
  FState = 5;
  Pending.Count = 0;
  return TWRC_SUCCESS;
}

TW_UINT16 TSaneSource::ResetTransfers(TW_PENDINGXFERS& Pending) {
  if (FState != 6) return Fail(TWCC_SEQERROR);
  StopScanning();
  FState = 5;
  Pending.Count = 0;
  return TWRC_SUCCESS;
}

// Transfers --------------------------------------------------------------------

TW_UINT16 TSaneSource::ImageInfo(TW_IMAGEINFO& Info) {
  EnsurePage();
  if (FPageFailed) return Fail(FPageCondition);
  Info = {};
  double Scale = UnitsPerInch();
  Info.XResolution = AsFix32(FScanXDpi * Scale);
  Info.YResolution = AsFix32(FScanYDpi * Scale);
  Info.ImageWidth = FFrame.Width;
  Info.ImageLength = FFrame.Lines;
  Info.SamplesPerPixel = TW_INT16(FFormat.SamplesPerPixel);
  for (int I = 0; I < FFormat.SamplesPerPixel; ++I)
    Info.BitsPerSample[I] = TW_INT16(FFormat.BitsPerPixel / FFormat.SamplesPerPixel);
  Info.BitsPerPixel = TW_INT16(FFormat.BitsPerPixel);
  Info.Planar = TW_FALSE;
  Info.PixelType = TW_INT16(FFormat.PixelType);
  Info.Compression = TWCP_NONE;
  return TWRC_SUCCESS;
}

void TSaneSource::SetupMemory(TW_SETUPMEMXFER& Setup) const {
  // Whole rows only; before a page is known any buffer will do.
  uint32_t Stride = FState >= 6 && FFormat.Stride > 0 ? uint32_t(FFormat.Stride) : 4;
  uint32_t Rows = std::max<uint32_t>(1, PreferredMemoryBytes / Stride);
  Setup.MinBufSize = Stride;
  Setup.Preferred = Rows * Stride;
  Setup.MaxBufSize = std::max(Setup.Preferred, MaxMemoryBytes / Stride * Stride);
}

bool TSaneSource::NextRow(uint8_t* Out) {
  if (FPageFailed || FPage->NextLine(FLine) != TLineResult::Line) {
    FPageFailed = true;
    FPageCondition = TWCC_OPERATIONERROR;
    return false;
  }
  ConvertLine(FFrame, FFormat, FLine.data(), Out);
  return true;
}

TW_UINT16 TSaneSource::MemoryTransfer(TW_IMAGEMEMXFER& Transfer) {
  EnsurePage();
  if (FPageFailed) return Fail(FPageCondition);
  size_t Lines = size_t(FFrame.Lines);
  if (FRowsDone >= Lines) return Fail(TWCC_SEQERROR);
  if (!Transfer.Memory.TheMem || Transfer.Memory.Length < FFormat.Stride)
    return Fail(TWCC_BADVALUE);
  size_t Rows = std::min(Transfer.Memory.Length / FFormat.Stride, Lines - FRowsDone);
  auto* Out = static_cast<uint8_t*>(Transfer.Memory.TheMem);
  FState = 7;
  Transfer.BytesWritten = 0;
  for (size_t Row = 0; Row < Rows; ++Row)
    if (!NextRow(Out + Row * FFormat.Stride)) return Fail(TWCC_OPERATIONERROR);
  Transfer.Compression = TWCP_NONE;
  Transfer.BytesPerRow = TW_UINT32(FFormat.Stride);
  Transfer.Columns = TW_UINT32(FFrame.Width);
  Transfer.Rows = TW_UINT32(Rows);
  Transfer.XOffset = 0;
  Transfer.YOffset = TW_UINT32(FRowsDone);
  Transfer.BytesWritten = TW_UINT32(Rows * FFormat.Stride);
  FRowsDone += Rows;
  return FRowsDone == Lines ? TWRC_XFERDONE : TWRC_SUCCESS;
}

TW_UINT16 TSaneSource::NativeTransfer(TW_HANDLE& Handle) {
  Handle = nullptr;
  EnsurePage();
  if (FPageFailed) return Fail(FPageCondition);
  uint32_t Colours = FFormat.PixelType == TWPT_RGB ? 0 : FFormat.PixelType == TWPT_BW ? 2 : 256;
  uint64_t Bits = uint64_t(FFormat.Stride) * uint64_t(FFrame.Lines);
  uint64_t Offset = sizeof(TDibHeader) + 4 * uint64_t(Colours);
  if (Offset + Bits > MaxNativeBytes) return Fail(TWCC_LOWMEMORY);
  auto* Dib = static_cast<uint8_t*>(std::malloc(size_t(Offset + Bits)));
  if (!Dib) return Fail(TWCC_LOWMEMORY);

  auto PelsPerMetre = [](double Dpi) { return int32_t(std::lround(Dpi * 100 / 2.54)); };
  TDibHeader Header{40,
                    FFrame.Width,
                    FFrame.Lines,
                    1,
                    uint16_t(FFormat.BitsPerPixel),
                    0,
                    uint32_t(Bits),
                    PelsPerMetre(FScanXDpi),
                    PelsPerMetre(FScanYDpi),
                    Colours,
                    0};
  std::memcpy(Dib, &Header, sizeof Header);
  // The rows hold what the pixel flavor says; the palette tells it to the reader.
  bool ZeroIsBlack = FFlavor == TWPF_CHOCOLATE;
  for (uint32_t I = 0; I < Colours; ++I) {
    uint8_t Level = uint8_t(I * 255 / (Colours - 1));
    if (!ZeroIsBlack) Level = uint8_t(255 - Level);
    uint8_t Entry[4] = {Level, Level, Level, 0};
    std::memcpy(Dib + sizeof Header + 4 * I, Entry, 4);
  }
  for (size_t Row = 0; Row < size_t(FFrame.Lines); ++Row) {
    uint8_t* Out = Dib + Offset + (size_t(FFrame.Lines) - 1 - Row) * FFormat.Stride;
    if (!NextRow(Out)) {
      std::free(Dib);
      return Fail(TWCC_OPERATIONERROR);
    }
    if (FFormat.PixelType == TWPT_RGB)
      for (int X = 0; X < FFrame.Width; ++X) std::swap(Out[3 * X], Out[3 * X + 2]);
  }
  FRowsDone = size_t(FFrame.Lines);
  FState = 7;
  Handle = Dib;
  return TWRC_XFERDONE;
}

} // namespace vellora::dsm
