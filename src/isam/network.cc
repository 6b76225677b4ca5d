#include <algorithm>
#include <chrono>
#include <cstddef>
#include <new>

#include "isam/call_guard.h"
#include "isam/engine_state.h"
#include "isam/error_numbers.h"
#include "isam/isam.h"
#include "isam/journal.h"
#include "isam/network_state.h"
#include "isam/page_pool.h"
#include "isam/record_gather.h"
#include "isam/status.h"
#include "util/random_numbers.h"
#include "util/record_lock.h"

namespace wortsieb {

namespace {

constexpr uint32_t kOneReadLimit = 512;
constexpr uint32_t kNoticePartBytes = 513;

uint32_t SlotOffset(const NetworkState& ns, uint32_t s) {
  return kTableHeaderSize + s * ns.SlotSize;
}

uint32_t StationLockOffset(uint32_t s) { return kStationLockBase - s; }

// Bit numbers: component i is bit i, the news bit is indexes + 1.
int NewsBit(const IndexedFile* file) { return file->IndexCount + 1; }

void SetBit(std::vector<uint8_t>& set, int bit) {
  set[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(1u << (bit % 8));
}
bool HasBit(const uint8_t* set, int bit) { return (set[bit / 8] >> (bit % 8)) & 1u; }

std::vector<uint8_t> AllBits(const IndexedFile* file, uint16_t g) {
  std::vector<uint8_t> set(g, 0);
  for (int i = 0; i <= NewsBit(file); ++i) SetBit(set, i);
  return set;
}

// The bytes of the dialog file from `offset`, at most `length`; fewer when
// the file is shorter.
bool ReadDialog(IndexedFile* file, uint32_t offset, uint32_t length, std::vector<uint8_t>& bytes) {
  int64_t size = 0;
  DosFileSize(file->Dialog, size);
  if (!IsamSucceeded) return false;
  int64_t available = size - offset;
  if (available < 0) available = 0;
  if (available > length) available = length;
  bytes.assign(static_cast<size_t>(available), 0);
  if (available == 0) return true;
  ReadBlockAt(file->Dialog, offset, available, bytes.data());
  return IsamSucceeded;
}

// The same in one call of the system: what the file holds from `offset`.
bool ReadDialogUpTo(IndexedFile* file, uint32_t offset, uint32_t length,
                    std::vector<uint8_t>& bytes) {
  bytes.resize(length);
  int64_t got = 0;
  ReadBlockUpTo(file->Dialog, offset, length, bytes.data(), got);
  bytes.resize(static_cast<size_t>(got));
  return IsamSucceeded;
}

bool WriteDialog(IndexedFile* file, uint32_t offset, const std::vector<uint8_t>& bytes) {
  WriteBlockAt(file->Dialog, offset, static_cast<int64_t>(bytes.size()), bytes.data());
  return IsamSucceeded;
}

bool IsTableMark(const std::vector<uint8_t>& header) {
  return header.size() >= kTableHeaderSize && LoadWord(header.data() + 1) == kStationTableMark;
}

// Reads again the headers of the components in `set` and drops the pages
// of the changed indexes; clears the own slot first.
bool Refresh(IndexedFile* file, const uint8_t* set) {
  NetworkState& ns = *file->Network;
  if (!HasBit(set, NewsBit(file))) return true;
  ++file->IndexChanges;
  // Another station changed the files: the data file is mapped again, over
  // its size now, at the next read.
  UnmapDosFile(file->Data);
  if (!file->ReadOnly) {
    const std::vector<uint8_t> zeros(ns.SlotSize, 0);
    if (!WriteDialog(file, SlotOffset(ns, ns.StationNumber), zeros)) {
      ns.RefreshAllPending = 1;
      return false;
    }
  }
  for (int i = 0; i <= file->IndexCount; ++i) {
    if (!HasBit(set, i)) continue;
    if (!ReadComponentHeader(file, i)) {
      ns.RefreshAllPending = 1;
      return false;
    }
    if (i == 0) continue;
    IndexDescriptor& d = file->Descriptors[static_cast<size_t>(i)];
    d.PositionValid = 0;
    if (d.Allocated > file->Rows) file->Rows = d.Allocated;
    ForgetIndex(file, i);
  }
  return true;
}

// Step 3 of the locks: the table was read, header in `header`, own slot in
// `slot`. Without a table (a journal, or an empty file left by a station
// that stopped) the journal is played back and a fresh table written; the
// caller holds every slot then.
bool ContinueAfterLock(IndexedFile* file, const std::vector<uint8_t>& header,
                       std::vector<uint8_t> slot) {
  NetworkState& ns = *file->Network;
  if (IsTableMark(header)) {
    if (ns.RefreshAllPending) {
      slot = AllBits(file, ns.SlotSize);
      ns.RefreshAllPending = 0;
    }
    if (slot.size() < ns.SlotSize) slot.resize(ns.SlotSize, 0);
    return Refresh(file, slot.data());
  }
  if (!PlaybackJournal(file)) return false;
  if (!WriteFreshStationTable(file, ns.Stations)) return false;
  const std::vector<uint8_t> all = AllBits(file, ns.SlotSize);
  ns.RefreshAllPending = 0;
  return Refresh(file, all.data());
}

bool LockOtherSlots(IndexedFile* file, bool& low, bool& high) {
  const NetworkState& ns = *file->Network;
  const uint32_t s = ns.StationNumber;
  low = high = false;
  if (s > 0) {
    if (LockRecordRange(file->Dialog.Handle, SlotOffset(ns, 0), s * ns.SlotSize, 0) != kRangeDone)
      return false;
    low = true;
  }
  if (s < ns.Stations) {
    if (LockRecordRange(file->Dialog.Handle, SlotOffset(ns, s + 1), (ns.Stations - s) * ns.SlotSize,
                        0) != kRangeDone) {
      return false;
    }
    high = true;
  }
  return true;
}

void UnlockOtherSlots(IndexedFile* file, bool low, bool high) {
  const NetworkState& ns = *file->Network;
  const uint32_t s = ns.StationNumber;
  if (low) UnlockRecordRange(file->Dialog.Handle, SlotOffset(ns, 0), s * ns.SlotSize);
  if (high)
    UnlockRecordRange(file->Dialog.Handle, SlotOffset(ns, s + 1), (ns.Stations - s) * ns.SlotSize);
}

// The change set of this lock: the news bit and every component whose
// header is dirty or was written since the lock was taken.
std::vector<uint8_t> ChangeSet(const IndexedFile* file, uint16_t g) {
  std::vector<uint8_t> set(g, 0);
  SetBit(set, NewsBit(file));
  for (int i = 0; i <= file->IndexCount; ++i) {
    const IndexDescriptor& d = file->Descriptors[static_cast<size_t>(i)];
    if (d.HeaderDirty || d.HeaderWritten) SetBit(set, i);
  }
  return set;
}

bool Notify(IndexedFile* file, const std::vector<uint8_t>& change) {
  NetworkState& ns = *file->Network;
  const uint16_t g = ns.SlotSize;
  bool every_component = true;
  for (int i = 0; i <= file->IndexCount; ++i)
    every_component = every_component && HasBit(change.data(), i);
  // Without a table in the file (the journal took its place under this
  // lock) the old slots are the ones read when the lock was taken.
  const bool from_memory = ns.JournalNoticePending && ns.TableKnown;
  const uint32_t slots = static_cast<uint32_t>(ns.Stations) + 1;
  const uint32_t part = std::max<uint32_t>(1, kNoticePartBytes / g);
  // From the first byte of the table on the file is no empty journal, also
  // when a write of the table fails: a later journal record must cut it
  // first instead of landing on pieces of the table.
  if (file->JournalState) file->JournalState->KnownEmpty = false;
  for (uint32_t first = 0; first < slots; first += part) {
    const uint32_t count = std::min(part, slots - first);
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * g, 0);
    if (from_memory) {
      const size_t from = SlotOffset(ns, first);
      for (size_t b = 0; b < bytes.size() && from + b < ns.Table.size(); ++b)
        bytes[b] = ns.Table[from + b];
    } else if (!every_component && !ns.JournalNoticePending) {
      std::vector<uint8_t> old;
      if (!ReadDialog(file, SlotOffset(ns, first), static_cast<uint32_t>(bytes.size()), old))
        return false;
      std::copy(old.begin(), old.end(), bytes.begin());
    }
    for (uint32_t j = 0; j < count; ++j) {
      const uint32_t s = first + j;
      uint8_t* slot = bytes.data() + static_cast<size_t>(j) * g;
      if (s == 0) continue;
      if (s == ns.StationNumber) {
        std::fill(slot, slot + g, 0);
      } else if (every_component && !from_memory) {
        std::copy(change.begin(), change.end(), slot);
      } else {
        for (uint16_t b = 0; b < g; ++b) slot[b] |= change[b];
      }
    }
    if (first == 0) {
      std::vector<uint8_t> with_header(2 + bytes.size());
      StoreWord(with_header.data(), kStationTableMark);
      std::copy(bytes.begin(), bytes.end(), with_header.begin() + 2);
      if (!WriteDialog(file, 1, with_header)) return false;
    } else if (!WriteDialog(file, SlotOffset(ns, first), bytes)) {
      return false;
    }
  }
  ns.JournalNoticePending = 0;
  return true;
}

}  // namespace

bool SharedHandle(const IndexedFile* file) { return file->Network != nullptr; }

bool LockRangeWithWait(const DosFileRecord& dialog, uint32_t offset, uint32_t length,
                       int32_t wait_ms) {
  return LockRecordRangeFor(dialog.Handle, offset, length, std::max(wait_ms, 0)) == kRangeDone;
}

bool UnlockRange(const DosFileRecord& dialog, uint32_t offset, uint32_t length) {
  return UnlockRecordRange(dialog.Handle, offset, length) == 0;
}

bool TakeOpenLock(const DosFileRecord& dialog, uint16_t lock_wait) {
  if (!LockSlotsWithWait(dialog, kOpenLockOffset, 1, int32_t{lock_wait} * kLockWaitFactor)) {
    return IsamFail(kIsamOpenLockFailed);
  }
  // A lock service that grants this station a range it already holds
  // cannot keep stations apart.
  if (LockRecordRange(dialog.Handle, kOpenLockOffset, 1, 0) == kRangeDone) {
    UnlockRange(dialog, kOpenLockOffset, 1);
    UnlockRange(dialog, kOpenLockOffset, 1);
    return IsamFail(kIsamLockingBroken);
  }
  return true;
}

void ReleaseOpenLock(const DosFileRecord& dialog) {
  ResetIsamStatus();
  if (!UnlockRange(dialog, kOpenLockOffset, 1)) IsamFail(kIsamOpenUnlockFailed);
}

bool JudgeDialog(IndexedFile* file, bool shared, DialogJudgement& judgement) {
  int64_t size = 0;
  DosFileSize(file->Dialog, size);
  if (!IsamSucceeded) return false;
  judgement.Stations = 0;
  if (size == 1) {
    judgement.State = 1;
    return true;
  }
  std::vector<uint8_t> header;
  if (!ReadDialog(file, 0, kTableHeaderSize, header)) return false;
  judgement.State = 2;
  if (!IsTableMark(header)) return true;
  const uint16_t g = SlotSizeFor(file->IndexCount);
  const int64_t slot_bytes = size - kTableHeaderSize;
  if (slot_bytes <= 0 || slot_bytes % g != 0) return true;
  const int64_t slots = slot_bytes / g;
  // A shared open needs room for stations. An open that does not share
  // takes a table of any size: it holds no journal to play back, and a
  // program that only reads may look at a table the stations left.
  if (shared && slots <= 1) return true;
  // Station numbers and their locks must fit below the open test range.
  if (slots - 1 > kOpenTestLength) return true;
  judgement.State = 0;
  judgement.Stations = static_cast<uint16_t>(slots - 1);
  return true;
}

bool NoStationOpen(const DosFileRecord& dialog) {
  if (LockRecordRange(dialog.Handle, kOpenTestOffset, kOpenTestLength, 0) != kRangeDone) {
    return false;
  }
  UnlockRange(dialog, kOpenTestOffset, kOpenTestLength);
  return true;
}

bool TakeStationNumber(IndexedFile* file) {
  NetworkState& ns = *file->Network;
  const uint16_t n = ns.Stations;
  if (n == 0) return IsamFail(kIsamNoStationNumber);
  const uint16_t start = static_cast<uint16_t>(RandomNumber(n) + 1);
  uint16_t s = start;
  do {
    if (LockRecordRange(file->Dialog.Handle, StationLockOffset(s), 1, 0) == kRangeDone) {
      ns.StationNumber = s;
      return true;
    }
    s = s == 1 ? n : static_cast<uint16_t>(s - 1);
  } while (s != start);
  return IsamFail(kIsamNoStationNumber);
}

bool WriteFreshStationTable(IndexedFile* file, uint16_t stations) {
  const uint16_t g = SlotSizeFor(file->IndexCount);
  const std::vector<uint8_t> all = AllBits(file, g);
  std::vector<uint8_t> bytes(2 + (static_cast<size_t>(stations) + 1) * g);
  StoreWord(bytes.data(), kStationTableMark);
  for (size_t s = 0; s <= stations; ++s) {
    std::copy(all.begin(), all.end(), bytes.begin() + static_cast<std::ptrdiff_t>(2 + s * g));
  }
  if (file->JournalState) file->JournalState->KnownEmpty = false;
  if (!WriteDialog(file, 1, bytes)) return false;
  // A longer file (a journal) keeps no tail behind the table.
  TruncateDosFile(file->Dialog, 1 + static_cast<int64_t>(bytes.size()));
  return IsamSucceeded != 0;
}

bool TakeReadLock(IndexedFile* file) { return TakeReadLock(file, LockWaitTime); }

bool TakeReadLock(IndexedFile* file, int32_t wait_ms) {
  NetworkState& ns = *file->Network;
  const uint32_t own = SlotOffset(ns, ns.StationNumber);
  if (!LockSlotsWithWait(file->Dialog, own, ns.SlotSize, wait_ms))
    return IsamFail(kIsamSystemError);
  std::vector<uint8_t> header;
  std::vector<uint8_t> slot;
  bool ok =
      ReadDialog(file, 0, kTableHeaderSize, header) && ReadDialog(file, own, ns.SlotSize, slot);
  bool low = false;
  bool high = false;
  if (ok && !IsTableMark(header)) {
    // Left behind by a station that stopped while its journal was in the
    // file: rebuilt alone, with every other slot held.
    ok = LockOtherSlots(file, low, high) || IsamFail(kIsamLockTimeout);
  }
  if (ok) ok = ContinueAfterLock(file, header, slot);
  UnlockOtherSlots(file, low, high);
  if (!ok) {
    const uint16_t error = IsamError;
    UnlockRange(file->Dialog, own, ns.SlotSize);
    IsamFail(error);
    return false;
  }
  ns.ReadLockHeld = 1;
  return true;
}

bool ReleaseReadLock(IndexedFile* file) {
  NetworkState& ns = *file->Network;
  if (!UnlockRange(file->Dialog, SlotOffset(ns, ns.StationNumber), ns.SlotSize)) return false;
  ns.ReadLockHeld = 0;
  return true;
}

bool LockInLine(int handle, uint32_t offset, uint32_t length, int32_t wait_ms, bool briefly) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  // Shown as waiting throughout, in the line too; one that needs the lock
  // only briefly shows that as well.
  const WaitingShown waiting(handle);
  const SharedByte brief(handle, kBriefWaitByte, briefly);
  // The turn is tried at steps too: on a network file system a blocked
  // lock call may not end at the deadline, and the one holding the turn
  // keeps it until its own lock comes, which a holder's turn delays.
  if (LockRecordRangeFor(handle, kWriteTurnByte, 1, wait_ms, kWriteTurnPollMicroseconds) !=
      kRangeDone)
    return false;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
          .count();
  // The first in line tries at short steps: blocked in the system it
  // would be woken by every unlock of a holder whose turn goes on.
  const bool taken =
      left > 0 && LockRecordRangeFor(handle, offset, length, static_cast<int32_t>(left),
                                     kWriteLinePollMicroseconds) == kRangeDone;
  UnlockRecordRange(handle, kWriteTurnByte, 1);
  return taken;
}

bool LockSlotsWithWait(const DosFileRecord& dialog, uint32_t offset, uint32_t length,
                       int32_t wait_ms) {
  const RecordLockCode first = LockRecordRange(dialog.Handle, offset, length, 0);
  if (first == kRangeDone) return true;
  if (!RangeBusy(first) || wait_ms <= 0) return false;
  return LockInLine(dialog.Handle, offset, length, wait_ms, true);
}

bool TakeWriteLock(IndexedFile* file, int32_t wait_ms) {
  NetworkState& ns = *file->Network;
  const int handle = file->Dialog.Handle;
  const uint32_t length = static_cast<uint32_t>(ns.SlotAreaSize);
  const RecordLockCode first = LockRecordRange(handle, kOpenLockOffset, length, 0);
  const auto now = std::chrono::steady_clock::now();
  if (first == kRangeDone) {
    if (wait_ms <= 0) return true;
    // Looked at once a millisecond at most: the turn lasts longer anyway.
    if (!ns.LineSeen && now - ns.LineLookedAt < kWriteLineLookInterval) return true;
    ns.LineLookedAt = now;
    if (!OthersHoldRange(handle, kWriteTurnByte, 1)) {
      ns.LineSeen = false;
      return true;
    }
    // Another writer is in line: this station keeps taking the lock for
    // its turn's time from when it first saw the line, then gives the lock
    // to the one in line and lines up behind it.
    if (!ns.LineSeen) {
      ns.LineSeen = true;
      ns.LineSeenAt = now;
    }
    if (now - ns.LineSeenAt < kWriteTurnTime) return true;
    UnlockRecordRange(handle, kOpenLockOffset, length);
  } else if (!RangeBusy(first) || wait_ms <= 0) {
    return false;
  }
  ns.LineSeen = false;
  return LockInLine(handle, kOpenLockOffset, length, wait_ms, false);
}

bool NetworkLock(IndexedFile* file, uint16_t lock_wait) {
  NetworkState& ns = *file->Network;
  if (ns.NoLocking || ns.WriteLockHeld) return true;
  ++file->IndexChanges;
  if (!TakeWriteLock(file, int32_t{lock_wait} * kLockWaitFactor)) return IsamFail(kIsamLockTimeout);
  const uint32_t whole = kTableHeaderSize + static_cast<uint32_t>(ns.SlotAreaSize);
  std::vector<uint8_t> header;
  std::vector<uint8_t> slot;
  bool ok;
  if (whole <= kOneReadLimit) {
    ok = ReadDialogUpTo(file, 0, whole, ns.Table);
    if (ok) {
      header.assign(ns.Table.begin(),
                    ns.Table.begin() + static_cast<std::ptrdiff_t>(
                                           std::min<size_t>(kTableHeaderSize, ns.Table.size())));
      const size_t own = SlotOffset(ns, ns.StationNumber);
      for (size_t b = own; b < own + ns.SlotSize && b < ns.Table.size(); ++b)
        slot.push_back(ns.Table[b]);
    }
  } else {
    ns.Table.clear();
    ok = ReadDialog(file, 0, kTableHeaderSize, header) &&
         ReadDialog(file, SlotOffset(ns, ns.StationNumber), ns.SlotSize, slot);
  }
  ns.TableKnown = ok && whole <= kOneReadLimit && IsTableMark(header) && ns.Table.size() == whole;
  if (ok) ok = ContinueAfterLock(file, header, slot);
  if (!ok) {
    const uint16_t error = IsamError;
    UnlockRange(file->Dialog, kOpenLockOffset, static_cast<uint32_t>(ns.SlotAreaSize));
    IsamFail(error);
    return false;
  }
  if (!ns.TableKnown && whole <= kOneReadLimit) {
    // Rebuilt just now: the table in the file is the fresh one.
    ok = ReadDialogUpTo(file, 0, whole, ns.Table);
    ns.TableKnown = ok && ns.Table.size() == whole;
    ResetIsamStatus();
  }
  BeginJournalCycle(file);
  ns.JournalNoticePending = 0;
  ns.WriteLockHeld = 1;
  for (IndexDescriptor& d : file->Descriptors) d.HeaderWritten = 0;
  return true;
}

bool WriteBackAndNotify(IndexedFile* file) {
  const NetworkState& ns = *file->Network;
  // Also the records that PutRecord changed without the in-update mark.
  if (!WriteGatheredRecords(file)) return false;
  if (file->InUpdateWritten == 0 && !ns.JournalNoticePending) return true;
  // Taken before the write-back, which clears the dirty flags.
  std::vector<uint8_t> change = ChangeSet(file, ns.SlotSize);
  if (ns.JournalNoticePending && !ns.TableKnown) change = AllBits(file, ns.SlotSize);
  if (!WriteBackFile(file, false)) return false;
  IndexDescriptor& data = file->Descriptors[0];
  if (!data.HeaderDirty && !data.HeaderWritten) {
    const uint8_t zero = 0;
    if (!WriteJournalAhead(file)) return false;
    WriteBlockAt(file->Data, 20, 1, &zero);
    if (!IsamSucceeded) return false;
  } else {
    if (!WriteDataHeader(file, 0)) return false;
    data.HeaderDirty = 0;
  }
  // Only once every page and header of the cycle is in the files.
  if (!FinishJournalCycle(file)) return false;
  return Notify(file, change);
}

bool NetworkUnlock(IndexedFile* file) {
  NetworkState& ns = *file->Network;
  if (ns.NoLocking || !ns.WriteLockHeld) return true;
  ++file->IndexChanges;
  // A journal that could not be played back stays in the dialog file for
  // the next station's lock; nothing is written over it.
  // Records that PutRecord changed go to the file also then.
  if (JournalPlaybackPending(file) && !WriteGatheredRecords(file)) return false;
  if (!file->ReadOnly && !JournalPlaybackPending(file) && !WriteBackAndNotify(file)) {
    // What could not be written is taken back; the lock stays held.
    UndoJournalCycle(file);
    return false;
  }
  if (!UnlockRange(file->Dialog, kOpenLockOffset, static_cast<uint32_t>(ns.SlotAreaSize))) {
    return IsamFail(kIsamUnlockFailed);
  }
  ns.WriteLockHeld = 0;
  if (Engine().NetType == 1) file->InUpdateWritten = 0;
  return true;
}

void WaitForRebuildTurn(const std::string& path, int32_t wait_ms) {
  DosFileRecord dialog;
  MakeFileRecord(dialog, path);
  OpenDosFileForLocks(dialog);
  if (IsamSucceeded) {
    if (LockRangeWithWait(dialog, kRebuildTurnByte, 1, wait_ms)) {
      UnlockRange(dialog, kRebuildTurnByte, 1);
    }
    CloseDosFile(dialog);
  }
  ResetIsamStatus();
}

bool TakeRebuildTurn(const FileSetName& name, RebuildTurn& turn, int32_t wait_ms) {
  turn.Held = false;
  ResetIsamStatus();
  if (Engine().NetType != 1) return true;
  MakeFileRecord(turn.Dialog, PathsOfIndexedFile(name).Dialog);
  // Outside the share modes: the rebuild opens the dialog file alone.
  OpenDosFileForLocks(turn.Dialog);
  if (!IsamSucceeded) {
    // No dialog file: no copy has the table open shared.
    ResetIsamStatus();
    return true;
  }
  if (!LockRangeWithWait(turn.Dialog, kRebuildTurnByte, 1, wait_ms)) {
    CloseDosFile(turn.Dialog);
    ResetIsamStatus();
    return IsamFail(kIsamLockTimeout);
  }
  turn.Held = true;
  return true;
}

void GiveBackRebuildTurn(RebuildTurn& turn) {
  if (turn.Dialog.Handle >= 0) {
    if (turn.Held) UnlockRange(turn.Dialog, kRebuildTurnByte, 1);
    CloseDosFile(turn.Dialog);
  }
  turn.Held = false;
}

bool StationsWaiting(IndexedFile* file) {
  CallGuard guard(file, kNoDemand);
  if (!guard || !file->Network || file->Network->NoLocking) return false;
  return OthersWaiting(file->Dialog.Handle);
}

bool BriefWaitersThere(IndexedFile* file) {
  CallGuard guard(file, kNoDemand);
  if (!guard || !file->Network || file->Network->NoLocking) return false;
  return OthersHoldRange(file->Dialog.Handle, kBriefWaitByte, 1);
}

bool OtherStationInside(IndexedFile* file) {
  CallGuard guard(file, kNoDemand);
  if (!guard || !file->Network || file->Network->NoLocking) return false;
  return OthersHoldRange(file->Dialog.Handle, kOpenLockOffset,
                         static_cast<uint32_t>(file->Network->SlotAreaSize));
}

bool NetworkClose(IndexedFile* file) {
  NetworkState& ns = *file->Network;
  if (ns.ReadRunHeld) {
    // Closing the dialog file would drop it too; given back first so that
    // the lock service forgets it.
    ns.ReadRunHeld = 0;
    if (ns.ReadLockHeld) ReleaseReadLock(file);
  }
  if (ns.WriteLockHeld) {
    if (!NetworkUnlock(file)) return IsamFail(kIsamCloseUnlockFailed);
  }
  if (ns.StationNumber != 0) {
    if (!UnlockRange(file->Dialog, StationLockOffset(ns.StationNumber), 1)) {
      return IsamFail(kIsamStationUnlockFailed);
    }
    ns.StationNumber = 0;
  }
  return true;
}

}  // namespace wortsieb
