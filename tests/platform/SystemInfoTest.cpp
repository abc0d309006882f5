#include "platform/SystemInfo.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace vellora {
namespace {

// A process narrowed to one processor must not start an engine for each
// processor of the machine.
TEST(SystemInfoTest, UsableProcessorsFollowTheAffinity) {
  cpu_set_t Saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof Saved, &Saved), 0);
  EXPECT_EQ(UsableProcessors(), CPU_COUNT(&Saved));
  int First = 0;
  while (!CPU_ISSET(First, &Saved)) ++First;
  cpu_set_t One;
  CPU_ZERO(&One);
  CPU_SET(First, &One);
  ASSERT_EQ(sched_setaffinity(0, sizeof One, &One), 0);
  EXPECT_EQ(UsableProcessors(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof Saved, &Saved), 0);
}

} // namespace
} // namespace vellora
