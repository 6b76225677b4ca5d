// CloseAside: every descriptor handed to the helper is closed through the
// file seam once WaitForClosesAside returns, in the order handed.
#include "util/close_aside.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/faulty_file_system.h"
#include "support/scratch_dir.h"
#include "util/file_system.h"

namespace wortsieb::testing {
namespace {

TEST(CloseAsideTest, EveryDescriptorHandedIsClosedThroughTheSeamOnceWaitedFor) {
  ScratchDir dir("ws_aside");
  // Never armed, so the plan makes no call fail and the closes are only counted. The prefix
  // matches erased0 to erased4.
  FaultPlan plan;
  plan.Files = {"erased"};
  FaultyFilesInUse faulty(plan);
  for (const int rounds : {1, 5}) {
    std::vector<int> handed;
    for (int i = 0; i < rounds; ++i) {
      const std::string path = dir.Path("erased" + std::to_string(i));
      const int fd = Files().Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(Files().Unlink(path.c_str()), 0);
      handed.push_back(fd);
    }
    // The counts run on through both rounds, so each needs its own start: the second begins at 1
    // and ends at 6, which gives its 5.
    const int64_t closed_before = faulty.Files().Count(FaultPoint::kClose);
    for (const int fd : handed) CloseAside(fd);
    WaitForClosesAside();
    EXPECT_EQ(faulty.Files().Count(FaultPoint::kClose) - closed_before, rounds);
    // Asks the kernel directly, as the count alone does not show the descriptor gone. Nothing may
    // open a file before this, since it could take a freed number.
    for (const int fd : handed) {
      errno = 0;
      EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " still open";
      EXPECT_EQ(errno, EBADF);
    }
  }
}

}  // namespace
}  // namespace wortsieb::testing
