// Network mode: several programs (stations), on one machine or on several
// sharing a network file system, use one indexed file at the same time. They
// meet in the dialog file (.DIA), which holds the station table and carries
// every lock between them; the locks are byte-range locks of the record
// lock service (util/record_lock.h).
//
// Station table (the dialog file while no journal is in it):
//   0          byte   not interpreted (written when the file was created)
//   1          word   2000: marks a station table
//   3 + s * g  g      slot s, s = 0..N (g = slot size, 1 for every file here)
// Slot 0 belongs to no station; its first byte is the open lock. Slot s
// belongs to station s. Bit i of a slot (byte i div 8, value 2^(i mod 8))
// tells the owner that another station changed the header of component i
// (0 = data file, k = index k); bit (indexes + 1) is the news bit, set with
// every notice.
//
// Locks on the dialog file:
//   station lock   0x7FFFFFFF - s, 1        while station s has the file open
//   open lock      3, 1                     during an open
//   read lock      3 + s * g, g             during one reading call
//   write lock     3, (N + 1) * g           LockIndexedFile .. UnlockIndexedFile
//   other slots    3, s * g and 3 + (s + 1) * g, (N - s) * g
//                                           briefly, to rebuild a table
//   open test      0x7FFF0001, 65535        tested and released at once
//   waiting        0x7FFEFFFF, 1, shared    while a station waits for any
//                                           of the locks above
//   rebuild turn   0x7FFEFFFE, 1            while a rebuild waits for the
//                                           table or runs; a shared open
//                                           waits until it is free
//   write turn     0x7FFEFFFD, 1            while a station waits for a
//                                           lock of the slot area (one
//                                           at a time)
//   brief wait     0x7FFEFFFC, 1, shared    while a station waits for the
//                                           open lock or a reading call's
//                                           slot
// A reader holds only its own slot, so readers run side by side; a writer
// holds every slot and so excludes readers, writers and openers. The
// waiting byte lets a writer that keeps its lock across several changes
// see that somebody waits (StationsWaiting).
//
// Writers that wait take turns: a station that has to wait for a lock of
// the slot area (the write lock, the open lock or a reading call's slot)
// first takes the write turn, then waits for the lock itself, and gives
// the turn back once it has the lock. A writer that finds the write lock
// free but the turn held takes it again for kWriteTurnTime from when it
// first saw the line, then gives it to the one holding the turn and lines
// up too; so a writer that gives the lock back and at once wants it again
// comes after the one that waited, and a waiting writer waits for the
// turns of those before it. The first in line tries its lock every
// kWriteLinePollMicroseconds (blocked in the system it would be woken by
// every unlock of a holder whose turn goes on), the others the turn every
// kWriteTurnPollMicroseconds. Programs that know no write turn still
// exclude each other and these through the write lock alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "isam/indexed_file.h"

namespace wortsieb {

inline constexpr int kLockWaitFactor = 4;
inline constexpr int kMaxStations = 100;
inline constexpr uint16_t kStationTableMark = 2000;
inline constexpr uint32_t kTableHeaderSize = 3;
inline constexpr uint32_t kOpenLockOffset = 3;
inline constexpr uint32_t kStationLockBase = 0x7FFFFFFF;
inline constexpr uint32_t kOpenTestOffset = 0x7FFF0001;
inline constexpr uint32_t kOpenTestLength = 65535;
inline constexpr uint32_t kRebuildTurnByte = 0x7FFEFFFE;
inline constexpr uint32_t kWriteTurnByte = 0x7FFEFFFD;
inline constexpr uint32_t kBriefWaitByte = 0x7FFEFFFC;
// How long a writer that keeps locking again may keep the write lock from
// a waiting writer (many short lock cycles share one refresh of the other
// stations' changes).
inline constexpr std::chrono::milliseconds kWriteTurnTime{20};
// How often a writer that finds the write lock free looks at most whether
// another is in line.
inline constexpr std::chrono::microseconds kWriteLineLookInterval{1000};
// How often the station first in line tries its lock, and how often the
// others try the write turn.
inline constexpr int32_t kWriteLinePollMicroseconds = 200;
inline constexpr int32_t kWriteTurnPollMicroseconds = 1000;

// Waits, up to wait_ms, while a rebuild holds its turn on the dialog file
// at `path`; then goes on whatever the wait gave. Leaves the status clear.
void WaitForRebuildTurn(const std::string& path, int32_t wait_ms);

// One per handle opened shared (network type 1 and the network option).
struct NetworkState {
  uint8_t WriteLockHeld = 0;
  uint8_t ReadLockHeld = 0;          // the temporary read lock of the current call
  uint8_t ReadRunHeld = 0;           // the read lock is a run's (BeginReadRun .. EndReadRun)
  uint8_t NoLocking = 0;             // readOnlyNoLock
  uint8_t RefreshAllPending = 0;     // the next lock treats every component as changed
  uint8_t JournalNoticePending = 0;  // the journal took the table's place under this lock
  int32_t SlotAreaSize = 0;          // (N + 1) * g
  uint16_t SlotSize = 1;             // g
  uint16_t StationNumber = 0;        // 1..N; 0 = none taken
  uint16_t Stations = 0;             // N
  // The table as read when the write lock was taken; the notice at unlock
  // starts from it when the journal has overwritten the file meanwhile.
  std::vector<uint8_t> Table;
  bool TableKnown = false;
  // Since when this station takes the write lock again while another
  // writer is in line (see TakeWriteLock).
  bool LineSeen = false;
  std::chrono::steady_clock::time_point LineSeenAt;
  std::chrono::steady_clock::time_point LineLookedAt;  // when it last looked
};

// Slot size g for a file with `indexes` indexes.
inline uint16_t SlotSizeFor(int indexes) { return static_cast<uint16_t>((indexes + 1) / 8 + 1); }

// Locking with wait: blocks until the range is free or `wait_ms` has
// passed.
bool LockRangeWithWait(const DosFileRecord& dialog, uint32_t offset, uint32_t length,
                       int32_t wait_ms);
bool UnlockRange(const DosFileRecord& dialog, uint32_t offset, uint32_t length);

// The steps of OpenIndexedFile that concern the dialog file; each sets the
// engine status.
struct DialogJudgement {
  int State = 1;          // 0 table, 1 empty (one byte) or new, 2 anything else
  uint16_t Stations = 0;  // N of a valid table
};
// The open lock, waiting four times lock_wait (see LockWaitTime).
bool TakeOpenLock(const DosFileRecord& dialog, uint16_t lock_wait);
void ReleaseOpenLock(const DosFileRecord& dialog);  // kIsamOpenUnlockFailed on failure
bool JudgeDialog(IndexedFile* file, bool shared, DialogJudgement& judgement);
// True when no station has the file open (the open test lock was free).
bool NoStationOpen(const DosFileRecord& dialog);
bool TakeStationNumber(IndexedFile* file);
// Writes a table of `stations` + 1 slots, every bit set in every slot.
bool WriteFreshStationTable(IndexedFile* file, uint16_t stations);

// The network parts of the entry points.
// A lock of the slot area (offset, length) in turn with other waiting
// stations, within wait_ms: LockInLine waits in the line at once (briefly:
// for a lock held only for a moment, shown on the brief wait byte),
// LockSlotsWithWait tries first (for the open lock and a reading call's
// slot); TakeWriteLock takes the write lock so.
bool LockInLine(int handle, uint32_t offset, uint32_t length, int32_t wait_ms, bool briefly);
bool LockSlotsWithWait(const DosFileRecord& dialog, uint32_t offset, uint32_t length,
                       int32_t wait_ms);
bool TakeWriteLock(IndexedFile* file, int32_t wait_ms);
bool NetworkLock(IndexedFile* file, uint16_t lock_wait);  // LockIndexedFile
bool NetworkUnlock(IndexedFile* file);                    // UnlockIndexedFile
bool TakeReadLock(IndexedFile* file);                     // call guard, reading calls
bool TakeReadLock(IndexedFile* file, int32_t wait_ms);    // a read run's, waiting wait_ms
bool ReleaseReadLock(IndexedFile* file);
bool WriteBackAndNotify(IndexedFile* file);  // at unlock and at flush
// Close: releases a read run's lock, the write lock (kIsamCloseUnlockFailed),
// the station lock (kIsamStationUnlockFailed).
bool NetworkClose(IndexedFile* file);

}  // namespace wortsieb
