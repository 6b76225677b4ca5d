#include "util/record_lock.h"

#include <fcntl.h>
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
  const uint64_t a_end = uint64_t{a.Offset} + a.Length;
  const uint64_t b_end = uint64_t{b.Offset} + b.Length;
  return a.Offset < b_end && b.Offset < a_end;
}

int SetLock(int handle, short type, uint32_t offset, uint32_t length) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  return ::fcntl(handle, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

// How often each handle shows itself waiting (nested waits).
std::map<int, int>& WaitDepth() {
  static std::map<int, int> depth;
  return depth;
}

uint64_t NowMs() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

void SleepMs(int ms) {
  struct timespec pause = {0, static_cast<long>(ms) * 1000000L};
  while (::nanosleep(&pause, &pause) == -1 && errno == EINTR) {
  }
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
  if (NetWareKind() == 0) return kNoLockService;
  if (handle < 0 || length == 0) return kLockCallFailed;
  const Range range{offset, length};
  auto& held = HeldRanges()[handle];
  for (const Range& r : held) {
    if (Overlaps(r, range)) return kRangeHeld;
  }
  const uint64_t deadline = NowMs() + uint64_t{wait} * 55;
  int err = SetLock(handle, F_WRLCK, offset, length);
  if (err == EAGAIN || err == EACCES) {
    if (NowMs() >= deadline) return kRangeHeld;
    const WaitingShown waiting(handle);
    do {
      SleepMs(5);
      err = SetLock(handle, F_WRLCK, offset, length);
    } while ((err == EAGAIN || err == EACCES) && NowMs() < deadline);
  }
  if (err == 0) {
    held.push_back(range);
    return kRangeDone;
  }
  return err == EAGAIN || err == EACCES ? kRangeHeld : kLockCallFailed;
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

bool OthersWaiting(int handle) {
  if (NetWareKind() == 0 || handle < 0) return false;
  struct flock probe;
  std::memset(&probe, 0, sizeof probe);
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = static_cast<off_t>(kWaitingByte);
  probe.l_len = 1;
  if (::fcntl(handle, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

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

void ForgetRecordRanges(int handle) {
  HeldRanges().erase(handle);
  WaitDepth().erase(handle);
}

}  // namespace wortsieb
