#pragma once
// The scanners behind our data source, reached through SANE. Everything a
// backend reports (names, option descriptors, sizes) is outside input: it is
// checked before it sizes a buffer.

#include <memory>
#include <optional>
#include <sane/sane.h>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::dsm {

class TSaneReader;

struct TSaneDeviceInfo {
  std::string Name;
  std::string Vendor;
  std::string Model;
  std::string Type;
};

// sane_init for the first holder, sane_exit when the last one goes: several
// applications of one process may have the source manager open at once.
class TSaneSession {
public:
  TSaneSession();
  ~TSaneSession();
  TSaneSession(const TSaneSession&) = delete;
  TSaneSession& operator=(const TSaneSession&) = delete;
  bool Ok() const { return FOk; }

private:
  bool FOk = false;
};

// Needs a live TSaneSession.
std::vector<TSaneDeviceInfo> ListSaneDevices();

// What a numeric option accepts: a range, a list of values, or anything.
struct TSaneNumberConstraint {
  bool IsRange = false;
  double Min = 0;
  double Max = 0;
  double Quant = 0;
  std::vector<double> List;
};

// One open device; its options are addressed by their well-known names. It
// keeps SANE running while it is open, whoever holds it last.
class TSaneDevice {
public:
  static std::unique_ptr<TSaneDevice> Open(const std::string& Name);
  ~TSaneDevice();
  TSaneDevice(const TSaneDevice&) = delete;
  TSaneDevice& operator=(const TSaneDevice&) = delete;

  SANE_Handle Handle() const { return FHandle; }
  bool Has(std::string_view Option) const { return Find(Option) >= 0; }
  std::vector<std::string> Choices(std::string_view Option) const;
  std::optional<std::string> GetString(std::string_view Option) const;
  bool SetString(std::string_view Option, const std::string& Value);
  std::optional<double> GetNumber(std::string_view Option) const;
  bool SetNumber(std::string_view Option, double Value);
  std::optional<TSaneNumberConstraint> NumberConstraint(std::string_view Option) const;

private:
  explicit TSaneDevice(SANE_Handle Handle) : FHandle(Handle) {}
  int Find(std::string_view Option) const;
  const SANE_Option_Descriptor* Settable(int Index) const;

  TSaneSession FSession;
  SANE_Handle FHandle;
};

// The device's pages as a page reads them, through SANE's own calls; the
// reader keeps the device open while a read left behind is still inside it.
std::shared_ptr<TSaneReader> PageReader(std::shared_ptr<TSaneDevice> Device);

} // namespace vellora::dsm
