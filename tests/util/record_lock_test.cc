/*
 * Checks byte-range locks on a temporary file, between descriptors of this process and between
 * processes. SetUp makes a fresh file for each test, and a forked child opens that file again by
 * its path to act as the other holder. Lock results come back from the child through a pipe, and
 * in the waiting tests the pipes also keep parent and child in step. Descriptors that held ranges
 * go through ForgetRecordRanges before they are closed.
 */
#include "util/record_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace wortsieb {
namespace {

class RecordLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_NE(NetWareKind(), 0) << "open-file-description locks do not work here";
    char name[] = "/tmp/wortsieb-rl-XXXXXX";
    fd_ = ::mkstemp(name);
    ASSERT_GE(fd_, 0);
    path_ = name;
  }
  void TearDown() override {
    // Comes before close: once closed, the descriptor's number can be given to another file.
    ForgetRecordRanges(fd_);
    ::close(fd_);
    ::unlink(path_.c_str());
  }

  // Result of a lock attempt by a second process on its own open of the
  // file (wait in ticks), taken and given back at once.
  uint16_t OtherProcessLock(uint32_t offset, uint32_t length, uint16_t wait = 0) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 0xFFFF;
    const pid_t child = ::fork();
    // The child leaves by _exit, so it does not run TearDown, which would unlink the file the
    // parent still uses.
    if (child == 0) {
      // A fresh open gives the child its own open file description. The inherited fd_ shares the
      // parent's, and locks on one description do not conflict with each other.
      const int fd = ::open(path_.c_str(), O_RDWR);
      uint16_t result = LockRecordRange(fd, offset, length, wait);
      // After a lock that worked, the unlock's result is what gets reported, so success means both
      // steps worked.
      if (result == kRangeDone) result = UnlockRecordRange(fd, offset, length);
      ::write(pipe_fds[1], &result, sizeof result);
      ::_exit(0);
    }
    // Stays 0xFFFF if the child sent nothing, which fails a check for 0.
    uint16_t result = 0xFFFF;
    ::read(pipe_fds[0], &result, sizeof result);
    ::waitpid(child, nullptr, 0);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return result;
  }

  int fd_ = -1;
  std::string path_;
};

TEST_F(RecordLockTest, RangesConflictBetweenProcessesOnlyWhereTheyOverlap) {
  ASSERT_EQ(LockRecordRange(fd_, 100, 10, 0), kRangeDone);
  struct Case {
    uint32_t Offset, Length;
    bool Held;
  };
  // The held range is bytes 100 to 109. 90+11 ends on byte 100 and overlaps by one, while 90+10
  // ends on 99 and 110+5 starts just behind.
  const Case cases[] = {{100, 10, true}, {105, 1, true},  {90, 11, true}, {109, 5, true},
                        {90, 10, false}, {110, 5, false}, {0, 1, false}};
  for (const Case& c : cases) {
    const uint16_t result = OtherProcessLock(c.Offset, c.Length);
    if (c.Held) {
      // The low byte alone marks a refusal here; the high byte is left open.
      EXPECT_EQ(result & 0xFF, 0xFF) << c.Offset << "+" << c.Length;
    } else {
      EXPECT_EQ(result, 0) << c.Offset << "+" << c.Length;
    }
  }
  ASSERT_EQ(UnlockRecordRange(fd_, 100, 10), kRangeDone);
  EXPECT_EQ(OtherProcessLock(100, 10), 0) << "free after unlock";
}

TEST_F(RecordLockTest, ASecondLockByTheSameHandleIsRefused) {
  ASSERT_EQ(LockRecordRange(fd_, 7, 3, 0), kRangeDone);
  // The kernel lets one open file description lock its own range again, so this refusal has to
  // come from LockRecordRange itself. Bytes 7 to 9 are held, which leaves 10 free below.
  EXPECT_TRUE(RangeBusy(LockRecordRange(fd_, 7, 3, 0)));
  EXPECT_TRUE(RangeBusy(LockRecordRange(fd_, 8, 1, 0)));
  EXPECT_EQ(LockRecordRange(fd_, 10, 1, 0), kRangeDone);
  // Another descriptor of the same program is another holder.
  const int other = ::open(path_.c_str(), O_RDWR);
  EXPECT_TRUE(RangeBusy(LockRecordRange(other, 7, 1, 0)));
  ForgetRecordRanges(other);
  ::close(other);
}

TEST_F(RecordLockTest, UnlockOfARangeNotHeldFails) {
  EXPECT_EQ(UnlockRecordRange(fd_, 0, 4), kRangeNotHeld);
  ASSERT_EQ(LockRecordRange(fd_, 0, 4, 0), kRangeDone);
  EXPECT_EQ(UnlockRecordRange(fd_, 0, 2), kRangeNotHeld) << "only whole ranges";
  // The refused partial unlock must have left the whole range in place.
  EXPECT_EQ(UnlockRecordRange(fd_, 0, 4), kRangeDone);
  EXPECT_EQ(UnlockRecordRange(fd_, 0, 4), kRangeNotHeld);
  EXPECT_EQ(LockRecordRange(-1, 0, 4, 0), kLockCallFailed);
  EXPECT_EQ(LockRecordRange(fd_, 0, 0, 0), kLockCallFailed);
}

TEST_F(RecordLockTest, WaitKeepsTryingUntilTheHolderLetsGo) {
  ASSERT_EQ(LockRecordRange(fd_, 50, 1, 0), kRangeDone);
  EXPECT_EQ(OtherProcessLock(50, 1, 2) & 0xFF, 0xFF) << "held throughout the wait";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path_.c_str(), O_RDWR);
    ::close(pipe_fds[0]);
    // Tells the parent that the child is up and about to ask for the range.
    const uint16_t ready = 1;
    ::write(pipe_fds[1], &ready, sizeof ready);
    // The wait must outlast the parent's pause of 50 ms, or the attempt ends before the range is
    // free.
    const uint16_t result = LockRecordRange(fd, 50, 1, 100);
    ::write(pipe_fds[1], &result, sizeof result);
    ::_exit(0);
  }
  // Takes the ready note (1) first and the lock result second, so a missing result leaves 1 and
  // fails the last check.
  uint16_t result = 0xFFFF;
  ::read(pipe_fds[0], &result, sizeof result);
  ::usleep(50 * 1000);
  ASSERT_EQ(UnlockRecordRange(fd_, 50, 1), kRangeDone);
  ::read(pipe_fds[0], &result, sizeof result);
  ::waitpid(child, nullptr, 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_EQ(result, 0) << "taken once the holder let go";
}

TEST_F(RecordLockTest, AHandleThatWaitsShowsItWhileItWaits) {
  ASSERT_EQ(LockRecordRange(fd_, 50, 1, 0), kRangeDone);
  EXPECT_FALSE(OthersWaiting(fd_));
  EXPECT_EQ(OtherProcessLock(50, 1, 0) & 0xFF, 0xFF);
  EXPECT_FALSE(OthersWaiting(fd_)) << "an attempt without wait is no wait";
  {
    // The inner block ends this mark before the child starts its own wait.
    const WaitingShown own(fd_);
    EXPECT_FALSE(OthersWaiting(fd_)) << "a handle's own wait does not count";
  }
  int pipe_fds[2];
  int go_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::pipe(go_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path_.c_str(), O_RDWR);
    const uint16_t result = LockRecordRange(fd, 50, 1, 200);
    ::write(pipe_fds[1], &result, sizeof result);
    // The child stays alive with the range held until told to go. The parent's last check thus
    // sees a mark taken back by getting the lock, not by the process ending.
    uint16_t go = 0;
    ::read(go_fds[0], &go, sizeof go);
    ::_exit(0);
  }
  bool seen = false;
  // Polls for about two seconds at most and stops at the first sighting, since the child needs
  // some time to begin its wait.
  for (int i = 0; i < 2000 && !seen; ++i) {
    seen = OthersWaiting(fd_);
    if (!seen) ::usleep(1000);
  }
  EXPECT_TRUE(seen);
  ASSERT_EQ(UnlockRecordRange(fd_, 50, 1), kRangeDone);
  uint16_t result = 0xFFFF;
  ::read(pipe_fds[0], &result, sizeof result);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(OthersWaiting(fd_)) << "the other took the range";
  const uint16_t go = 1;
  ::write(go_fds[1], &go, sizeof go);
  ::waitpid(child, nullptr, 0);
  for (int fd : {pipe_fds[0], pipe_fds[1], go_fds[0], go_fds[1]}) ::close(fd);
}

TEST_F(RecordLockTest, ClosingAHandleReleasesItsRanges) {
  const int other = ::open(path_.c_str(), O_RDWR);
  ASSERT_EQ(LockRecordRange(other, 0, 10, 0), kRangeDone);
  // No unlock comes before this; forgetting and closing alone must free bytes 0 to 9, although fd_
  // still has the same file open.
  ForgetRecordRanges(other);
  ::close(other);
  EXPECT_EQ(OtherProcessLock(0, 10), 0);
}

}  // namespace
}  // namespace wortsieb
