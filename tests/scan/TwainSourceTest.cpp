/*
 * Drives one scanner source through capability calls and whole scans, and checks the result codes
 * and bitmaps that come out. The fixture loads the library, the source manager and the source in
 * that order, then hooks handlers that collect pages, error codes and cancels. A scan is a round
 * trip: enabling posts a wake-up to the hidden window, and pumping the event loop lets the source
 * answer it with a batch of transfers. Tests script the pages before Scan and read the collected
 * results after it; loops clear the collectors they count, because the fixture lives for the whole
 * test.
 */
#include "scan/TwainSource.h"

#include "scan/TwainBitmap.h"
#include "scan/TwainManager.h"
#include "tests/scan/ScriptedDsm.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace vellora {
namespace {

using test::BilevelPage;
using test::TContainerBytes;
using test::TScriptedDsm;
using test::TScriptedPage;
using test::Uint16Enumeration;
using test::Uint16OneValue;

// Puts the item type in front of the item, low byte first, which is the form in which the script
// keeps a capability that was set.
std::vector<uint8_t> OneValueBytes(TW_UINT16 ItemType, std::vector<uint8_t> Item) {
  Item.insert(Item.begin(), {uint8_t(ItemType), uint8_t(ItemType >> 8)});
  return Item;
}

// A 24-bit page of one row whose pixels arrive red, green, blue.
TScriptedPage RgbRow(std::vector<uint8_t> Pixels) {
  TScriptedPage Page;
  Page.Info.ImageWidth = int32_t(Pixels.size() / 3);
  Page.Info.ImageLength = 1;
  Page.Info.BitsPerPixel = 24;
  Page.Info.PixelType = TWPT_RGB;
  // Pads the row to a multiple of 4 bytes: two pixels are 6 bytes and are sent as 8. The width
  // above is taken first, or the padding would count as pixels.
  Pixels.resize((Pixels.size() + 3) / 4 * 4);
  Page.Strips.push_back({Pixels, TW_UINT32(Pixels.size()), TWRC_XFERDONE});
  return Page;
}

class TwainSourceTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Manager.LoadTwainLibrary());
    Manager.SetSourceManagerLoaded(true);
    Source = Manager.GetSource(0);
    ASSERT_NE(Source, nullptr);
    Source->SetLoaded(true);
    ASSERT_TRUE(Source->Loaded());
    Source->ShowUI = false;
    Manager.OnTwainAcquire = [this](TTwainManager&, int, TTwainBitmap& Image, bool& Cancel) {
      // Stores a copy, so the page can be examined after the handler has returned.
      Pages.push_back(Image);
      // Written for each page handed over; since a cancel ends the batch, the first page is the
      // only one that sees it set.
      Cancel = CancelFirstPage;
    };
    Manager.OnAcquireError = [this](TTwainManager&, int, int Code, int) { Errors.push_back(Code); };
    Manager.OnAcquireCancel = [this](TTwainManager&, int) { ++Cancels; };
  }

  // Enables the source; its wake-up comes back through the hidden window and
  // runs the whole batch.
  void Scan(TTwainTransferMode Mode = ttmMemory) {
    Source->TransferMode = Mode;
    Source->SetEnabled(true);
    // The batch runs here and not inside SetEnabled, which only causes the wake-up to be posted.
    // Handlers and script therefore have to be ready before this call.
    QCoreApplication::processEvents();
  }

  TScriptedDsm Dsm;
  TTwainManager Manager;
  TTwainSource* Source = nullptr;
  std::vector<TTwainBitmap> Pages;
  std::vector<int> Errors;
  int Cancels = 0;
  bool CancelFirstPage = false;
};

TEST_F(TwainSourceTest, ConditionCodesMapToCapabilityResults) {
  const struct {
    TW_UINT16 Condition;
    TCapabilityRet Result;
  } Cases[] = {{TWCC_CAPUNSUPPORTED, capUnsupported},  {TWCC_CAPBADOPERATION, capBadOperation},
               {TWCC_CAPSEQERROR, capDependencyError}, {TWCC_LOWMEMORY, capLowMemory},
               {TWCC_SEQERROR, capInvalidState},       {TWCC_BUMMER, capBadOperation}};
  // Shows that the call succeeds while nothing is refused, so the results below come from the
  // condition codes alone.
  EXPECT_EQ(Source->SetPixelType(TWPT_BW), capOk);
  for (const auto& Case : Cases) {
    Dsm.RefusedCapabilities[ICAP_PIXELTYPE] = Case.Condition;
    EXPECT_EQ(Source->SetPixelType(TWPT_BW), Case.Result) << Case.Condition;
  }
}

TEST_F(TwainSourceTest, AClosedSourceIsAskedNothing) {
  Source->SetLoaded(false);
  // Closing the source is itself logged, so the log is emptied after it; what is left must come
  // from the calls on the closed source.
  Dsm.Calls.clear();
  EXPECT_EQ(Source->SetBitDepth(1), capInvalidState);
  EXPECT_EQ(Source->GetUnits(rcGet).Result, capInvalidState);
  EXPECT_EQ(Source->ConditionCode(), 0);
  EXPECT_TRUE(Dsm.Calls.empty());
}

// Compares the exact bytes sent. A resolution is a fixed-point number with its whole part first:
// 200 gives 200, 0, 0, 0, and 0.5 gives a whole part of 0 and a fraction of 0x8000, stored as 0,
// 0x80.
TEST_F(TwainSourceTest, TypedOperationsSendOneValues) {
  const struct {
    const char* Name;
    std::function<TCapabilityRet()> Set;
    TW_UINT16 Capability;
    std::vector<uint8_t> Sent;
  } Cases[] = {
      {"pixel type", [&] { return Source->SetPixelType(TWPT_BW); }, ICAP_PIXELTYPE,
       OneValueBytes(TWTY_UINT16, {0, 0})},
      {"bit depth", [&] { return Source->SetBitDepth(1); }, ICAP_BITDEPTH,
       OneValueBytes(TWTY_UINT16, {1, 0})},
      {"units", [&] { return Source->SetUnits(TWUN_CENTIMETERS); }, ICAP_UNITS,
       OneValueBytes(TWTY_UINT16, {1, 0})},
      {"x 200", [&] { return Source->SetXResolution(200); }, ICAP_XRESOLUTION,
       OneValueBytes(TWTY_FIX32, {200, 0, 0, 0})},
      {"y 0.5", [&] { return Source->SetYResolution(0.5); }, ICAP_YRESOLUTION,
       OneValueBytes(TWTY_FIX32, {0, 0, 0, 0x80})},
      {"feeder", [&] { return Source->SetFeederEnabled(true); }, CAP_FEEDERENABLED,
       OneValueBytes(TWTY_BOOL, {1, 0})},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Case.Set(), capOk) << Case.Name;
    EXPECT_EQ(Dsm.SetValues[Case.Capability], Case.Sent) << Case.Name;
  }
}

// The value is Whole + Frac / 65536 with an unsigned fraction, so negative numbers round their
// whole part down: -0.5 is -1 + 32768 / 65536. For 300.25 the fraction is 0.25 * 65536 = 16384.
// 1e9 does not fit and is held at the largest value, 32767 and 65535.
TEST(Fix32, ConvertsBothWays) {
  const struct {
    double Value;
    TW_INT16 Whole;
    TW_UINT16 Frac;
  } Cases[] = {
      {200, 200, 0}, {0.5, 0, 32768}, {300.25, 300, 16384}, {-0.5, -1, 32768}, {1e9, 32767, 65535}};
  for (const auto& Case : Cases) {
    TW_FIX32 Fixed = ToFix32(Case.Value);
    EXPECT_EQ(Fixed.Whole, Case.Whole) << Case.Value;
    EXPECT_EQ(Fixed.Frac, Case.Frac) << Case.Value;
  }
  EXPECT_DOUBLE_EQ(FromFix32({-1, 32768}), -0.5);
}

TEST_F(TwainSourceTest, UnitsComeFromAnEnumerationOfUint16) {
  TContainerBytes Lying = Uint16Enumeration({0, 1}, 0, 0);
  // The count follows the 2-byte item type, low byte first, so this turns 2 items into 255 while
  // the container still holds two.
  Lying.Bytes[2] = 0xFF; // NumItems far past the container
  // Mode chooses which index of the enumeration is used: with current 1 and default 0, rcGet gives
  // 1 and rcGetDefault gives 0. A unit that is not known, such as 9, and an index past the list
  // both succeed with 6, whereas a container that cannot be read fails with 0.
  const struct {
    const char* Name;
    TContainerBytes Answer;
    TRetrieveCap Mode;
    TCapabilityRet Result;
    int Value;
  } Cases[] = {
      {"current", Uint16Enumeration({0, 1, 5, 9}, 1, 0), rcGet, capOk, 1},
      {"default", Uint16Enumeration({0, 1, 5, 9}, 1, 0), rcGetDefault, capOk, 0},
      {"unknown unit", Uint16Enumeration({0, 1, 5, 9}, 3, 0), rcGet, capOk, 6},
      {"index past the list", Uint16Enumeration({0, 1}, 7, 0), rcGet, capOk, 6},
      {"one value", Uint16OneValue(0), rcGet, capInvalidContainer, 0},
      {"other item type", Uint16Enumeration({0}, 0, 0, TWTY_INT16), rcGet, capUnsupported, 0},
      {"items past the container", Lying, rcGet, capBadOperation, 0},
  };
  for (const auto& Case : Cases) {
    Dsm.Capabilities[ICAP_UNITS] = Case.Answer;
    TMappedValue Units = Source->GetUnits(Case.Mode);
    EXPECT_EQ(Units.Result, Case.Result) << Case.Name;
    EXPECT_EQ(Units.Value, Case.Value) << Case.Name;
  }
  Dsm.Capabilities[ICAP_UNITS] = Uint16Enumeration({0, 1, 5, 9}, 0, 0);
  // One bit for each mapped unit: 0, 1 and 5 set their own bits, and the unknown 9 is mapped to 6
  // and sets bit 6.
  EXPECT_EQ(Source->GetUnits(rcGet).Supported, 0b1100011);
}

TEST_F(TwainSourceTest, AFailedEnableLeavesItDisabledAndIsTriedAgain) {
  Dsm.EnableResult = TWRC_FAILURE;
  Source->SetEnabled(true);
  EXPECT_FALSE(Source->Enabled());
  Source->SetEnabled(true);
  // Two enable calls show that the failure was not remembered as enabled; otherwise the second
  // SetEnabled would have had nothing to do.
  EXPECT_EQ(std::count(Dsm.Calls.begin(), Dsm.Calls.end(),
                       test::TTriplet{DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS}),
            2);
  EXPECT_TRUE(Source->Loaded());
}

TEST_F(TwainSourceTest, RowsArriveTopDownInTheBitmapsBottomUpStore) {
  // Five rows in strips of 2, 2 and 1, with each byte holding its row number, so a misplaced row
  // shows up by value.
  Dsm.Pages = {BilevelPage(16, 5, 2)};
  int LastRow = 0, Total = 0;
  Manager.OnAcquireProgress = [&](TTwainSource&, int, const TTwainBitmap&, int Current, int All) {
    LastRow = Current;
    Total = All;
  };
  Scan();
  ASSERT_EQ(Pages.size(), 1u);
  for (int32_t Row = 0; Row < 5; ++Row) EXPECT_EQ(Pages[0].TopDownRow(Row)[0], Row);
  EXPECT_EQ(Pages[0].Bits()[0], 4) << "the top row is the last in memory";
  EXPECT_EQ(LastRow, 5);
  EXPECT_EQ(Total, 4);
  EXPECT_FALSE(Source->Enabled());
}

TEST_F(TwainSourceTest, APageThatEndsEarlyIsDeliveredWithTheRestBlank) {
  TScriptedPage Page = BilevelPage(32, 4, 1);
  Page.Strips.resize(2);
  // The second of four rows ends the page after 2 of its 4 bytes. What arrived must be kept, and
  // the rest of that row and the two rows below must read as zero.
  Page.Strips[1] = {{1, 1}, 2, TWRC_XFERDONE};
  Dsm.Pages = {Page};
  Scan();
  ASSERT_EQ(Pages.size(), 1u);
  const std::vector<uint8_t> Top{0, 0, 0, 0}, Cut{1, 1, 0, 0}, Blank{0, 0, 0, 0};
  for (int32_t Row = 0; Row < 4; ++Row) {
    const uint8_t* Bytes = Pages[0].TopDownRow(Row);
    EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 4), Row == 0   ? Top
                                                      : Row == 1 ? Cut
                                                                 : Blank)
        << Row;
  }
}

// With chocolate, a 0 bit is black and the table starts at 0; with vanilla, a 0 bit is white and
// it starts at 255. A source that does not report a flavor is treated as chocolate.
TEST_F(TwainSourceTest, BlackAndWhiteTablesFollowThePixelFlavor) {
  const struct {
    const char* Name;
    bool HasFlavor;
    TW_UINT16 Flavor;
    uint8_t FirstEntry;
  } Cases[] = {{"chocolate", true, TWPF_CHOCOLATE, 0},
               {"vanilla", true, TWPF_VANILLA, 255},
               {"no flavor", false, 0, 0}};
  for (const auto& Case : Cases) {
    Pages.clear();
    // The script outlives the case, so the vanilla answer would otherwise still be there for the
    // case without a flavor.
    Dsm.Capabilities.erase(ICAP_PIXELFLAVOR);
    if (Case.HasFlavor) Dsm.Capabilities[ICAP_PIXELFLAVOR] = Uint16Enumeration({Case.Flavor}, 0, 0);
    Dsm.Pages = {BilevelPage(8, 1, 1)};
    Scan();
    ASSERT_EQ(Pages.size(), 1u) << Case.Name;
    ASSERT_EQ(Pages[0].Palette.size(), 2u);
    EXPECT_EQ(Pages[0].Palette[0].Red, Case.FirstEntry) << Case.Name;
    EXPECT_EQ(Pages[0].Palette[1].Red, 255 - Case.FirstEntry) << Case.Name;
  }
}

TEST_F(TwainSourceTest, RgbArrivesRedFirstAndIsStoredBlueFirst) {
  Dsm.Pages = {RgbRow({1, 2, 3, 4, 5, 6})};
  Scan();
  ASSERT_EQ(Pages.size(), 1u);
  // Compares the two pixels only, as the row goes on with padding bytes after the first 6.
  EXPECT_EQ(std::vector<uint8_t>(Pages[0].Bits().begin(), Pages[0].Bits().begin() + 6),
            (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
  EXPECT_TRUE(Pages[0].Palette.empty());
}

// Inches are divided by 0.0254 and rounded: 200 / 0.0254 is about 7874.02 and gives 7874.
// Centimetres are multiplied by 100. Pixels have no physical size, and units sent as one value
// cannot be read, so both leave the resolution at 0.
TEST_F(TwainSourceTest, ResolutionIsStoredInPixelsPerMetre) {
  const struct {
    const char* Name;
    TContainerBytes Units;
    double Resolution;
    int32_t PerMetre;
  } Cases[] = {{"200 dpi", Uint16Enumeration({TWUN_INCHES}, 0, 0), 200, 7874},
               {"300 dpi", Uint16Enumeration({TWUN_INCHES}, 0, 0), 300, 11811},
               {"80 per cm", Uint16Enumeration({TWUN_CENTIMETERS}, 0, 0), 80, 8000},
               {"pixels", Uint16Enumeration({TWUN_PIXELS}, 0, 0), 300, 0},
               {"units as one value", Uint16OneValue(TWUN_INCHES), 300, 0}};
  for (const auto& Case : Cases) {
    Pages.clear();
    Dsm.Capabilities[ICAP_UNITS] = Case.Units;
    Dsm.Pages = {BilevelPage(8, 1, 1)};
    Dsm.Pages[0].Info.XResolution = Dsm.Pages[0].Info.YResolution = ToFix32(Case.Resolution);
    Scan();
    ASSERT_EQ(Pages.size(), 1u) << Case.Name;
    EXPECT_EQ(Pages[0].XPelsPerMeter, Case.PerMetre) << Case.Name;
    EXPECT_EQ(Pages[0].YPelsPerMeter, Case.PerMetre) << Case.Name;
  }
}

TEST_F(TwainSourceTest, CancelOnTheFirstOfThreePagesResetsTheRest) {
  Dsm.Pages = {BilevelPage(8, 2, 2), BilevelPage(8, 2, 2), BilevelPage(8, 2, 2)};
  CancelFirstPage = true;
  Scan();
  EXPECT_EQ(Pages.size(), 1u);
  EXPECT_TRUE(Dsm.Saw({DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET}));
  EXPECT_FALSE(Source->Enabled());
}

// The pending count falls 2, 1, 0 after the three pages, and the batch stops at 0 by itself,
// without a reset.
TEST_F(TwainSourceTest, ABatchRunsUntilNothingIsPending) {
  Dsm.Pages = {BilevelPage(8, 2, 2), BilevelPage(8, 3, 1), BilevelPage(8, 1, 1)};
  Scan();
  EXPECT_EQ(Pages.size(), 3u);
  EXPECT_FALSE(Dsm.Saw({DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET}));
  EXPECT_FALSE(Source->Enabled());
}

TEST_F(TwainSourceTest, CancelEndsTheBatchEvenWhenTheResetIsRefused) {
  Dsm.Pages = {BilevelPage(8, 2, 2), BilevelPage(8, 2, 2)};
  // A refused reset leaves the script on the first page with both still available, so the batch
  // must stop because of the cancel and not because the source has run out.
  Dsm.ResetResult = TWRC_FAILURE;
  CancelFirstPage = true;
  Scan();
  EXPECT_EQ(Pages.size(), 1u);
  EXPECT_FALSE(Source->Enabled());
}

TEST_F(TwainSourceTest, AnyPreferredBufferSizeTransfersThePage) {
  for (TW_UINT32 Preferred : {0u, 0xFFFFFFFFu, 64u * 1024u}) {
    Pages.clear();
    Dsm.MemorySetup.Preferred = Preferred;
    Dsm.Pages = {BilevelPage(64, 40, 16)};
    Scan();
    ASSERT_EQ(Pages.size(), 1u) << Preferred;
    // The last byte of the last row. The script cuts each strip to the buffer it is given, so a
    // buffer too small for 16 rows of 8 bytes would lose data before this point.
    EXPECT_EQ(Pages[0].TopDownRow(39)[7], 39) << Preferred;
  }
}

// Rows are 4 bytes, so a strip of 16 rows is 64 bytes and fills the preferred buffer exactly. A
// claim of 65 is one byte too many, and 4 * 64 is the size of the whole page, claimed by its
// second strip.
TEST_F(TwainSourceTest, BytesWrittenBeyondTheBufferOrTheRowsIsDropped) {
  const struct {
    size_t Strip;
    TW_UINT32 Claimed;
  } Cases[] = {{0, 0xFFFFFFFFu}, {0, 65}, {1, 4 * 64}, {3, 0xFFFFFFFFu}};
  Dsm.MemorySetup.Preferred = 64;
  for (const auto& Case : Cases) {
    Pages.clear();
    Dsm.Pages = {BilevelPage(32, 64, 16)};
    Dsm.Pages[0].Strips[Case.Strip].BytesWritten = Case.Claimed;
    Scan();
    ASSERT_EQ(Pages.size(), 1u) << Case.Strip << " " << Case.Claimed;
    // These rows lie at the page's ends and on both sides of the first strip boundary, so an
    // excessive claim that moved the following strips would show.
    for (int32_t Row : {0, 15, 16, 63}) EXPECT_EQ(Pages[0].TopDownRow(Row)[0], Row) << Row;
  }
}

// Whether the size is too large, zero or negative, the page must end in exactly one error and no
// bitmap, and the source must be disabled afterwards.
TEST_F(TwainSourceTest, ImageInfoNoBitmapCanHoldFailsThePage) {
  const struct {
    const char* Name;
    int32_t Width, Length;
    TW_INT16 BitsPerPixel;
  } Cases[] = {{"100000 x 100000", 100000, 100000, 1},
               {"0 bits", 8, 8, 0},
               {"64 bits", 8, 8, 64},
               {"-1 lines", 8, -1, 1},
               {"negative width", -8, 8, 1}};
  for (const auto& Case : Cases) {
    Pages.clear();
    Errors.clear();
    Dsm.Pages = {BilevelPage(8, 1, 1)};
    Dsm.Pages[0].Info.ImageWidth = Case.Width;
    Dsm.Pages[0].Info.ImageLength = Case.Length;
    Dsm.Pages[0].Info.BitsPerPixel = Case.BitsPerPixel;
    Scan();
    EXPECT_TRUE(Pages.empty()) << Case.Name;
    EXPECT_EQ(Errors, std::vector<int>{TWRC_FAILURE}) << Case.Name;
    EXPECT_FALSE(Source->Enabled()) << Case.Name;
  }
}

// Swapping red and blue works on groups of three bytes, but a row here has 8: two groups and two
// bytes over. All bytes are 7, so the value is the same whether or not a swap took place.
TEST_F(TwainSourceTest, RgbClaimedForAnEightBitPageStaysInsideTheRow) {
  TScriptedPage Page = BilevelPage(8, 2, 2);
  Page.Info.BitsPerPixel = 8;
  Page.Info.PixelType = TWPT_RGB;
  Page.Strips[0].Bytes.assign(16, 7);
  Page.Strips[0].BytesWritten = 16;
  Dsm.Pages = {Page};
  Scan();
  ASSERT_EQ(Pages.size(), 1u);
  EXPECT_EQ(Pages[0].TopDownRow(0)[0], 7);
}

TEST_F(TwainSourceTest, ASourceThatNeverDeliversEndsTheBatch) {
  Dsm.Pages = std::vector<TScriptedPage>(10, BilevelPage(8, 8, 8));
  for (TScriptedPage& Page : Dsm.Pages) Page.EndlessEmptyStrips = true;
  Scan();
  EXPECT_TRUE(Pages.empty());
  // Ten pages are on offer but only three fail: the batch gives up after the third and resets the
  // others instead of trying them all.
  EXPECT_EQ(Errors.size(), 3u);
  EXPECT_TRUE(Dsm.Saw({DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET}));
  EXPECT_FALSE(Source->Enabled());
}

// A packed 1-bit bitmap of 52 bytes: a 40-byte header, two palette entries of 4 bytes and one
// padded row. Planes and bit depth, at offsets 12 and 14, are both 1, and the first pixel byte is
// at 40 + 8 = 48. Only the height in the header varies, never the size of the block.
std::vector<uint8_t> NativeDib(int32_t ClaimedHeight) {
  std::vector<uint8_t> Dib(40 + 8 + 4, 0);
  const uint32_t Header[] = {40, 8, uint32_t(ClaimedHeight)};
  std::memcpy(Dib.data(), Header, sizeof Header);
  Dib[12] = Dib[14] = 1;
  Dib[48] = 0x81;
  return Dib;
}

// At 4 bytes a row, 4000 rows would need 16000 bytes, but the block has room for one row. Such a
// page must be reported as an error and not read past its end.
TEST_F(TwainSourceTest, NativeTransfersAreReadOnlyAsFarAsTheirBlock) {
  const struct {
    const char* Name;
    int32_t ClaimedHeight;
    bool Delivered;
  } Cases[] = {{"honest", 1, true}, {"taller than its block", 4000, false}};
  for (const auto& Case : Cases) {
    Pages.clear();
    Errors.clear();
    Dsm.Pages = {TScriptedPage{}};
    Dsm.Pages[0].Dib = NativeDib(Case.ClaimedHeight);
    Scan(ttmNative);
    ASSERT_EQ(Pages.size(), Case.Delivered ? 1u : 0u) << Case.Name;
    EXPECT_EQ(Errors.empty(), Case.Delivered) << Case.Name;
    if (Case.Delivered) {
      EXPECT_EQ(Pages[0].TopDownRow(0)[0], 0x81);
    }
    EXPECT_FALSE(Source->Enabled());
  }
}

TEST_F(TwainSourceTest, FileTransfersReportANameOfAtMost255Characters) {
  const struct {
    TW_UINT16 Format;
    TTwainFormat Reported;
  } Cases[] = {{TWFF_BMP, tfBMP}, {TWFF_EXIF, tfEXIF}, {12, tfUnknown}};
  for (const auto& Case : Cases) {
    // Fills the whole field and leaves no terminating zero, so the reader has to stop by the
    // field's size and not by searching for an end.
    std::memset(Dsm.FileSetup.FileName, 'a', sizeof Dsm.FileSetup.FileName);
    Dsm.FileSetup.Format = Case.Format;
    Dsm.Pages = {TScriptedPage{}};
    std::string Name;
    TTwainFormat Format = tfUnknown;
    bool SetupAnnounced = false;
    Manager.OnSourceSetupFileXfer = [&](TTwainManager&, int) { SetupAnnounced = true; };
    Manager.OnSourceFileTransfer = [&](TTwainSource&, int, const std::string& File,
                                       TTwainFormat Type, bool&) {
      Name = File;
      Format = Type;
    };
    Scan(ttmFile);
    EXPECT_TRUE(SetupAnnounced);
    // Also proves that the handler ran: the last format is expected as tfUnknown, which is what
    // Format holds from the start.
    EXPECT_EQ(Name, std::string(255, 'a'));
    EXPECT_EQ(Format, Case.Reported);
  }
}

TEST_F(TwainSourceTest, ACloseRequestCancelsAndDisables) {
  // The wake-up now asks for closing instead of announcing a page, so the batch never starts and
  // the cancel handler runs once.
  Dsm.EventMessage = MSG_CLOSEDSREQ;
  Scan();
  EXPECT_EQ(Cancels, 1);
  EXPECT_FALSE(Source->Enabled());
}

TEST_F(TwainSourceTest, MessagesOfOthersAreNotTheSources) {
  // Carries a number other than VelloraSourceMessage, the only one the script accepts as an event
  // of its source.
  TVelloraMessage Other{Manager.WindowHandle(), 0x0113, 0, 0};
  EXPECT_FALSE(Source->ProcessMessage(Other));
}

} // namespace
} // namespace vellora
