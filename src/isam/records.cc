/*
 * Adds, deletes, reads and overwrites fixed-size records by number. Each public call first builds
 * a CallGuard with its lock demands and returns if that refuses. Adding and deleting also run
 * between BeginJournaledOperation and EndJournaledOperation, and set the in-update mark before a
 * number is allocated or freed. Record bytes pass through the gathered run, so a read also sees
 * records that have not reached the data file.
 */
#include "isam/call_guard.h"
#include "isam/indexed_file.h"
#include "isam/isam.h"
#include "isam/journal.h"
#include "isam/record_gather.h"
#include "isam/status.h"

namespace wortsieb {

namespace {

// Widened before multiplying: record 3,000,000 of 1,000 bytes lies at 3,000,000,000, beyond
// int32_t. Number 0 gives the start of the file, where SetInUpdateMark has its byte, so PutRecord
// refuses it.
int64_t RecordPosition(const IndexedFile* file, int32_t ref) {
  return static_cast<int64_t>(ref) * file->Descriptors[0].Size;
}

}  // namespace

bool SetInUpdateMark(IndexedFile* file) {
  if (file->InUpdateWritten) return true;
  file->InUpdateWritten = 1;
  // With a journal only the flag in memory is set; the byte in the data file stays as it is.
  if (file->Journal) return true;
  const uint8_t one = 1;
  WriteBlockAt(file->Data, 20, 1, &one);
  if (!IsamSucceeded) {
    // Not on disk, so the next change must try again.
    file->InUpdateWritten = 0;
    return false;
  }
  return true;
}

namespace {

void AddRecordBody(IndexedFile* file, int32_t& ref, const void* buffer) {
  if (!SetInUpdateMark(file)) return;
  IndexDescriptor& d = file->Descriptors[0];
  // Taken before AllocateNumber, which may move the head of the free chain; the undo below needs
  // the old head.
  const int32_t first_free = d.FirstFree;
  int32_t n = 0;
  if (!AllocateNumber(file, n, 0)) return;
  ref = n;
  if (!GatherRecordWrite(file, RecordPosition(file, n), d.Size, buffer)) {
    // The header must not count a record that was never written, and the
    // slot must not read as a record in use: a write that failed part-way
    // may have put the zero status word there already.
    const uint16_t error = IsamError;
    // A reused slot goes back to the front of the chain. With the chain 7, 4 the allocation took 7
    // and left 4 as head: the undo links 7 to 4 again and makes 7 the head.
    if (d.Reused) {
      uint8_t link[4];
      StoreInt32(link, d.FirstFree);
      WriteDataBytes(file, RecordPosition(file, n), 4, link);
      d.FirstFree = first_free;
      ++d.FreeCount;
    } else {
      CutDataFile(file, RecordPosition(file, n));
      --d.Allocated;
    }
    // The undo steps set the status themselves, so the error of the failed write is put back last.
    IsamFail(error);
  }
}

void DeleteRecordBody(IndexedFile* file, int32_t ref) {
  // Tested before the mark is set, so a refused number leaves the file unmarked.
  if (ref < 1 || ref > file->Descriptors[0].Allocated) {
    IsamFail(kIsamRecordOutOfRange);
    return;
  }
  if (!SetInUpdateMark(file)) return;
  FreeNumber(file, ref, 0);
}

}  // namespace

void AddRecord(IndexedFile* file, int32_t& ref, const void* buffer) {
  CallGuard guard(file, kChanging | kNeedsWriteLock);
  if (!guard) return;
  if (!BeginJournaledOperation(file, kIsamAddRecordUndone)) return;
  AddRecordBody(file, ref, buffer);
  EndJournaledOperation(file, false, kIsamAddRecordUndone);
}

void DeleteRecord(IndexedFile* file, int32_t ref) {
  CallGuard guard(file, kChanging | kNeedsWriteLock);
  if (!guard) return;
  if (!BeginJournaledOperation(file, kIsamDeleteRecordUndone)) return;
  DeleteRecordBody(file, ref);
  EndJournaledOperation(file, false, kIsamDeleteRecordUndone);
}

void GetRecord(IndexedFile* file, int32_t ref, void* buffer, bool no_lock_check) {
  CallGuard guard(file, no_lock_check ? kNoDemand : kReadLock);
  if (!guard) return;
  ReadDataBytes(file, RecordPosition(file, ref), file->Descriptors[0].Size, buffer);
}

void PutRecord(IndexedFile* file, int32_t ref, const void* buffer, bool no_lock_check) {
  CallGuard guard(file, no_lock_check ? kChanging : (kChanging | kNeedsWriteLock));
  if (!guard) return;
  if (ref == 0) {
    IsamFail(kIsamRecordZero);
    return;
  }
  GatherRecordWrite(file, RecordPosition(file, ref), file->Descriptors[0].Size, buffer);
}

}  // namespace wortsieb
