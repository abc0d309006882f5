/*
 * Answers TWAIN capability requests from the options of a SANE device. The constructor learns
 * which modes, sources and resolutions the device has; after that Negotiate has Describe build a
 * snapshot of the capability, checks the request against it, and either passes a new value through
 * Set to the device or packs the snapshot into a container. Units, pixel flavor, transfer
 * mechanism and count live only in this object, while pixel type, resolution and feeder go to the
 * device.
 */
#include "scan/dsm/SaneCapabilities.h"

#include "scan/dsm/Containers.h"

#include <algorithm>
#include <cstring>

namespace vellora::dsm {

namespace {

constexpr double MinDpi = 1;
constexpr double MaxDpi = 100000;

// Only Text is lower-cased, so Words must be given in lower case.
bool ContainsText(std::string Text, std::initializer_list<const char*> Words) {
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char C) { return char(std::tolower(C)); });
  return std::any_of(Words.begin(), Words.end(),
                     [&](const char* Word) { return Text.find(Word) != std::string::npos; });
}

bool Changes(TW_UINT16 MSG) {
  return MSG == MSG_SET || MSG == MSG_RESET;
}

// Bits for a whole pixel, not for one sample: RGB counts as 24.
int BitDepthOf(TW_UINT16 PixelType) {
  return PixelType == TWPT_RGB ? 24 : PixelType == TWPT_GRAY ? 8 : 1;
}

} // namespace

TSaneCapabilities::TSaneCapabilities(TSaneDevice& Device) : FDevice(Device) {
  LearnDevice();
}

void TSaneCapabilities::LearnDevice() {
  // The first name that fits a kind is kept. The tests run in order, so a name with both "black"
  // and "gray" becomes the line art mode if none is set yet.
  for (const std::string& Mode : FDevice.Choices("mode")) {
    if (FLineartMode.empty() && ContainsText(Mode, {"lineart", "binary", "black"}))
      FLineartMode = Mode;
    else if (FGrayMode.empty() && ContainsText(Mode, {"gray", "grey"}))
      FGrayMode = Mode;
    else if (FColorMode.empty() && ContainsText(Mode, {"color", "colour"}))
      FColorMode = Mode;
  }
  bool GrayOneBit = false;
  if (std::optional<TSaneNumberConstraint> Depth = FDevice.NumberConstraint("depth"))
    GrayOneBit = std::count(Depth->List.begin(), Depth->List.end(), 1.0) > 0;
  // Black and white is offered through a mode of its own or through grey at depth 1, the same two
  // ways ApplyPixelType can select it.
  if (!FLineartMode.empty() || (!FGrayMode.empty() && GrayOneBit)) FPixelTypes.push_back(TWPT_BW);
  if (!FGrayMode.empty()) FPixelTypes.push_back(TWPT_GRAY);
  if (!FColorMode.empty()) FPixelTypes.push_back(TWPT_RGB);

  // What the device would scan now decides the starting pixel type.
  SANE_Parameters Now{};
  if (sane_get_parameters(FDevice.Handle(), &Now) == SANE_STATUS_GOOD)
    FPixelType = Now.format == SANE_FRAME_GRAY ? (Now.depth == 1 ? TWPT_BW : TWPT_GRAY) : TWPT_RGB;
  // The list is never left empty, so front() below and in ApplyPixelType has an element to give.
  // The starting type must also be in the list, because Describe offers it as the current item.
  if (FPixelTypes.empty()) FPixelTypes.push_back(FPixelType);
  if (std::find(FPixelTypes.begin(), FPixelTypes.end(), FPixelType) == FPixelTypes.end())
    FPixelType = FPixelTypes.front();
  FDefaultPixelType = FPixelType;

  // The first choice that sounds like a feeder and the first that does not are kept; ApplyFeeder
  // switches between these two.
  for (const std::string& Choice : FDevice.Choices("source")) {
    bool Feeder = ContainsText(Choice, {"adf", "feeder", "automatic"});
    if (Feeder && FFeederChoice.empty()) FFeederChoice = Choice;
    if (!Feeder && FFlatbedChoice.empty()) FFlatbedChoice = Choice;
  }
  // Remembered in dpi as the device starts out, so a reset returns to these values whichever units
  // are then in force.
  FDefaultXDpi = ResolutionDpi(false);
  FDefaultYDpi = ResolutionDpi(true);
}

// A device without separate axis options has both axes share "resolution", so setting one then
// changes the other too.
std::string TSaneCapabilities::ResolutionOption(bool Vertical) const {
  const char* Own = Vertical ? "y-resolution" : "x-resolution";
  return FDevice.Has(Own) ? Own : "resolution";
}

double TSaneCapabilities::ResolutionDpi(bool Vertical) const {
  return FDevice.GetNumber(ResolutionOption(Vertical)).value_or(0);
}

double TSaneCapabilities::UnitsPerInch() const {
  // Multiplying dpi by this gives the resolution in the current units, and dividing goes back: 300
  // dpi is about 118.11 per centimetre.
  return FUnits == TWUN_CENTIMETERS ? 1 / 2.54 : 1;
}

TSaneCapabilities::TCapInfo TSaneCapabilities::ResolutionInfo(bool Vertical) const {
  TCapInfo Info;
  Info.Type = TWTY_FIX32;
  double Scale = UnitsPerInch();
  Info.Current = Fix32Bits(ResolutionDpi(Vertical) * Scale);
  Info.Default = Fix32Bits((Vertical ? FDefaultYDpi : FDefaultXDpi) * Scale);
  std::optional<TSaneNumberConstraint> Limits =
      FDevice.NumberConstraint(ResolutionOption(Vertical));
  // Without known limits the resolution can be read but not set.
  if (!Limits) {
    Info.ReadOnly = true;
  } else if (Limits->IsRange) {
    Info.Kind = TCapKind::Range;
    // The order minimum, maximum, step is what Container and Set index by. A quantum below 1, such
    // as 0 for no fixed step, is offered as a step of 1 dpi.
    Info.Items = {Fix32Bits(Limits->Min * Scale), Fix32Bits(Limits->Max * Scale),
                  Fix32Bits(std::max(Limits->Quant, 1.0) * Scale)};
  } else if (!Limits->List.empty()) {
    Info.Kind = TCapKind::Enumeration;
    for (double Dpi : Limits->List) Info.Items.push_back(Fix32Bits(Dpi * Scale));
  }
  return Info;
}

// The table: every capability the source answers, as it stands now.
std::optional<TSaneCapabilities::TCapInfo> TSaneCapabilities::Describe(TW_UINT16 Cap) const {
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
    // The cast through uint16_t keeps a count of -1 as 0xFFFF, equal to the default below; sign
    // extension would make it 0xFFFFFFFF.
    Info.Current = uint16_t(FXferCount);
    Info.Default = 0xFFFF;
    return Info;
  case ICAP_PIXELTYPE:
    return Enumeration({FPixelTypes.begin(), FPixelTypes.end()}, FPixelType, FDefaultPixelType);
  case ICAP_BITDEPTH: {
    // The depth follows from the pixel type, so the list has one item and Set accepts just that
    // value, with nothing to apply.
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
    // Must name the same capabilities as the cases of this switch; a new case needs an entry here
    // as well.
    Info.Items = {CAP_XFERCOUNT,     ICAP_PIXELTYPE,   ICAP_BITDEPTH,      ICAP_UNITS,
                  ICAP_PIXELFLAVOR,  ICAP_XFERMECH,    ICAP_XRESOLUTION,   ICAP_YRESOLUTION,
                  CAP_FEEDERENABLED, CAP_FEEDERLOADED, CAP_UICONTROLLABLE, CAP_SUPPORTEDCAPS};
    return Info;
  default:
    return std::nullopt;
  }
}

// MSG_GET gives the capability's own kind of container; the others one value.
TW_HANDLE TSaneCapabilities::Container(const TCapInfo& Info, TW_UINT16 MSG) {
  if (MSG == MSG_GETDEFAULT) return OneValue(Info.Type, Info.Default);
  if (MSG != MSG_GET) return OneValue(Info.Type, Info.Current);
  switch (Info.Kind) {
  case TCapKind::One:
    return OneValue(Info.Type, Info.Current);
  case TCapKind::Array:
    return Array(Info.Type, Info.Items);
  case TCapKind::Enumeration:
    return Enumeration(Info.Type, Info.Items, Info.Current, Info.Default);
  case TCapKind::Range:
    return Range(Info.Type, Info.Items[0], Info.Items[1], Info.Items[2], Info.Current,
                 Info.Default);
  }
  return nullptr;
}

// Checks that the capability is known, then that changes are allowed now, then that it is
// writable, so the first of these to fail decides the condition code. MSG_SET returns without
// building a container; the other accepted messages put a new one in Cap, which the application
// then frees.
TW_UINT16 TSaneCapabilities::Negotiate(TW_UINT16 MSG, TW_CAPABILITY& Cap, bool MayChange) {
  std::optional<TCapInfo> Info = Describe(Cap.Cap);
  if (!Info) return TWCC_CAPUNSUPPORTED;
  if (Changes(MSG) && !MayChange) return TWCC_SEQERROR;
  if (Changes(MSG) && Info->ReadOnly) return TWCC_CAPBADOPERATION;
  switch (MSG) {
  case MSG_SET: {
    if (Cap.ConType != TWON_ONEVALUE || !Cap.hContainer) return TWCC_BADVALUE;
    TW_UINT16 Type;
    // The item type is the first field of a one-value container. It must equal the described type,
    // or the item would be read with the wrong width or meaning.
    std::memcpy(&Type, Cap.hContainer, 2);
    if (Type != Info->Type) return TWCC_BADVALUE;
    return Set(Cap.Cap, *Info, OneValueItem(Cap.hContainer, Type));
  }
  case MSG_RESET:
    // TWCC_SUCCESS is 0, so any other result leaves here as the failure.
    if (TW_UINT16 Condition = Set(Cap.Cap, *Info, Info->Default)) return Condition;
    // Info was taken before the reset, so it is described again to make the answer carry the new
    // current value.
    Info = Describe(Cap.Cap).value_or(*Info);
    break;
  case MSG_GET:
  case MSG_GETCURRENT:
  case MSG_GETDEFAULT:
    break;
  default:
    return TWCC_CAPBADOPERATION;
  }
  TW_HANDLE Answer = Container(*Info, MSG);
  if (!Answer) return TWCC_LOWMEMORY;
  Cap.hContainer = Answer;
  Cap.ConType = MSG == MSG_GET ? TW_UINT16(Info->Kind == TCapKind::One     ? TWON_ONEVALUE
                                           : Info->Kind == TCapKind::Array ? TWON_ARRAY
                                           : Info->Kind == TCapKind::Range ? TWON_RANGE
                                                                           : TWON_ENUMERATION)
                               : TWON_ONEVALUE;
  return TWCC_SUCCESS;
}

TW_UINT16 TSaneCapabilities::Set(TW_UINT16 Cap, const TCapInfo& Info, uint32_t Value) {
  // Items compare bit for bit, so a listed FIX32 resolution has to come back exactly as it was
  // offered, in the same units.
  bool Listed = std::find(Info.Items.begin(), Info.Items.end(), Value) != Info.Items.end();
  if (Info.Kind == TCapKind::Enumeration && !Listed) return TWCC_BADVALUE;
  // Limits are compared as numbers, because the raw FIX32 bits do not sort by value: on a
  // little-endian machine the fraction sits in the upper half. The step is not checked here.
  if (Info.Kind == TCapKind::Range && (FromFix32Bits(Value) < FromFix32Bits(Info.Items[0]) ||
                                       FromFix32Bits(Value) > FromFix32Bits(Info.Items[1])))
    return TWCC_BADVALUE;
  bool Applied = true;
  switch (Cap) {
  case CAP_XFERCOUNT: {
    // Goes back through 16 bits to recover the sign: 0xFFFF becomes -1, meaning any number of
    // pages. Zero and other negative counts are refused.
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
    // Nothing goes to the device; the new units change how resolutions are scaled in later
    // requests.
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
    // The device works in dpi, so 118.11 per centimetre is turned back into about 300 before it is
    // set.
    Applied = ApplyResolution(Cap == ICAP_YRESOLUTION, FromFix32Bits(Value) / UnitsPerInch());
    break;
  case CAP_FEEDERENABLED:
    Applied = ApplyFeeder(Value != 0);
    break;
  default:
    return TWCC_CAPBADOPERATION;
  }
  return Applied ? TW_UINT16(TWCC_SUCCESS) : TW_UINT16(TWCC_BADVALUE);
}

bool TSaneCapabilities::ApplyPixelType(TW_UINT16 PixelType) {
  bool Done = false;
  // The mode is set before the depth, and a refused mode leaves the depth untouched.
  if (PixelType == TWPT_BW && !FLineartMode.empty())
    Done = FDevice.SetString("mode", FLineartMode);
  else if (PixelType == TWPT_BW || PixelType == TWPT_GRAY)
    Done = FDevice.SetString("mode", FGrayMode) &&
           FDevice.SetNumber("depth", PixelType == TWPT_BW ? 1 : 8);
  else if (PixelType == TWPT_RGB)
    Done = FDevice.SetString("mode", FColorMode) &&
           (!FDevice.Has("depth") || FDevice.SetNumber("depth", 8));
  // A device without a mode option scans its one kind of image.
  if (!Done && FPixelTypes.size() == 1 && PixelType == FPixelTypes.front() && !FDevice.Has("mode"))
    Done = true;
  // Recorded after the device has accepted it, since the bit depth is answered from this field.
  if (Done) FPixelType = PixelType;
  return Done;
}

bool TSaneCapabilities::ApplyResolution(bool Vertical, double Dpi) {
  // Written as a negated range test so that NaN, which fails every comparison, is refused too.
  if (!(Dpi >= MinDpi && Dpi <= MaxDpi)) return false;
  return FDevice.SetNumber(ResolutionOption(Vertical), Dpi);
}

bool TSaneCapabilities::ApplyFeeder(bool Enabled) {
  const std::string& Choice = Enabled ? FFeederChoice : FFlatbedChoice;
  // With no matching choice, turning the feeder on fails, while turning it off succeeds without
  // touching the device.
  if (Choice.empty()) return !Enabled;
  if (!FDevice.SetString("source", Choice)) return false;
  FFeeder = Enabled;
  return true;
}

} // namespace vellora::dsm
