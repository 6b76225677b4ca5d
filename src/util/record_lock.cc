#include "util/record_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "util/file_system.h"

namespace wortsieb {

namespace {

struct Range {
  uint32_t Offset;
  uint32_t Length;
};

// Open-file-description locks conflict between descriptors even within one
// process, but a second lock through the same descriptor is granted; the
// table refuses that one.
std::map<int, std::vector<Range>>& HeldRanges() {
  static std::map<int, std::vector<Range>> held;
  return held;
}

bool Overlaps(const Range& a, const Range& b) {
  // The sums are made in 64 bits, since offset plus length can pass the 32-bit range. Ends are
  // exclusive: offset 0 with length 10 does not overlap a range that starts at 10.
  const uint64_t a_end = uint64_t{a.Offset} + a.Length;
  const uint64_t b_end = uint64_t{b.Offset} + b.Length;
  return a.Offset < b_end && b.Offset < a_end;
}

// The lock request for a range of the file.
struct flock RangeRequest(short type, uint32_t offset, uint32_t length) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  return lock;
}

int SetLock(int handle, short type, uint32_t offset, uint32_t length) {
  struct flock lock = RangeRequest(type, offset, length);
  return ::fcntl(handle, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

// How often each handle shows itself waiting (nested waits).
std::map<int, int>& WaitDepth() {
  static std::map<int, int> depth;
  return depth;
}

constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kNsPerSecond = 1000000000;

uint64_t NowNs() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * kNsPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

struct timespec AsTimespec(uint64_t ns) {
  struct timespec t;
  t.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
  t.tv_nsec = static_cast<long>(ns % kNsPerSecond);
  return t;
}

void SleepNs(uint64_t ns) {
  struct timespec pause = AsTimespec(ns);
  while (::nanosleep(&pause, &pause) == -1 && errno == EINTR) {
  }
}

bool Busy(int err) { return err == EAGAIN || err == EACCES; }

// The signal that ends a blocking wait at its deadline: sent by a timer to
// the waiting thread alone, caught by a handler that does nothing, and not
// restarting, so that the waiting call returns.
int WakeSignal() { return SIGRTMIN + 5; }

extern "C" void IgnoreWake(int /*signal_number*/) {}

bool WakeHandlerInstalled() {
  static const bool installed = [] {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = IgnoreWake;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    return ::sigaction(WakeSignal(), &action, nullptr) == 0;
  }();
  return installed;
}

// Attempts without blocking, `step` nanoseconds apart, until the
// deadline.
int PollLock(int handle, short type, uint32_t offset, uint32_t length, uint64_t deadline,
             uint64_t step = kNsPerMs) {
  int err = SetLock(handle, type, offset, length);
  while (Busy(err) && NowNs() < deadline) {
    SleepNs(step);
    err = SetLock(handle, type, offset, length);
  }
  return err;
}

// Waits in the system for the range until the deadline: the lock comes
// the moment its holder gives it back. A timer of this thread interrupts
// the wait at the deadline, and every millisecond after, in case the first
// signal came just before the call began to wait.
int BlockingLock(int handle, short type, uint32_t offset, uint32_t length, uint64_t deadline) {
  if (!WakeHandlerInstalled()) return PollLock(handle, type, offset, length, deadline);
  struct sigevent event;
  std::memset(&event, 0, sizeof event);
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = WakeSignal();
  event._sigev_un._tid = ::gettid();
  timer_t timer;
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0)
    return PollLock(handle, type, offset, length, deadline);
  sigset_t wake;
  sigset_t before;
  sigemptyset(&wake);
  sigaddset(&wake, WakeSignal());
  ::pthread_sigmask(SIG_UNBLOCK, &wake, &before);
  struct itimerspec when;
  when.it_value = AsTimespec(deadline);
  when.it_interval = AsTimespec(kNsPerMs);
  int err = 0;
  if (::timer_settime(timer, TIMER_ABSTIME, &when, nullptr) != 0) {
    err = -1;
  } else {
    struct flock lock = RangeRequest(type, offset, length);
    for (;;) {
      if (::fcntl(handle, F_OFD_SETLKW, &lock) == 0) {
        err = 0;
        break;
      }
      err = errno;
      if (err != EINTR) break;
      if (NowNs() >= deadline) {
        // The last chance: the range may have come free with the signal.
        err = SetLock(handle, type, offset, length);
        break;
      }
    }
  }
  ::timer_delete(timer);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // A system without a blocking lock: attempts until the deadline.
  if (err != 0 && err != EINTR && !Busy(err))
    return PollLock(handle, type, offset, length, deadline);
  return err == EINTR ? EAGAIN : err;
}

uint8_t DetectKind() {
  char name[] = "/tmp/wortsieb-lock-XXXXXX";
  const int first = ::mkstemp(name);
  if (first < 0) return 0;
  const int second = Files().Open(name, O_RDWR | O_CLOEXEC, 0);
  Files().Unlink(name);
  uint8_t kind = 0;
  if (second >= 0) {
    const bool taken = SetLock(first, F_WRLCK, 0, 1) == 0;
    const int conflict = SetLock(second, F_WRLCK, 0, 1);
    if (taken && (conflict == EAGAIN || conflict == EACCES)) kind = 1;
    Files().Close(second);
  }
  Files().Close(first);
  return kind;
}

}  // namespace

uint8_t NetWareKind() {
  static const uint8_t kind = DetectKind();
  return kind;
}

RecordLockCode LockRecordRange(int handle, uint32_t offset, uint32_t length, uint16_t wait) {
  return LockRecordRangeFor(handle, offset, length, int32_t{wait} * 55);
}

RecordLockCode LockRecordRangeFor(int handle, uint32_t offset, uint32_t length, int32_t wait_ms,
                                  int32_t poll_us) {
  if (NetWareKind() == 0) return kNoLockService;
  if (handle < 0 || length == 0) return kLockCallFailed;
  const Range range{offset, length};
  auto& held = HeldRanges()[handle];
  for (const Range& r : held) {
    if (Overlaps(r, range)) return kRangeHeld;
  }
  int err = SetLock(handle, F_WRLCK, offset, length);
  if (Busy(err) && wait_ms > 0) {
    const uint64_t deadline = NowNs() + static_cast<uint64_t>(wait_ms) * kNsPerMs;
    const WaitingShown waiting(handle);
    err = poll_us > 0 ? PollLock(handle, F_WRLCK, offset, length, deadline,
                                 static_cast<uint64_t>(poll_us) * 1000)
                      : BlockingLock(handle, F_WRLCK, offset, length, deadline);
  }
  if (err == 0) {
    held.push_back(range);
    return kRangeDone;
  }
  return Busy(err) ? kRangeHeld : kLockCallFailed;
}

RecordLockCode UnlockRecordRange(int handle, uint32_t offset, uint32_t length) {
  if (NetWareKind() == 0) return kNoLockService;
  auto found = HeldRanges().find(handle);
  if (found == HeldRanges().end()) return kRangeNotHeld;
  auto& held = found->second;
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (it->Offset != offset || it->Length != length) continue;
    if (SetLock(handle, F_UNLCK, offset, length) != 0) return kLockCallFailed;
    held.erase(it);
    if (held.empty()) HeldRanges().erase(found);
    return kRangeDone;
  }
  return kRangeNotHeld;
}

bool OthersHoldRange(int handle, uint32_t offset, uint32_t length) {
  if (NetWareKind() == 0 || handle < 0 || length == 0) return false;
  struct flock probe = RangeRequest(F_WRLCK, offset, length);
  if (::fcntl(handle, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

bool OthersWaiting(int handle) { return OthersHoldRange(handle, kWaitingByte, 1); }

// Only the outermost wait of a handle takes the shared lock, and the last one to end gives it
// back.
WaitingShown::WaitingShown(int handle) : handle_(handle) {
  // A failed shared lock only hides this wait; the wait itself goes on.
  if (handle_ >= 0 && WaitDepth()[handle_]++ == 0) SetLock(handle_, F_RDLCK, kWaitingByte, 1);
}

WaitingShown::~WaitingShown() {
  if (handle_ < 0) return;
  auto found = WaitDepth().find(handle_);
  if (found == WaitDepth().end()) return;
  if (--found->second > 0) return;
  WaitDepth().erase(found);
  SetLock(handle_, F_UNLCK, kWaitingByte, 1);
}

SharedByte::SharedByte(int handle, uint32_t offset, bool wanted)
    : handle_(handle),
      offset_(offset),
      held_(wanted && handle >= 0 && NetWareKind() != 0 &&
            SetLock(handle, F_RDLCK, offset, 1) == 0) {}

SharedByte::~SharedByte() {
  if (held_) SetLock(handle_, F_UNLCK, offset_, 1);
}

void ForgetRecordRanges(int handle) {
  HeldRanges().erase(handle);
  WaitDepth().erase(handle);
}

}  // namespace wortsieb
