/*
 * Answers TWAIN calls from public fields that tests fill in, and logs them for later questions.
 * The constructor installs the object as the fake library's script, after which calls arrive at
 * Entry, which dispatches on the triplet's argument. FPage and FStrip mark the place in the
 * scripted pages: opening, closing and enabling a source rewind them, memory strips advance
 * FStrip, and DAT_PENDINGXFERS moves FPage. Enabling only posts a message to the parent window;
 * when that comes back as DAT_EVENT, it is translated into the scripted EventMessage.
 */
#include "tests/scan/ScriptedDsm.h"

#include "scan/TwainIdentity.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vellora::test {

namespace {

// Copies the value's bytes in host order with no padding between calls. The width written is that
// of the deduced type, so the casts at the call sites decide the container's layout.
template <typename T> void Append(std::vector<uint8_t>& Out, T Value) {
  const auto* Bytes = reinterpret_cast<const uint8_t*>(&Value);
  Out.insert(Out.end(), Bytes, Bytes + sizeof Value);
}

// Allocates at least one byte, because malloc(0) may return null and an empty answer would then
// look like a failed one. The script keeps no pointer to the block; it belongs to whoever receives
// the handle.
void* MallocCopy(const std::vector<uint8_t>& Bytes) {
  void* Block = std::malloc(std::max<size_t>(Bytes.size(), 1));
  if (!Bytes.empty()) std::memcpy(Block, Bytes.data(), Bytes.size());
  return Block;
}

} // namespace

// Current and Default are indices into Items, not values, and are not checked against the list, so
// a test can send an index past its end.
TContainerBytes Uint16Enumeration(const std::vector<TW_UINT16>& Items, TW_UINT32 Current,
                                  TW_UINT32 Default, TW_UINT16 ItemType) {
  TContainerBytes Out{TWON_ENUMERATION, {}};
  Append(Out.Bytes, ItemType);
  Append(Out.Bytes, TW_UINT32(Items.size()));
  Append(Out.Bytes, Current);
  Append(Out.Bytes, Default);
  for (TW_UINT16 Item : Items) Append(Out.Bytes, Item);
  return Out;
}

TContainerBytes Uint16OneValue(TW_UINT16 Value) {
  TContainerBytes Out{TWON_ONEVALUE, {}};
  Append(Out.Bytes, TWTY_UINT16);
  // Widened to 32 bits, the size of a one-value container's item field, even for a 16-bit item.
  Append(Out.Bytes, TW_UINT32(Value));
  return Out;
}

TScriptedPage BilevelPage(int32_t Width, int32_t Height, int StripRows) {
  TScriptedPage Page;
  Page.Info.ImageWidth = Width;
  Page.Info.ImageLength = Height;
  Page.Info.BitsPerPixel = 1;
  Page.Info.SamplesPerPixel = 1;
  Page.Info.PixelType = TWPT_BW;
  // Rows are padded to whole 32-bit words: a width of 64 gives 8 bytes, and a width of 8 still
  // gives 4.
  const size_t Stride = size_t((Width + 31) / 32 * 4);
  for (int32_t Top = 0; Top < Height; Top += StripRows) {
    TStrip Strip;
    // The last strip may be short: 5 rows in strips of 2 come as 2, 2 and 1.
    for (int32_t Row = Top; Row < std::min(Height, Top + StripRows); ++Row)
      Strip.Bytes.insert(Strip.Bytes.end(), Stride, uint8_t(Row));
    Strip.BytesWritten = TW_UINT32(Strip.Bytes.size());
    Strip.Result = Top + StripRows >= Height ? TWRC_XFERDONE : TWRC_SUCCESS;
    Page.Strips.push_back(std::move(Strip));
  }
  return Page;
}

TScriptedDsm::TScriptedDsm() {
  FakeDsmUse(this);
}

TScriptedDsm::~TScriptedDsm() {
  FakeDsmUse(nullptr);
}

// Matches anywhere in the log, whatever the order or count. A test that runs several cases on one
// script has to clear Calls between them, or an earlier case answers for a later one.
bool TScriptedDsm::Saw(TTriplet Call) const {
  return std::find(Calls.begin(), Calls.end(), Call) != Calls.end();
}

// The condition stays until the next Fail; reading it through DAT_STATUS does not clear it.
// Scripted return codes such as EnableResult bypass this and leave the old condition standing.
TW_UINT16 TScriptedDsm::Fail(TW_UINT16 Condition) {
  FCondition = Condition;
  return TWRC_FAILURE;
}

void TScriptedDsm::FillIdentity(int Index, TW_IDENTITY& Record) const {
  Record = {};
  Record.Id = TW_UINT32(Index + 1);
  TTwainIdentity::SetText(Record.ProductName, Sources[size_t(Index)]);
}

TScriptedPage* TScriptedDsm::CurrentPage() {
  return FPage < Pages.size() ? &Pages[FPage] : nullptr;
}

TW_UINT16 TScriptedDsm::Entry(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32 Group, TW_UINT16 Argument,
                              TW_UINT16 Message, TW_MEMREF Data) {
  // Logged before the answer is chosen, so refused calls are seen too.
  Calls.push_back({Group, Argument, Message});
  switch (Argument) {
  case DAT_PARENT:
    if (Message == MSG_OPENDSM) Parent = *static_cast<TVelloraWindow**>(Data);
    return Message == MSG_OPENDSM ? OpenDsmResult : CloseDsmResult;
  case DAT_IDENTITY:
    return Identity(Message, *static_cast<TW_IDENTITY*>(Data));
  case DAT_CAPABILITY:
    return Capability(Message, *static_cast<TW_CAPABILITY*>(Data));
  case DAT_STATUS:
    static_cast<TW_STATUS*>(Data)->ConditionCode = FCondition;
    return TWRC_SUCCESS;
  case DAT_USERINTERFACE:
    return UserInterface(Message, *static_cast<TW_USERINTERFACE*>(Data));
  case DAT_EVENT:
    return ProcessEvent(*static_cast<TW_EVENT*>(Data));
  case DAT_PENDINGXFERS:
    return PendingTransfers(Message, *static_cast<TW_PENDINGXFERS*>(Data));
  case DAT_IMAGEINFO:
    if (RefusedImageInfo != TWCC_SUCCESS) return Fail(RefusedImageInfo);
    if (!CurrentPage()) return Fail(TWCC_SEQERROR);
    *static_cast<TW_IMAGEINFO*>(Data) = CurrentPage()->Info;
    return TWRC_SUCCESS;
  case DAT_SETUPMEMXFER:
    *static_cast<TW_SETUPMEMXFER*>(Data) = MemorySetup;
    return TWRC_SUCCESS;
  case DAT_SETUPFILEXFER:
    *static_cast<TW_SETUPFILEXFER*>(Data) = FileSetup;
    return TWRC_SUCCESS;
  case DAT_IMAGEMEMXFER:
    return MemoryStrip(*static_cast<TW_IMAGEMEMXFER*>(Data));
  case DAT_IMAGENATIVEXFER:
    return NativeTransfer(*static_cast<TW_HANDLE*>(Data));
  case DAT_IMAGEFILEXFER:
    return CurrentPage() ? CurrentPage()->Result : Fail(TWCC_SEQERROR);
  default:
    return Fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 TScriptedDsm::Identity(TW_UINT16 Message, TW_IDENTITY& Record) {
  auto Listed = [&](int Index) {
    if (Index < 0 || size_t(Index) >= Sources.size()) return TW_UINT16(TWRC_ENDOFLIST);
    FillIdentity(Index, Record);
    return TWRC_SUCCESS;
  };
  switch (Message) {
  case MSG_GETFIRST:
    // The first source is handed out here, so MSG_GETNEXT goes on from index 1; with three sources
    // it gives 1 and 2, then the end of the list.
    FNextListed = 1;
    return Listed(0);
  case MSG_GETNEXT:
    return Listed(FNextListed++);
  case MSG_GETDEFAULT:
    return Listed(DefaultSource) == TWRC_SUCCESS ? TWRC_SUCCESS : Fail(TWCC_NODS);
  case MSG_USERSELECT:
    return UserSelect < 0 ? TWRC_CANCEL : Listed(UserSelect);
  case MSG_OPENDS:
    FPage = FStrip = 0;
    return OpenDsResult;
  case MSG_CLOSEDS:
    FPage = FStrip = 0;
    return TWRC_SUCCESS;
  default:
    return Fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 TScriptedDsm::Capability(TW_UINT16 Message, TW_CAPABILITY& Request) {
  if (auto Refused = RefusedCapabilities.find(Request.Cap); Refused != RefusedCapabilities.end())
    return Fail(Refused->second);
  if (Message == MSG_SET) {
    const auto* OneValue = static_cast<const uint8_t*>(Request.hContainer);
    TW_UINT16 ItemType;
    std::memcpy(&ItemType, OneValue, 2);
    // Keeps the 2-byte type and the item alone: 6 bytes for a TWTY_FIX32 resolution, 4 for a
    // 16-bit pixel type. Padding after a short item is left out, so tests can compare exact bytes.
    const size_t Size = ItemType == TWTY_FIX32 || ItemType == TWTY_UINT32 ? 4 : 2;
    SetValues[Request.Cap].assign(OneValue, OneValue + 2 + Size);
    return TWRC_SUCCESS;
  }
  auto Known = Capabilities.find(Request.Cap);
  if (Known == Capabilities.end()) return Fail(TWCC_CAPUNSUPPORTED);
  Request.ConType = Known->second.Type;
  Request.hContainer = MallocCopy(Known->second.Bytes);
  return TWRC_SUCCESS;
}

TW_UINT16 TScriptedDsm::UserInterface(TW_UINT16 Message, TW_USERINTERFACE& Interface) {
  if (Message == MSG_DISABLEDS) return DisableResult;
  if (EnableResult != TWRC_SUCCESS) return EnableResult;
  FPage = FStrip = 0;
  auto* Window = static_cast<TVelloraWindow*>(Interface.hParent);
  // hParent is an untyped pointer, so the magic number is checked before anything is posted
  // through it. Posting lets the enable call return before the transfer begins.
  if (Window && Window->Magic == VelloraWindowMagic)
    Window->Post(Window, VelloraSourceMessage, EventMessage, 0);
  return TWRC_SUCCESS;
}

TW_UINT16 TScriptedDsm::ProcessEvent(TW_EVENT& Event) {
  const auto* Message = static_cast<const TVelloraMessage*>(Event.pEvent);
  if (Message->Message != VelloraSourceMessage) return TWRC_NOTDSEVENT;
  Event.TWMessage = TW_UINT16(Message->WParam);
  return TWRC_DSEVENT;
}

TW_UINT16 TScriptedDsm::PendingTransfers(TW_UINT16 Message, TW_PENDINGXFERS& Pending) {
  if (Message == MSG_RESET) {
    if (ResetResult != TWRC_SUCCESS) return ResetResult;
    // Skips all remaining pages, which makes the count below 0. Ending one transfer moves on by a
    // single page instead: after the first of three, 2 are pending.
    FPage = Pages.size();
  } else {
    ++FPage;
  }
  FStrip = 0;
  // The inner minimum keeps the unsigned difference from wrapping when FPage has moved past the
  // last page.
  Pending.Count = TW_UINT16(Pages.size() - std::min(FPage, Pages.size()));
  return TWRC_SUCCESS;
}

TW_UINT16 TScriptedDsm::MemoryStrip(TW_IMAGEMEMXFER& Strip) {
  TScriptedPage* Page = CurrentPage();
  if (!Page) return Fail(TWCC_SEQERROR);
  if (Page->EndlessEmptyStrips) return TWRC_SUCCESS;
  if (FStrip >= Page->Strips.size()) return Fail(TWCC_SEQERROR);
  const TStrip& Next = Page->Strips[FStrip++];
  // The copy stops at the caller's buffer, but BytesWritten is passed on as scripted, so a test
  // can claim more than was copied.
  std::memcpy(Strip.Memory.TheMem, Next.Bytes.data(),
              std::min<size_t>(Next.Bytes.size(), Strip.Memory.Length));
  Strip.BytesWritten = Next.BytesWritten;
  return Next.Result;
}

TW_UINT16 TScriptedDsm::NativeTransfer(TW_HANDLE& Handle) {
  TScriptedPage* Page = CurrentPage();
  if (!Page) return Fail(TWCC_SEQERROR);
  if (Page->Result == TWRC_XFERDONE) Handle = MallocCopy(Page->Dib);
  return Page->Result;
}

} // namespace vellora::test
