/*
 * Checks that messages posted to a hidden window reach its handler through the Qt event loop, even
 * from another thread, that the waiting queue is bounded, and that foreign handles are not taken
 * for windows. Posting only queues a message, so the delivery tests run a loop or process events
 * before they count.
 */
#include "scan/HiddenWindow.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace vellora {
namespace {

TEST(HiddenWindow, AModalLoopDeliversWhatAnotherThreadPosts) {
  QEventLoop Modal;
  std::vector<TVelloraMessage> Delivered;
  THiddenWindow Window([&](const TVelloraMessage& Message) {
    Delivered.push_back(Message);
    if (Delivered.size() == 2) Modal.quit();
  });
  TVelloraWindow* Handle = Window.Handle();
  std::thread Source([Handle] {
    Handle->Post(Handle, VelloraSourceMessage, 1, -1);
    Handle->Post(Handle, VelloraSourceMessage, 2, -2);
  });
  // If a message is lost, this ends the loop after five seconds with 1 instead of hanging the
  // suite.
  QTimer::singleShot(5000, &Modal, [&] { Modal.exit(1); });
  EXPECT_EQ(Modal.exec(), 0);
  Source.join();
  ASSERT_EQ(Delivered.size(), 2u);
  EXPECT_EQ(Delivered[0].Window, Handle);
  EXPECT_EQ(Delivered[1].WParam, 2u);
  EXPECT_EQ(Delivered[1].LParam, -2);
}

TEST(HiddenWindow, AFloodingSourceIsHeldToTheQueuesBound) {
  size_t Delivered = 0;
  THiddenWindow Window([&](const TVelloraMessage&) { ++Delivered; });
  for (size_t I = 0; I < THiddenWindow::MaxQueued + 100; ++I)
    Window.Post(VelloraSourceMessage, I, 0);
  // No events run during the posting loop, so the extra 100 messages find the queue full and are
  // dropped.
  QCoreApplication::processEvents();
  EXPECT_EQ(Delivered, THiddenWindow::MaxQueued);
}

TEST(HiddenWindow, OnlyOurOwnHandlesAreWindows) {
  THiddenWindow Window(nullptr);
  TVelloraWindow Stranger{0x1234, nullptr};
  EXPECT_EQ(THiddenWindow::FromHandle(Window.Handle()), &Window);
  EXPECT_EQ(THiddenWindow::FromHandle(&Stranger), nullptr);
  EXPECT_EQ(THiddenWindow::FromHandle(nullptr), nullptr);
}

} // namespace
} // namespace vellora
