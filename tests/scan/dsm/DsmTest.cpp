/*
 * Drives a TWAIN source manager through DSM_Entry, as a client application would, with SANE's test
 * backend behind it, and checks return codes, condition codes and pixels. The fixture opens the
 * manager on a recording window before the test body and closes it afterwards; its helpers wrap
 * single triplets, so a test reads as the protocol runs: open a source, set capabilities, enable
 * it, wait for the ready notice, transfer, end the transfer, disable, close. Opened sources are
 * kept in FOpen, which TearDown walks, so a test that closes its source itself must also empty
 * that list. Two tests compare the pages with what scanimage produces for the same device and
 * settings, and are skipped when it is not installed.
 */
#include "SaneTestBackend.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vellora::dsm {
namespace {

using TBytes = std::vector<uint8_t>;

// A name that fills all 34 bytes has no terminating zero, so the length is bounded by the field
// and not left to the string constructor.
std::string Text(const char (&Field)[34]) {
  return std::string(Field, strnlen(Field, 34));
}

class TDsmTest : public ::testing::Test {
protected:
  // A failed ASSERT here keeps the test body from running, but TearDown still runs.
  void SetUp() override {
    InstallSaneTestBackend();
    TVelloraWindow* Parent = FWindow.Handle();
    ASSERT_EQ(Dsm(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &Parent), TWRC_SUCCESS);
  }

  void TearDown() override {
    // Sources go before the manager, which refuses to close while one is open, and each is
    // disabled before it is closed, because an enabled source refuses that too. The results are
    // not checked: a source that was never enabled answers the disable with a sequence error.
    for (TW_IDENTITY& Source : FOpen) {
      TW_USERINTERFACE Ui{};
      Dsm(&Source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &Ui);
      Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &Source);
    }
    TVelloraWindow* Parent = FWindow.Handle();
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &Parent), TWRC_SUCCESS);
  }

  TW_UINT16 Dsm(TW_IDENTITY* Dest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, void* Data) {
    return DSM_Entry(&FApp, Dest, DG, DAT, MSG, Data);
  }

  // Reads the condition code behind the last failure. A null Dest asks the source manager itself,
  // any other asks that source, so the caller has to pass the same destination that the failed
  // call reported to.
  TW_UINT16 Condition(TW_IDENTITY* Dest) {
    TW_STATUS Status{};
    EXPECT_EQ(Dsm(Dest, DG_CONTROL, DAT_STATUS, MSG_GET, &Status), TWRC_SUCCESS);
    return Status.ConditionCode;
  }

  // Walks the manager's list: MSG_GETFIRST starts it and the loop step turns every later request
  // into MSG_GETNEXT. Any result other than success ends the walk, so an error looks like a
  // shorter list.
  std::vector<TW_IDENTITY> List() {
    std::vector<TW_IDENTITY> Sources;
    TW_IDENTITY Source{};
    for (TW_UINT16 MSG = MSG_GETFIRST;
         Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG, &Source) == TWRC_SUCCESS; MSG = MSG_GETNEXT)
      Sources.push_back(Source);
    return Sources;
  }

  // Opens the source at a position in List() and records it for TearDown. The identity is opened
  // in place inside FOpen, so what the call fills in is kept there. The returned reference points
  // into that vector: it dies with FOpen.clear() and may die with the next push_back.
  TW_IDENTITY& Open(size_t Index) {
    std::vector<TW_IDENTITY> Sources = List();
    EXPECT_GT(Sources.size(), Index);
    // EXPECT_GT does not leave the function, so at() guards the access: an index past the end
    // throws, which fails the test.
    FOpen.push_back(Sources.at(Index));
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &FOpen.back()), TWRC_SUCCESS);
    return FOpen.back();
  }

  // Sends one value and returns the raw result, so that refusals can be tested too. For TWTY_FIX32
  // the value is a whole number: on a little-endian machine 300 puts 300 into Whole, the low half,
  // and 0 into Frac.
  TW_UINT16 Set(TW_IDENTITY& Source, TW_UINT16 Cap, TW_UINT16 Type, uint32_t Value) {
    TW_ONEVALUE One{Type, Value};
    TW_CAPABILITY Capability{Cap, TWON_ONEVALUE, &One};
    return Dsm(&Source, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &Capability);
  }

  // The container of a successful MSG_GET..., freed by the caller with free().
  TW_CAPABILITY Get(TW_IDENTITY& Source, TW_UINT16 Cap, TW_UINT16 MSG) {
    // The container type is left to the source, which also allocates the container; the caller
    // learns the type from ConType.
    TW_CAPABILITY Capability{Cap, TWON_DONTCARE16, nullptr};
    EXPECT_EQ(Dsm(&Source, DG_CONTROL, DAT_CAPABILITY, MSG, &Capability), TWRC_SUCCESS) << Cap;
    return Capability;
  }

  // Enables the source on the fixture's window and returns its first notice, which the tests
  // compare with MSG_XFERREADY.
  TW_UINT16 Enable(TW_IDENTITY& Source) {
    TW_USERINTERFACE Ui{0, 0, FWindow.Handle()};
    EXPECT_EQ(Dsm(&Source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &Ui), TWRC_SUCCESS);
    return WaitNotice(Source);
  }

  // What the source makes of the next message posted to the window.
  TW_UINT16 WaitNotice(TW_IDENTITY& Source) {
    std::optional<TVelloraMessage> Message = FWindow.Next();
    // With no message in the window the answer is 0xFFFF, so a missing notice fails the comparison
    // in the test. The event starts with the same value, which shows when the source leaves the
    // field unset.
    if (!Message) return 0xFFFF;
    TW_EVENT Event{&*Message, 0xFFFF};
    EXPECT_EQ(Dsm(&Source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &Event), TWRC_DSEVENT);
    return Event.TWMessage;
  }

  // One page through memory transfers of the preferred size: the rows,
  // top-down, as the source wrote them.
  TBytes MemoryPage(TW_IDENTITY& Source, TW_IMAGEINFO& Info, TW_UINT16& Last) {
    EXPECT_EQ(Dsm(&Source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &Info), TWRC_SUCCESS);
    TW_SETUPMEMXFER Setup{};
    EXPECT_EQ(Dsm(&Source, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &Setup), TWRC_SUCCESS);
    // One buffer serves all strips, so each strip is copied to Page before the next call
    // overwrites it.
    TBytes Buffer(Setup.Preferred), Page;
    do {
      TW_IMAGEMEMXFER Transfer{};
      Transfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, TW_UINT32(Buffer.size()), Buffer.data()};
      Last = Dsm(&Source, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &Transfer);
      // A failure ends the loop without adding anything and leaves its code in Last. TWRC_XFERDONE
      // must pass this check, because the call that returns it also delivers the last strip.
      if (Last != TWRC_SUCCESS && Last != TWRC_XFERDONE) break;
      EXPECT_EQ(+Transfer.BytesWritten, Transfer.Rows * Transfer.BytesPerRow);
      Page.insert(Page.end(), Buffer.begin(), Buffer.begin() + Transfer.BytesWritten);
    } while (Last == TWRC_SUCCESS);
    return Page;
  }

  // Returns how many transfers are still pending after MSG_ENDXFER or, on request, MSG_RESET. The
  // count starts at 0xAAAA, so one the source never wrote cannot pass for 0.
  TW_UINT16 EndTransfer(TW_IDENTITY& Source, TW_UINT16 MSG = MSG_ENDXFER) {
    TW_PENDINGXFERS Pending{0xAAAA, 0};
    EXPECT_EQ(Dsm(&Source, DG_CONTROL, DAT_PENDINGXFERS, MSG, &Pending), TWRC_SUCCESS);
    return Pending.Count;
  }

  // The second device is the one used as a feeder. The low resolution keeps a page small, which
  // matters when a test scans the whole stack.
  TW_IDENTITY& OpenFeeder() {
    TW_IDENTITY& Source = Open(1);
    EXPECT_EQ(Set(Source, ICAP_XRESOLUTION, TWTY_FIX32, 10), TWRC_SUCCESS);
    EXPECT_EQ(Set(Source, CAP_FEEDERENABLED, TWTY_BOOL, TW_TRUE), TWRC_SUCCESS);
    return Source;
  }

  // The pages of an enabled feeder until it runs out of paper, which the
  // transfer of the page after the last one tells.
  int FeederPages(TW_IDENTITY& Source) {
    int Pages = 0;
    TW_IMAGEINFO Info{};
    // The bound stops a feeder that never runs dry after 21 pages. With ten sheets, ten rounds
    // succeed, the eleventh request for image info fails, and the count stays at 10.
    while (Pages <= 20 && Dsm(&Source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &Info) == TWRC_SUCCESS) {
      TW_UINT16 Last = 0;
      MemoryPage(Source, Info, Last);
      EXPECT_EQ(Last, TWRC_XFERDONE);
      ++Pages;
      // A pending count of 0 means that the source knows it has finished, as after a set number of
      // pages. With no such number it stays nonzero even after the last sheet, and the loop goes
      // on to the failing request.
      if (EndTransfer(Source) == 0) return Pages;
    }
    EXPECT_EQ(Condition(&Source), TWCC_OPERATIONERROR);
    EXPECT_EQ(EndTransfer(Source), 0);
    return Pages;
  }

  TRecordingWindow FWindow;
  TW_IDENTITY FApp{};
  // Sources that TearDown still has to disable and close.
  std::vector<TW_IDENTITY> FOpen;
};

TEST_F(TDsmTest, ListsEverySaneDeviceByVendorAndModel) {
  std::vector<TW_IDENTITY> Sources = List();
  ASSERT_EQ(Sources.size(), 2u);
  for (const TW_IDENTITY& Source : Sources) {
    EXPECT_EQ(Text(Source.ProductName), "Noname frontend-tester");
    // The unary plus hands the macro a promoted copy of the field rather than a reference to it,
    // which matters for the members of a packed struct.
    EXPECT_EQ(+Source.SupportedGroups, DG_CONTROL | DG_IMAGE);
  }
  // Both devices carry the same product name, so the Id is what tells them apart.
  EXPECT_NE(+Sources[0].Id, +Sources[1].Id);
  // List() has already run into the end, and asking once more must still report the end and not
  // start over.
  TW_IDENTITY Next{};
  EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &Next), TWRC_ENDOFLIST);
}

TEST_F(TDsmTest, OpensEachSourceOnceAndClosesOnlyAfterItsSources) {
  TW_IDENTITY& Source = Open(0);
  // A copy is used for the second attempt, so whatever the refused call does to its argument
  // cannot touch the entry in FOpen.
  TW_IDENTITY Again = Source;
  EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &Again), TWRC_FAILURE);
  TVelloraWindow* Parent = FWindow.Handle();
  EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &Parent), TWRC_FAILURE);
  EXPECT_EQ(Condition(nullptr), TWCC_SEQERROR);
  EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &Source), TWRC_SUCCESS);
  FOpen.clear();
  TW_STATUS Status{};
  EXPECT_EQ(Dsm(&Source, DG_CONTROL, DAT_STATUS, MSG_GET, &Status), TWRC_FAILURE);
}

TEST_F(TDsmTest, OpensByProductNameWithoutATerminatingZero) {
  TW_IDENTITY Wanted{};
  // Fills the whole field, leaving no zero inside it: a lookup that trusts the terminator would
  // read on into the neighbouring memory.
  std::memset(Wanted.ProductName, 'x', sizeof Wanted.ProductName);
  EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &Wanted), TWRC_FAILURE);
  EXPECT_EQ(Condition(nullptr), TWCC_NODS);
  TW_IDENTITY ByName{};
  std::strcpy(ByName.ProductName, "Noname frontend-tester");
  EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &ByName), TWRC_SUCCESS);
  // This source was not opened through Open(), so it has to be recorded by hand for TearDown to
  // close it.
  FOpen.push_back(ByName);
  // Two devices share the name, and the first one listed wins.
  EXPECT_EQ(+ByName.Id, +List()[0].Id);
}

struct TGetCase {
  TW_UINT16 Cap;
  TW_UINT16 ConType;
  TW_UINT16 ItemType;
  uint32_t Current;
};

// Returns the current value from any of the three container types in the tests, or 0 for another
// type. Value starts at zero because a two-byte item fills only its low half on a little-endian
// machine: an INT16 of -1 in an enumeration would read as 0xFFFF.
uint32_t CurrentItem(const TW_CAPABILITY& Cap) {
  auto* Bytes = static_cast<const uint8_t*>(Cap.hContainer);
  uint32_t Value = 0;
  if (Cap.ConType == TWON_ONEVALUE) {
    std::memcpy(&Value, Bytes + offsetof(TW_ONEVALUE, Item), 4);
  } else if (Cap.ConType == TWON_ENUMERATION) {
    auto* List = static_cast<const TW_ENUMERATION*>(Cap.hContainer);
    size_t Size = List->ItemType == TWTY_FIX32 ? 4 : 2;
    // CurrentIndex counts items, not bytes: index 3 of two-byte items lies 6 bytes into ItemList.
    // The copy avoids reading through a pointer that may be misaligned.
    std::memcpy(&Value, Bytes + offsetof(TW_ENUMERATION, ItemList) + List->CurrentIndex * Size,
                Size);
  } else if (Cap.ConType == TWON_RANGE) {
    Value = static_cast<const TW_RANGE*>(Cap.hContainer)->CurrentValue;
  }
  return Value;
}

TEST_F(TDsmTest, AnswersTheCapabilitiesTheClientTouches) {
  TW_IDENTITY& Source = Open(0);
  // Pixel type and resolution are set first, so the expected current values do not depend on the
  // device's defaults.
  ASSERT_EQ(Set(Source, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
  ASSERT_EQ(Set(Source, ICAP_XRESOLUTION, TWTY_FIX32, 300), TWRC_SUCCESS);
  const TGetCase Cases[] = {
      {CAP_XFERCOUNT, TWON_ONEVALUE, TWTY_INT16, 0xFFFF},
      {ICAP_PIXELTYPE, TWON_ENUMERATION, TWTY_UINT16, TWPT_BW},
      {ICAP_BITDEPTH, TWON_ENUMERATION, TWTY_UINT16, 1},
      {ICAP_UNITS, TWON_ENUMERATION, TWTY_UINT16, TWUN_INCHES},
      {ICAP_PIXELFLAVOR, TWON_ENUMERATION, TWTY_UINT16, TWPF_CHOCOLATE},
      {ICAP_XFERMECH, TWON_ENUMERATION, TWTY_UINT16, TWSX_NATIVE},
      {ICAP_XRESOLUTION, TWON_RANGE, TWTY_FIX32, 300},
      {CAP_FEEDERENABLED, TWON_ONEVALUE, TWTY_BOOL, 0},
      {CAP_FEEDERLOADED, TWON_ONEVALUE, TWTY_BOOL, 0},
  };
  for (const TGetCase& Case : Cases) {
    TW_CAPABILITY Cap = Get(Source, Case.Cap, MSG_GET);
    ASSERT_NE(+Cap.hContainer, nullptr) << Case.Cap;
    EXPECT_EQ(+Cap.ConType, Case.ConType) << Case.Cap;
    // ItemType is the first field of the one-value, enumeration and range containers alike, so it
    // can be read before the type is told apart.
    EXPECT_EQ(*static_cast<TW_UINT16*>(Cap.hContainer), Case.ItemType) << Case.Cap;
    EXPECT_EQ(CurrentItem(Cap), Case.Current) << Case.Cap;
    std::free(Cap.hContainer);
  }
}

struct TSetCase {
  const char* Name;
  TW_UINT16 Cap;
  TW_UINT16 Type;
  uint32_t Value;
  TW_UINT16 Result;
  TW_UINT16 Condition;
};

TEST_F(TDsmTest, SetsWhatTheDeviceCanAndRefusesTheRest) {
  TW_IDENTITY& Source = Open(0);
  // The rows run in order on one source and build on each other: eight bits are a bad value only
  // because an earlier row chose black and white. Rows that succeed expect condition 0, even right
  // after a refused one.
  const TSetCase Cases[] = {
      {"black and white", ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW, TWRC_SUCCESS, 0},
      {"one bit", ICAP_BITDEPTH, TWTY_UINT16, 1, TWRC_SUCCESS, 0},
      {"eight bits for black and white", ICAP_BITDEPTH, TWTY_UINT16, 8, TWRC_FAILURE,
       TWCC_BADVALUE},
      {"inches", ICAP_UNITS, TWTY_UINT16, TWUN_INCHES, TWRC_SUCCESS, 0},
      {"twips", ICAP_UNITS, TWTY_UINT16, TWUN_TWIPS, TWRC_FAILURE, TWCC_BADVALUE},
      {"200 dpi", ICAP_XRESOLUTION, TWTY_FIX32, 200, TWRC_SUCCESS, 0},
      {"300 dpi", ICAP_YRESOLUTION, TWTY_FIX32, 300, TWRC_SUCCESS, 0},
      {"beyond the device", ICAP_XRESOLUTION, TWTY_FIX32, 30000, TWRC_FAILURE, TWCC_BADVALUE},
      {"resolution as an integer", ICAP_XRESOLUTION, TWTY_UINT16, 300, TWRC_FAILURE, TWCC_BADVALUE},
      {"feeder", CAP_FEEDERENABLED, TWTY_BOOL, TW_TRUE, TWRC_SUCCESS, 0},
      {"flatbed", CAP_FEEDERENABLED, TWTY_BOOL, TW_FALSE, TWRC_SUCCESS, 0},
      {"paper loaded is only read", CAP_FEEDERLOADED, TWTY_BOOL, TW_TRUE, TWRC_FAILURE,
       TWCC_CAPBADOPERATION},
      {"vanilla", ICAP_PIXELFLAVOR, TWTY_UINT16, TWPF_VANILLA, TWRC_SUCCESS, 0},
      {"two pages", CAP_XFERCOUNT, TWTY_INT16, 2, TWRC_SUCCESS, 0},
      {"no pages", CAP_XFERCOUNT, TWTY_INT16, 0, TWRC_FAILURE, TWCC_BADVALUE},
      {"palette", ICAP_PIXELTYPE, TWTY_UINT16, TWPT_PALETTE, TWRC_FAILURE, TWCC_BADVALUE},
      {"unknown capability", ICAP_GAMMA, TWTY_FIX32, 1, TWRC_FAILURE, TWCC_CAPUNSUPPORTED},
  };
  for (const TSetCase& Case : Cases) {
    EXPECT_EQ(Set(Source, Case.Cap, Case.Type, Case.Value), Case.Result) << Case.Name;
    EXPECT_EQ(Condition(&Source), Case.Condition) << Case.Name;
  }
  TW_CAPABILITY Enumeration{ICAP_PIXELTYPE, TWON_ENUMERATION, nullptr};
  EXPECT_EQ(Dsm(&Source, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &Enumeration), TWRC_FAILURE);
}

// The page as the client would keep it: 1-bit rows with the pixel flavor's
// meaning, compared with scanimage's PBM (where 1 is black, like SANE).
struct TFlavorCase {
  TW_UINT16 Flavor;
  uint8_t Invert;
};

TEST_F(TDsmTest, AMemoryTransferGivesScanimagesPage) {
  std::optional<TPnm> Reference = Scanimage("-d test:0 --mode Gray --depth 1 --resolution 300");
  if (!Reference) GTEST_SKIP() << "scanimage is not installed";
  for (TFlavorCase Case : {TFlavorCase{TWPF_VANILLA, 0x00}, TFlavorCase{TWPF_CHOCOLATE, 0xFF}}) {
    TW_IDENTITY& Source = Open(0);
    ASSERT_EQ(Set(Source, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
    ASSERT_EQ(Set(Source, ICAP_BITDEPTH, TWTY_UINT16, 1), TWRC_SUCCESS);
    ASSERT_EQ(Set(Source, ICAP_UNITS, TWTY_UINT16, TWUN_INCHES), TWRC_SUCCESS);
    ASSERT_EQ(Set(Source, ICAP_XRESOLUTION, TWTY_FIX32, 300), TWRC_SUCCESS);
    ASSERT_EQ(Set(Source, ICAP_YRESOLUTION, TWTY_FIX32, 300), TWRC_SUCCESS);
    ASSERT_EQ(Set(Source, ICAP_PIXELFLAVOR, TWTY_UINT16, Case.Flavor), TWRC_SUCCESS);
    ASSERT_EQ(Enable(Source), MSG_XFERREADY);
    TW_IMAGEINFO Info{};
    TW_UINT16 Last = 0;
    TBytes Page = MemoryPage(Source, Info, Last);
    EXPECT_EQ(Last, TWRC_XFERDONE);
    ASSERT_EQ(+Info.ImageWidth, Reference->Width);
    ASSERT_EQ(+Info.ImageLength, Reference->Height);
    EXPECT_EQ(+Info.BitsPerPixel, 1);
    EXPECT_EQ(+Info.PixelType, TWPT_BW);
    EXPECT_EQ(+Info.XResolution.Whole, 300);
    // Rows are padded to whole 32-bit words: a width of 33 gives 64 / 32 * 4 = 8 bytes, a width of
    // 32 gives 4.
    size_t Stride = (size_t(Info.ImageWidth) + 31) / 32 * 4;
    ASSERT_EQ(Page.size(), Stride * size_t(Info.ImageLength));
    // Keeps the pixels in a row's last byte and drops its padding bits. A width of 13 leaves 5
    // pixels, the shift is 3 and the mask 0xF8. The outer % 8 serves widths divisible by 8, where
    // a shift of 8 would clear a full byte of pixels.
    uint8_t LastBits = uint8_t(0xFF << ((8 - Info.ImageWidth % 8) % 8));
    for (int Y = 0; Y < Info.ImageLength; ++Y) {
      TBytes Ours(Page.begin() + long(Y * Stride),
                  Page.begin() + long(Y * Stride + Reference->RowBytes));
      TBytes Theirs(Reference->Pixels.begin() + long(Y * Reference->RowBytes),
                    Reference->Pixels.begin() + long((Y + 1) * Reference->RowBytes));
      for (uint8_t& Byte : Theirs) Byte ^= Case.Invert;
      // Masking comes after the inversion, which would otherwise turn zero padding into ones. The
      // source's own padding bits are therefore required to be zero.
      Theirs.back() &= LastBits;
      ASSERT_EQ(Ours, Theirs) << "row " << Y << " flavor " << Case.Flavor;
    }
    EXPECT_EQ(EndTransfer(Source), 0);
    TW_USERINTERFACE Ui{};
    EXPECT_EQ(Dsm(&Source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &Ui), TWRC_SUCCESS);
    EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &Source), TWRC_SUCCESS);
    // The source is closed already; without this TearDown would close it again.
    FOpen.clear();
  }
}

TEST_F(TDsmTest, ANativeTransferIsABottomUpDib) {
  std::optional<TPnm> Reference = Scanimage("-d test:0 --mode Gray --depth 8 --resolution 100");
  if (!Reference) GTEST_SKIP() << "scanimage is not installed";
  TW_IDENTITY& Source = Open(0);
  ASSERT_EQ(Set(Source, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_SUCCESS);
  ASSERT_EQ(Set(Source, ICAP_XRESOLUTION, TWTY_FIX32, 100), TWRC_SUCCESS);
  ASSERT_EQ(Enable(Source), MSG_XFERREADY);
  TW_HANDLE Handle = nullptr;
  ASSERT_EQ(Dsm(&Source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &Handle), TWRC_XFERDONE);
  ASSERT_NE(Handle, nullptr);
  // The application owns the returned block, and the smart pointer frees it even when an ASSERT
  // leaves the test early.
  std::unique_ptr<uint8_t, decltype(&std::free)> Dib(static_cast<uint8_t*>(Handle), &std::free);
  auto Field = [&](size_t Offset) {
    int32_t Value;
    std::memcpy(&Value, Dib.get() + Offset, 4);
    return Value;
  };
  // The offsets are those of a BITMAPINFOHEADER: 0 its size, 4 the width, 8 the height, where a
  // positive value means bottom-up rows, 14 the bit count, 24 the horizontal resolution and 32 the
  // number of palette entries.
  EXPECT_EQ(Field(0), 40);
  ASSERT_EQ(Field(4), Reference->Width);
  ASSERT_EQ(Field(8), Reference->Height);
  // The bit count is only 16 bits wide, so the mask drops the half of the next field that was read
  // along with it.
  EXPECT_EQ(Field(14) & 0xFFFF, 8);
  EXPECT_EQ(Field(24), 3937); // 100 dpi in pixels per metre
  ASSERT_EQ(Field(32), 256);
  // The last of 256 four-byte palette entries, at 40 + 1020 = 1060, must be white; its fourth byte
  // is no colour and is masked out.
  EXPECT_EQ(Field(40 + 4 * 255) & 0xFFFFFF, 0xFFFFFF);
  size_t Stride = (size_t(Reference->Width) + 3) / 4 * 4;
  // Pixels follow the header and the palette, at byte 1064. Row Y of the reference is found at
  // Height - 1 - Y, so the first row in memory is the bottom of the page.
  const uint8_t* Bits = Dib.get() + 40 + 4 * 256;
  for (int Y = 0; Y < Reference->Height; ++Y)
    ASSERT_EQ(0, std::memcmp(Bits + size_t(Reference->Height - 1 - Y) * Stride,
                             Reference->Pixels.data() + size_t(Y) * Reference->RowBytes,
                             Reference->RowBytes))
        << "row " << Y;
  EXPECT_EQ(EndTransfer(Source), 0);
}

// The test backend stops its reader with an asynchronous thread cancel, which
// can deadlock inside malloc while the reader is still producing; a page that
// fits its pipe is produced before the transfer ends, so only our side is tested.
TEST_F(TDsmTest, EndingATransferMidPageStopsTheDevice) {
  TW_IDENTITY& Source = Open(0);
  ASSERT_EQ(Enable(Source), MSG_XFERREADY);
  TBytes Buffer(4096);
  TW_IMAGEMEMXFER Transfer{};
  Transfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, TW_UINT32(Buffer.size()), Buffer.data()};
  // TWRC_SUCCESS and not TWRC_XFERDONE shows that 4096 bytes did not finish the page, so the
  // transfer really ends midway.
  ASSERT_EQ(Dsm(&Source, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &Transfer), TWRC_SUCCESS);
  EXPECT_EQ(EndTransfer(Source), 0);
  TW_USERINTERFACE Ui{};
  ASSERT_EQ(Dsm(&Source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &Ui), TWRC_SUCCESS);
  // Enabling again shows that the device was released and can start another scan.
  EXPECT_EQ(Enable(Source), MSG_XFERREADY);
}

// The backend's reader threads would otherwise be cancelled anywhere, a
// malloc included, whose lock then stays taken: the process hangs in a later
// allocation, at the latest in the leak check at exit.
TEST_F(TDsmTest, TheBackendsReadersAreCancelledOnlyAtCancellationPoints) {
  // Only the growth counts, so the test holds whatever the counter stood at before.
  const int Before = AsynchronousCancelsRefused();
  TW_IDENTITY& Source = Open(0);
  ASSERT_EQ(Enable(Source), MSG_XFERREADY);
  EXPECT_GT(AsynchronousCancelsRefused(), Before);
}

TEST_F(TDsmTest, DisablingDuringATransferLeavesTheSourceOpen) {
  TW_IDENTITY& Source = Open(0);
  ASSERT_EQ(Enable(Source), MSG_XFERREADY);
  TBytes Buffer(4096);
  TW_IMAGEMEMXFER Transfer{};
  Transfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, TW_UINT32(Buffer.size()), Buffer.data()};
  ASSERT_EQ(Dsm(&Source, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &Transfer), TWRC_SUCCESS);
  TW_USERINTERFACE Ui{};
  // No MSG_ENDXFER comes first: disabling must abandon the page by itself, and the close that
  // follows succeeds only if the source is no longer enabled.
  ASSERT_EQ(Dsm(&Source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &Ui), TWRC_SUCCESS);
  EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &Source), TWRC_SUCCESS);
  FOpen.clear();
}

TEST_F(TDsmTest, TheFeederScansTheCountedPages) {
  TW_IDENTITY& Source = Open(1);
  ASSERT_EQ(Set(Source, CAP_FEEDERENABLED, TWTY_BOOL, TW_TRUE), TWRC_SUCCESS);
  ASSERT_EQ(Set(Source, CAP_XFERCOUNT, TWTY_INT16, 2), TWRC_SUCCESS);
  TW_CAPABILITY Loaded = Get(Source, CAP_FEEDERLOADED, MSG_GET);
  EXPECT_EQ(CurrentItem(Loaded), TW_TRUE);
  std::free(Loaded.hContainer);
  ASSERT_EQ(Enable(Source), MSG_XFERREADY);
  // Two pages were asked for, so one is pending after the first and none after the second.
  for (TW_UINT16 Left : {1, 0}) {
    TW_IMAGEINFO Info{};
    TW_UINT16 Last = 0;
    EXPECT_FALSE(MemoryPage(Source, Info, Last).empty());
    EXPECT_EQ(Last, TWRC_XFERDONE);
    EXPECT_EQ(EndTransfer(Source), Left);
  }
}

TEST_F(TDsmTest, TheFeederGoesOnUntilItRunsOutOfPaper) {
  TW_IDENTITY& Source = OpenFeeder();
  ASSERT_EQ(Enable(Source), MSG_XFERREADY);
  // The test backend's feeder holds ten sheets, as scanimage's batch shows.
  EXPECT_EQ(FeederPages(Source), 10);
}

// The client ends each transfer and then resets what is pending: a sheet fed
// on the end of a transfer would be lost with the reset.
TEST_F(TDsmTest, TheNextSheetIsFedOnlyWhenTheApplicationAsksForIt) {
  TW_IDENTITY& Source = OpenFeeder();
  ASSERT_EQ(Enable(Source), MSG_XFERREADY);
  TW_IMAGEINFO Info{};
  TW_UINT16 Last = 0;
  EXPECT_FALSE(MemoryPage(Source, Info, Last).empty());
  EXPECT_NE(EndTransfer(Source), 0);
  EXPECT_EQ(EndTransfer(Source, MSG_RESET), 0);
  TW_USERINTERFACE Ui{};
  ASSERT_EQ(Dsm(&Source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &Ui), TWRC_SUCCESS);
  ASSERT_EQ(Enable(Source), MSG_XFERREADY);
  // One of the ten sheets was transferred before the reset, so nine remain; had ending that
  // transfer fed another sheet, it would be missing here.
  EXPECT_EQ(FeederPages(Source), 9);
}

TEST_F(TDsmTest, MessagesOfOthersAreNotTheSources) {
  TW_IDENTITY& Source = Open(0);
  ASSERT_EQ(Enable(Source), MSG_XFERREADY);
  TVelloraMessage Foreign{FWindow.Handle(), 0x0200, 0, 0};
  TW_EVENT Event{&Foreign, 0xFFFF};
  EXPECT_EQ(Dsm(&Source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &Event), TWRC_NOTDSEVENT);
  // The source must overwrite the preset 0xFFFF with MSG_NULL, so that a client looking only at
  // TWMessage sees no notice.
  EXPECT_EQ(+Event.TWMessage, MSG_NULL);
  TW_EVENT Empty{nullptr, 0xFFFF};
  EXPECT_EQ(Dsm(&Source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &Empty), TWRC_NOTDSEVENT);
}

struct TSequenceCase {
  const char* Name;
  TW_UINT32 DG;
  TW_UINT16 DAT;
  TW_UINT16 MSG;
};

TEST_F(TDsmTest, TripletsOutOfTurnAreSequenceErrors) {
  TW_IDENTITY& Source = Open(0);
  // One zeroed, aligned buffer serves as the argument of all the triplets, so a refusal comes from
  // the state of the source and not from a null pointer.
  alignas(8) uint8_t Data[2048] = {};
  // These triplets need an enabled source, while this one is only open.
  const TSequenceCase Open4[] = {
      {"image info", DG_IMAGE, DAT_IMAGEINFO, MSG_GET},
      {"memory transfer", DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET},
      {"native transfer", DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET},
      {"end of transfer", DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER},
      {"reset", DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET},
      {"disable", DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS},
  };
  for (const TSequenceCase& Case : Open4) {
    EXPECT_EQ(Dsm(&Source, Case.DG, Case.DAT, Case.MSG, Data), TWRC_FAILURE) << Case.Name;
    EXPECT_EQ(Condition(&Source), TWCC_SEQERROR) << Case.Name;
  }
  // From here on the source is enabled, and the opposite holds: enabling it again, setting a
  // capability and closing it are out of turn.
  TW_USERINTERFACE Ui{0, 0, FWindow.Handle()};
  ASSERT_EQ(Dsm(&Source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &Ui), TWRC_SUCCESS);
  EXPECT_EQ(Dsm(&Source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &Ui), TWRC_FAILURE);
  EXPECT_EQ(Condition(&Source), TWCC_SEQERROR);
  EXPECT_EQ(Set(Source, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_FAILURE);
  EXPECT_EQ(Condition(&Source), TWCC_SEQERROR);
  EXPECT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &Source), TWRC_FAILURE);
  // Closing a source is addressed to the manager, so the condition is read from there.
  EXPECT_EQ(Condition(nullptr), TWCC_SEQERROR);
}

TEST_F(TDsmTest, RefusesBuffersAndWindowsItCannotUse) {
  TW_IDENTITY& Source = Open(0);
  TW_USERINTERFACE NoWindow{0, 0, nullptr};
  EXPECT_EQ(Dsm(&Source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &NoWindow), TWRC_FAILURE);
  TVelloraWindow Stranger{0x12345678, nullptr};
  TW_USERINTERFACE Foreign{0, 0, &Stranger};
  EXPECT_EQ(Dsm(&Source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &Foreign), TWRC_FAILURE);
  EXPECT_EQ(Condition(&Source), TWCC_BADVALUE);
  // The two refused attempts must leave the source merely open, or this call would fail.
  ASSERT_EQ(Enable(Source), MSG_XFERREADY);
  TW_SETUPMEMXFER Setup{};
  ASSERT_EQ(Dsm(&Source, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &Setup), TWRC_SUCCESS);
  TBytes Buffer(Setup.MinBufSize);
  // A length of zero, one byte less than the minimum, and a null pointer with a sufficient length.
  const TW_MEMORY Memories[] = {{TWMF_APPOWNS | TWMF_POINTER, 0, Buffer.data()},
                                {TWMF_APPOWNS | TWMF_POINTER, Setup.MinBufSize - 1, Buffer.data()},
                                {TWMF_APPOWNS | TWMF_POINTER, Setup.MinBufSize, nullptr}};
  for (const TW_MEMORY& Memory : Memories) {
    TW_IMAGEMEMXFER Transfer{};
    Transfer.Memory = Memory;
    EXPECT_EQ(Dsm(&Source, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &Transfer), TWRC_FAILURE);
    EXPECT_EQ(Condition(&Source), TWCC_BADVALUE);
  }
  TW_IMAGEMEMXFER Transfer{};
  Transfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, Setup.MinBufSize, Buffer.data()};
  // A buffer of exactly the minimum size is accepted and comes back full, which also shows that
  // the refused calls did not end the transfer.
  EXPECT_EQ(Dsm(&Source, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &Transfer), TWRC_SUCCESS);
  EXPECT_EQ(+Transfer.BytesWritten, +Setup.MinBufSize);
}

// Runs without the fixture because the manager must not be open yet: both attempts to open it
// fail, and the source list then stays closed as well.
TEST(DsmWithoutParent, RefusesAWindowThatIsNotOurs) {
  InstallSaneTestBackend();
  TW_IDENTITY App{};
  TVelloraWindow Stranger{0, nullptr};
  TVelloraWindow* Parent = &Stranger;
  EXPECT_EQ(DSM_Entry(&App, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &Parent), TWRC_FAILURE);
  EXPECT_EQ(DSM_Entry(&App, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr), TWRC_FAILURE);
  TW_IDENTITY Source{};
  EXPECT_EQ(DSM_Entry(&App, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &Source),
            TWRC_FAILURE);
}

TEST_F(TDsmTest, TheDefaultSourceIsTheOneKeptInTheUsersSettings) {
  std::string Folder = ConfigHome() + "/vellora";
  std::string File = Folder + "/twaindsm.conf";
  const std::pair<const char*, size_t> Cases[] = {
      {"default=test:1\n", 1}, {"default=test:9\n", 0}, {"garbage", 0}};
  for (auto [Content, Index] : Cases) {
    std::filesystem::create_directories(Folder);
    // The temporary stream replaces the old content and is closed at the end of the statement, so
    // the text is on disk before the manager reads it.
    std::ofstream(File) << Content;
    TW_IDENTITY Default{};
    ASSERT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &Default), TWRC_SUCCESS);
    // A default naming a device that does not exist, or a file that makes no sense, falls back to
    // the first source.
    EXPECT_EQ(+Default.Id, +List()[Index].Id) << Content;
    // Without a window to show the dialog in, the user's choice is the default.
    TW_IDENTITY Chosen{};
    ASSERT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &Chosen), TWRC_SUCCESS);
    EXPECT_EQ(+Chosen.Id, +Default.Id) << Content;
  }
  // The file would otherwise decide the default source for tests that run later with the same
  // settings folder.
  std::filesystem::remove(File);
}

// Only a plain file of the user's, in a folder no one else may write to,
// names the default: a FIFO planted there would hang the selection, a link
// would name someone else's choice.
TEST_F(TDsmTest, TheDefaultSourceIsReadOnlyFromAPlainFileOfTheUsersAlone) {
  const std::string Folder = ConfigHome() + "/vellora";
  const std::string File = Folder + "/twaindsm.conf";
  const std::string Elsewhere = ConfigHome() + "/elsewhere.conf";
  // The planted content is valid and names the second device, so following the link or accepting
  // the open folder would show up as the wrong Id.
  std::ofstream(Elsewhere) << "default=test:1\n";
  const struct {
    const char* Name;
    std::function<void()> Plant;
  } Cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(File.c_str(), 0600), 0); }},
      {"a link", [&] { std::filesystem::create_symlink(Elsewhere, File); }},
      {"a folder others may write to",
       [&] {
         std::filesystem::copy_file(Elsewhere, File);
         // The permissions are set explicitly, as the umask would normally keep others from
         // writing to a new folder.
         std::filesystem::permissions(Folder, std::filesystem::perms::all);
       }},
  };
  for (const auto& Case : Cases) {
    // Each case starts from a fresh folder, which also undoes the permissions of the one before.
    // Removing a link leaves its target in place, so Elsewhere survives for the next case.
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    Case.Plant();
    TW_IDENTITY Default{};
    ASSERT_EQ(Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &Default), TWRC_SUCCESS);
    EXPECT_EQ(+Default.Id, +List()[0].Id) << Case.Name;
  }
  std::filesystem::remove_all(Folder);
}

} // namespace
} // namespace vellora::dsm
