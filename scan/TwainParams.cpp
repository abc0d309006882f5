/*
 * Reads the names of the data sources once, without a TTwainManager. The first request loads the
 * library, opens the source manager under a hidden window, walks the identities and closes it
 * again; later requests use the stored names.
 */
#include "scan/TwainParams.h"

#include "scan/HiddenWindow.h"
#include "scan/TwainIdentity.h"

#include <utility>

namespace vellora {

namespace {

// The names are the same for every list, so the connection's own identity is
// a plain one.
TW_IDENTITY ProxyIdentity() {
  TW_IDENTITY Identity{};
  Identity.Version.MajorNum = 1;
  Identity.Version.MinorNum = 0;
  Identity.Version.Language = TWLG_USA;
  Identity.Version.Country = TWCY_USA;
  Identity.ProtocolMajor = TWON_PROTOCOLMAJOR;
  Identity.ProtocolMinor = TWON_PROTOCOLMINOR;
  Identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
  for (TW_STR32* Field : {&Identity.Version.Info, &Identity.Manufacturer, &Identity.ProductFamily,
                          &Identity.ProductName})
    TTwainIdentity::SetText(*Field, " ");
  return Identity;
}

constexpr int MaxListed = 4096;

} // namespace

TTwainParams::TTwainParams(std::vector<std::string> LibraryFolders)
    : FLibrary(std::move(LibraryFolders)) {}

TTwainParams::~TTwainParams() = default;

const std::vector<std::string>& TTwainParams::SourceNames() {
  if (!FNamesRead) ReadSourceNames();
  // Set after a failed read too, so an empty result is kept and not retried.
  FNamesRead = true;
  return FNames;
}

std::string TTwainParams::SourceName(int Index) {
  const std::vector<std::string>& Names = SourceNames();
  return Index >= 0 && size_t(Index) < Names.size() ? Names[size_t(Index)] : std::string();
}

void TTwainParams::ReadSourceNames() {
  if (!FLibrary.Load()) return;
  if (!FProxyWindow) FProxyWindow = std::make_unique<THiddenWindow>(nullptr);
  DSMENTRYPROC Entry = FLibrary.Entry();
  TW_IDENTITY Application = ProxyIdentity();
  TVelloraWindow* Parent = FProxyWindow->Handle();
  if (Entry(&Application, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &Parent) != TWRC_SUCCESS)
    return;
  TW_IDENTITY Source{};
  TW_UINT16 Result = Entry(&Application, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &Source);
  for (int Listed = 0; Result == TWRC_SUCCESS && Listed < MaxListed; ++Listed) {
    std::string Name = TTwainIdentity::Text(Source.ProductName);
    // Nameless records are dropped, so positions can differ from the manager's list: if the second
    // of three has no name, the third gets index 1.
    if (!Name.empty()) FNames.push_back(std::move(Name));
    // Cleared so that nothing of the previous record can remain in the next one.
    Source = {};
    Result = Entry(&Application, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &Source);
  }
  // Reached only after a successful open, and also when listing stopped at MaxListed.
  Entry(&Application, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &Parent);
}

} // namespace vellora
