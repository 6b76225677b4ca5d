// Byte-range locks between processes and, on a network file system,
// between machines: the record lock service that network mode takes its
// station, slot and open locks with. A range held by another open of the
// file (another program or another handle) is refused with a code whose
// low byte is 255; so is a second lock of a range that this handle already
// holds, which plain per-process locks would grant. Every call returns 0 on
// success or a failure code (RecordLockCode); none touches the engine's
// status.
//
// A wait blocks in the system (or tries again at short steps, see
// LockRecordRangeFor): the range comes within a fraction of a
// millisecond of its release, and the wait ends at its deadline. Meanwhile
// the waiting thread takes, and ignores, a timer signal (real-time signal
// SIGRTMIN + 5) that ends the blocking call at the deadline.
//
// A handle that has to wait for a range shows it: for as long as it waits
// it holds a shared lock on the waiting byte of the file, which no range of
// the callers uses, and OthersWaiting tells another holder of the file
// whether anybody does so.
#pragma once

#include <cstdint>

namespace wortsieb {

// The results of the calls below: 0 on success, else one of these. A code
// whose low byte is 255 tells that another holder has the range (see
// RangeBusy).
enum RecordLockCode : uint16_t {
  kRangeDone = 0,            // done: the range is locked, or unlocked
  kRangeHeld = 0x81FF,       // held by another holder, or already by this handle
  kRangeNotHeld = 0x81FE,    // unlock of a range this handle does not hold
  kNoLockService = 0x7F03,   // locking does not work on this machine
  kLockCallFailed = 0x7F05,  // the system refused the call for another reason
};

// Whether code tells that another holder has the range, so that waiting
// may help.
constexpr bool RangeBusy(uint16_t code) { return (code & 0xFF) == 0xFF; }

// Non-zero when the lock service works on this machine (tested once).
uint8_t NetWareKind();

// Shared by every handle while it waits for a range of the same file.
inline constexpr uint32_t kWaitingByte = 0x7FFEFFFF;

// wait: clock ticks of 55 ms to keep trying while another holder has the
// range; 0 tries once.
RecordLockCode LockRecordRange(int handle, uint32_t offset, uint32_t length, uint16_t wait);
// The same with the wait in milliseconds. With poll_us the wait does not
// block but tries again every poll_us microseconds: a holder that gives
// the range back and takes it again many times a second then does not
// wake the waiter each time.
RecordLockCode LockRecordRangeFor(int handle, uint32_t offset, uint32_t length, int32_t wait_ms,
                                  int32_t poll_us = 0);
RecordLockCode UnlockRecordRange(int handle, uint32_t offset, uint32_t length);

// Whether another open of the file waits for a range of it now (one call
// of the system). False without the lock service and on any failure.
bool OthersWaiting(int handle);

// Whether another open of the file holds a lock on any byte of the range
// now (one call of the system). False without the lock service and on any
// failure.
bool OthersHoldRange(int handle, uint32_t offset, uint32_t length);

// Shows the handle as waiting while it lives, for callers that repeat
// LockRecordRange themselves; nests with the wait inside LockRecordRange.
class WaitingShown {
 public:
  explicit WaitingShown(int handle);
  ~WaitingShown();
  WaitingShown(const WaitingShown&) = delete;
  WaitingShown& operator=(const WaitingShown&) = delete;

 private:
  int handle_;
};

// Holds a shared lock on one byte of the file while it lives (when
// wanted), for a caller's own sign beside the waiting byte; a failed lock
// only hides the sign.
class SharedByte {
 public:
  SharedByte(int handle, uint32_t offset, bool wanted);
  ~SharedByte();
  SharedByte(const SharedByte&) = delete;
  SharedByte& operator=(const SharedByte&) = delete;

 private:
  int handle_;
  uint32_t offset_;
  bool held_;
};

// Forgets the ranges of a handle that is being closed (closing releases
// its locks).
void ForgetRecordRanges(int handle);

}  // namespace wortsieb
