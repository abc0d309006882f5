/*
 * Wraps the SANE C API so that callers can list scanners, open one and read or set its options by
 * name. A process-wide count of sessions decides when SANE starts and ends, and an open device
 * holds a session of its own. An option call first turns the name into an index, then checks the
 * descriptor's type and size, and only then lets SANE write to or read from a buffer. The page
 * reader made at the end shares ownership of the device, so the handle stays open as long as
 * either is in use.
 */
#include "scan/dsm/SaneDevice.h"

#include "scan/dsm/SanePage.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace vellora::dsm {

namespace {

// Bounds on what a backend may describe; beyond them an option is ignored.
constexpr int MaxOptions = 4096;
constexpr int MaxListItems = 4096;
constexpr SANE_Int MaxStringOption = 65536;

// Guards the two values below and is held across sane_init and sane_exit, so one holder cannot
// start SANE while another is ending it.
std::mutex SessionLock;
int SessionCount = 0;
bool SessionOk = false;

std::string Text(SANE_String_Const Value) {
  return Value ? std::string(Value) : std::string();
}

// The size must be exactly one word because the callers pass the address of a single SANE_Word. An
// option holding an array of words would make SANE write past it.
bool IsNumber(const SANE_Option_Descriptor& D) {
  return (D.type == SANE_TYPE_INT || D.type == SANE_TYPE_FIXED) &&
         D.size == static_cast<SANE_Int>(sizeof(SANE_Word));
}

double FromWord(const SANE_Option_Descriptor& D, SANE_Word Value) {
  return D.type == SANE_TYPE_FIXED ? SANE_UNFIX(Value) : static_cast<double>(Value);
}

// Fixed-point words carry 16 fraction bits, so 1.5 becomes 98304 and FromWord turns it back into
// 1.5. Integer options are rounded, not cut: 299.6 becomes 300.
SANE_Word ToWord(const SANE_Option_Descriptor& D, double Value) {
  if (D.type == SANE_TYPE_FIXED) return SANE_FIX(Value);
  return static_cast<SANE_Word>(std::lround(Value));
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

} // namespace

TSaneSession::TSaneSession() {
  std::lock_guard Guard(SessionLock);
  // Only the holder that raises the count from zero calls sane_init. If that fails, later holders
  // get the same false result until the count has dropped to zero again.
  if (SessionCount++ == 0) {
    SANE_Int Version = 0;
    SessionOk = sane_init(&Version, nullptr) == SANE_STATUS_GOOD;
  }
  FOk = SessionOk;
}

TSaneSession::~TSaneSession() {
  std::lock_guard Guard(SessionLock);
  // sane_exit must match a sane_init that succeeded, so a failed start is counted down without it.
  if (--SessionCount == 0 && SessionOk) {
    sane_exit();
    SessionOk = false;
  }
}

std::vector<TSaneDeviceInfo> ListSaneDevices() {
  const SANE_Device** Devices = nullptr;
  std::vector<TSaneDeviceInfo> Result;
  // SANE_FALSE asks for network scanners as well as local ones. The list belongs to SANE and lasts
  // until the next such call, which is why the strings are copied.
  if (sane_get_devices(&Devices, SANE_FALSE) != SANE_STATUS_GOOD || !Devices) return Result;
  for (int I = 0; I < MaxListItems && Devices[I]; ++I) {
    const SANE_Device& D = *Devices[I];
    // An entry without a name is skipped, since the name is what Open needs.
    if (!D.name || !*D.name) continue;
    Result.push_back({D.name, Text(D.vendor), Text(D.model), Text(D.type)});
  }
  return Result;
}

// The caller must already hold a live session: sane_open runs before the device object, and with
// it the device's own session, exists.
std::unique_ptr<TSaneDevice> TSaneDevice::Open(const std::string& Name) {
  SANE_Handle Handle = nullptr;
  if (sane_open(Name.c_str(), &Handle) != SANE_STATUS_GOOD || !Handle) return nullptr;
  return std::unique_ptr<TSaneDevice>(new TSaneDevice(Handle));
}

// This body runs before the FSession member is destroyed, so the handle is closed while SANE is
// still initialised.
TSaneDevice::~TSaneDevice() {
  sane_cancel(FHandle);
  sane_close(FHandle);
}

int TSaneDevice::Find(std::string_view Option) const {
  // Option 0 holds the number of options, so the search starts at 1. Indexes are looked up anew on
  // each call, because setting one option can make others active or inactive. An inactive option
  // counts as absent.
  for (int I = 1; I < MaxOptions; ++I) {
    const SANE_Option_Descriptor* D = sane_get_option_descriptor(FHandle, I);
    if (!D) return -1;
    if (D->name && Option == D->name && SANE_OPTION_IS_ACTIVE(D->cap)) return I;
  }
  return -1;
}

// Takes the result of Find directly, -1 included, so the setters need a single null check for both
// an absent and a read-only option.
const SANE_Option_Descriptor* TSaneDevice::Settable(int Index) const {
  if (Index < 0) return nullptr;
  const SANE_Option_Descriptor* D = sane_get_option_descriptor(FHandle, Index);
  return D && SANE_OPTION_IS_SETTABLE(D->cap) ? D : nullptr;
}

std::vector<std::string> TSaneDevice::Choices(std::string_view Option) const {
  std::vector<std::string> Result;
  int Index = Find(Option);
  if (Index < 0) return Result;
  const SANE_Option_Descriptor* D = sane_get_option_descriptor(FHandle, Index);
  if (!D || D->type != SANE_TYPE_STRING || D->constraint_type != SANE_CONSTRAINT_STRING_LIST ||
      !D->constraint.string_list)
    return Result;
  // SANE ends the list with a null pointer; the item limit stops the walk if that end is missing.
  for (int I = 0; I < MaxListItems && D->constraint.string_list[I]; ++I)
    Result.emplace_back(D->constraint.string_list[I]);
  return Result;
}

std::optional<std::string> TSaneDevice::GetString(std::string_view Option) const {
  int Index = Find(Option);
  if (Index < 0) return std::nullopt;
  const SANE_Option_Descriptor* D = sane_get_option_descriptor(FHandle, Index);
  if (!D || D->type != SANE_TYPE_STRING || D->size <= 0 || D->size > MaxStringOption)
    return std::nullopt;
  // One byte more than the option's size, so the text is terminated even if the backend fills its
  // whole size.
  std::vector<char> Value(static_cast<size_t>(D->size) + 1, '\0');
  if (sane_control_option(FHandle, Index, SANE_ACTION_GET_VALUE, Value.data(), nullptr) !=
      SANE_STATUS_GOOD)
    return std::nullopt;
  Value.back() = '\0';
  return std::string(Value.data());
}

bool TSaneDevice::SetString(std::string_view Option, const std::string& Value) {
  int Index = Find(Option);
  const SANE_Option_Descriptor* D = Settable(Index);
  if (!D || D->type != SANE_TYPE_STRING || D->size <= 0 || D->size > MaxStringOption ||
      Value.size() >= static_cast<size_t>(D->size))
    return false;
  // The buffer has the option's full size, as SANE may write the value it really took back into
  // it. The size must also leave room for the final zero: an option of size 8 takes 7 characters,
  // and 8 are refused above.
  std::vector<char> Buffer(static_cast<size_t>(D->size), '\0');
  std::memcpy(Buffer.data(), Value.data(), Value.size());
  return sane_control_option(FHandle, Index, SANE_ACTION_SET_VALUE, Buffer.data(), nullptr) ==
         SANE_STATUS_GOOD;
}

std::optional<double> TSaneDevice::GetNumber(std::string_view Option) const {
  int Index = Find(Option);
  if (Index < 0) return std::nullopt;
  const SANE_Option_Descriptor* D = sane_get_option_descriptor(FHandle, Index);
  SANE_Word Value = 0;
  if (!D || !IsNumber(*D) ||
      sane_control_option(FHandle, Index, SANE_ACTION_GET_VALUE, &Value, nullptr) !=
          SANE_STATUS_GOOD)
    return std::nullopt;
  return FromWord(*D, Value);
}

bool TSaneDevice::SetNumber(std::string_view Option, double Value) {
  int Index = Find(Option);
  const SANE_Option_Descriptor* D = Settable(Index);
  if (!D || !IsNumber(*D)) return false;
  SANE_Word Word = ToWord(*D, Value);
  return sane_control_option(FHandle, Index, SANE_ACTION_SET_VALUE, &Word, nullptr) ==
         SANE_STATUS_GOOD;
}

// Returns nothing if the option is absent or not a single number. A numeric option without a
// constraint gives a result with IsRange false and List empty, meaning that anything goes.
std::optional<TSaneNumberConstraint> TSaneDevice::NumberConstraint(std::string_view Option) const {
  int Index = Find(Option);
  if (Index < 0) return std::nullopt;
  const SANE_Option_Descriptor* D = sane_get_option_descriptor(FHandle, Index);
  if (!D || !IsNumber(*D)) return std::nullopt;
  TSaneNumberConstraint Result;
  if (D->constraint_type == SANE_CONSTRAINT_RANGE && D->constraint.range) {
    Result.IsRange = true;
    Result.Min = FromWord(*D, D->constraint.range->min);
    Result.Max = FromWord(*D, D->constraint.range->max);
    Result.Quant = FromWord(*D, D->constraint.range->quant);
  } else if (D->constraint_type == SANE_CONSTRAINT_WORD_LIST && D->constraint.word_list) {
    // The first word is the number of values that follow.
    SANE_Word Count = D->constraint.word_list[0];
    // A word list of 3, 100, 200, 300 gives a List of 100, 200, 300. A count of zero or less
    // leaves List empty.
    for (SANE_Word I = 1; I <= Count && I <= MaxListItems; ++I)
      Result.List.push_back(FromWord(*D, D->constraint.word_list[I]));
  }
  return Result;
}

std::shared_ptr<TSaneReader> PageReader(std::shared_ptr<TSaneDevice> Device) {
  return std::make_shared<TSaneHandleReader>(std::move(Device));
}

} // namespace vellora::dsm
