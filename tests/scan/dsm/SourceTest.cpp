// The data source with SANE's test backend for its options and a scripted
// device for its pages: what the application sees of a device that stops.

#include "scan/dsm/SaneSource.h"
#include "tests/scan/dsm/SaneTestBackend.h"
#include "tests/scan/dsm/ScriptedReader.h"

#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace vellora::dsm {
namespace {

using namespace std::chrono_literals;

class SaneSourceTest : public testing::Test {
protected:
  static void SetUpTestSuite() { InstallSaneTestBackend(); }

  void SetUp() override {
    ASSERT_TRUE(Sane.Ok());
    Reader->Parameters = test::Grey(10, 6);
    Reader->Data = test::Counting(20);
    Source = TSaneSource::Open("test:0", {.Stall = 50ms, .StopGrace = 500ms}, Reader);
    ASSERT_NE(Source, nullptr);
  }

  TW_UINT16 Call(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, void* Data) {
    return Source->Entry(DG, DAT, MSG, Data);
  }

  TW_UINT16 Condition() {
    TW_STATUS Status{};
    Call(DG_CONTROL, DAT_STATUS, MSG_GET, &Status);
    return Status.ConditionCode;
  }

  TW_UINT16 Enable() {
    TW_USERINTERFACE Ui{0, 0, Window.Handle()};
    return Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &Ui);
  }

  // What the source makes of the next message posted to the window.
  TW_UINT16 Notice() {
    std::optional<TVelloraMessage> Message = Window.Next();
    if (!Message) return 0xFFFF;
    TW_EVENT Event{&*Message, 0xFFFF};
    EXPECT_EQ(Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &Event), TWRC_DSEVENT);
    return Event.TWMessage;
  }

  TSaneSession Sane;
  TRecordingWindow Window;
  std::shared_ptr<test::TScriptedReader> Reader = std::make_shared<test::TScriptedReader>();
  std::unique_ptr<TSaneSource> Source;
};

// The application's thread never waits on the device: enabling returns at
// once, and a device that goes silent mid-page fails the transfer with a
// reason a stall later.
TEST_F(SaneSourceTest, ADeviceThatGoesSilentFailsTheTransferWithAReason) {
  Reader->Hangs = true;
  ASSERT_EQ(Enable(), TWRC_SUCCESS);
  ASSERT_EQ(Notice(), MSG_XFERREADY);
  TW_IMAGEINFO Info{};
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &Info), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_CHECKDEVICEONLINE);
  TW_PENDINGXFERS Pending{0xAAAA, 0};
  EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &Pending), TWRC_SUCCESS);
  EXPECT_EQ(Pending.Count, 0);
  TW_USERINTERFACE Ui{};
  EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &Ui), TWRC_SUCCESS);
  EXPECT_TRUE(Reader->Cancelled());
  EXPECT_EQ(Enable(), TWRC_SUCCESS);
}

// A backend that ignores the cancel: disabling returns all the same, the
// device is not called again, and closing the source frees nothing the
// stuck read still uses.
TEST_F(SaneSourceTest, AReadThatNeverReturnsIsLeftBehindAndTheDeviceIsNotUsedAgain) {
  Reader->IgnoresCancel = true;
  ASSERT_EQ(Enable(), TWRC_SUCCESS);
  ASSERT_EQ(Notice(), MSG_XFERREADY);
  TW_IMAGEINFO Info{};
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &Info), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_CHECKDEVICEONLINE);
  TW_USERINTERFACE Ui{};
  EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &Ui), TWRC_SUCCESS);
  EXPECT_EQ(Enable(), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_CHECKDEVICEONLINE);
  TW_CAPABILITY Cap{ICAP_XRESOLUTION, TWON_DONTCARE16, nullptr};
  EXPECT_EQ(Call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &Cap), TWRC_FAILURE);
  std::weak_ptr<test::TScriptedReader> Watched = Reader;
  test::TScriptedReader& Stuck = *Reader;
  Reader.reset();
  Source.reset();
  ASSERT_FALSE(Watched.expired());
  Stuck.Release();
  while (!Watched.expired()) std::this_thread::yield();
}

} // namespace
} // namespace vellora::dsm
