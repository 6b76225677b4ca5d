// Journal mode: a file opened with the journal option keeps, in its dialog
// file, before-images of everything one changing operation (AddKey,
// DeleteKey, AddRecord, DeleteRecord) touches: each header before its first
// change and each index page before its first change, but for pages the
// change hands out itself (the header played back counts them out again). A
// failed operation plays them back and the file is as before it; a program
// that stopped in the middle of one leaves them for the next open or, in
// network mode, the next station's lock, which play them back.
//
// Journal (the dialog file of a journal-mode handle):
//   0   byte   not interpreted
//   1.. records, each beginning with a word giving its kind:
//   page record (kind = item count c, 1..62), 14 + c * (Lk + 9) bytes:
//     0 word c, 2 word index k, 4 2 bytes not interpreted, 6 the c packed
//     items, 6 + c * (Lk + 9) int32 page number, 10 + c * (Lk + 9) int32
//     leftmost child
//   header record (kind 1000), 36 bytes:
//     0 word 1000, 2 word component (0 = data file, k = index k), 4 28 bytes
//     the header (IndexHeader layout; for the data file the 21 bytes of the
//     DataHeader with in-update 0, then zeros), 32 int32 relink value: -2 =
//     none, else the link the first free record or page held before the
//     operation took it
//   record image (kind 1001), 8 + R bytes (R = record length):
//     0 word 1001, 2 word 0 (the data file), 4 int32 record number, 8 the
//     R bytes the record held before the change
//   a word 2000 in place of a kind ends the journal (a station table).
// The first header record of a component holds its state before the
// change; further ones of the same component serve only to give a number
// its link back (the status word of a record freed by the change).
// A journal with no records is one byte long.
//
// Within one journaled change a component hands out every number of its
// free chain before it grows. Each number taken that was free before the
// change gets a header record whose first free number is that number and
// whose relink value is its link, so that playback gives it its link back;
// such a page gets no before-image (what it held as a free page is only
// its link). A page freed within the change and taken again needs
// neither: its before-image restores it. A record that held a rule before
// the change, freed within it and taken again, gets a record image before
// it is written over: the record of its freeing gives back only its status
// word, and the rule would otherwise be gone from the data file while its
// keys are back in the index.
// Unshared handles journal each operation as one change; shared handles
// the whole lock cycle (below).
//
// Shared, the records of a cycle are gathered in memory and go to the file
// in as few writes as possible, always before the first write they
// protect: a page, a header, the in-update byte, anything in the data
// file (WriteJournalAhead). A cycle that never had to write them leaves
// the station table in the file untouched.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "isam/indexed_file.h"

namespace wortsieb {

inline constexpr uint16_t kHeaderRecordKind = 1000;
inline constexpr uint16_t kRecordImageKind = 1001;
inline constexpr int kHeaderRecordSize = 36;
inline constexpr int32_t kNoRelink = -2;

struct PageBuffer;

struct JournalState {
  bool Active = false;      // inside a changing operation
  bool Written = false;     // a record was appended in this operation
  bool KnownEmpty = false;  // the file is a journal that ends at `end`
  // A playback failed: the journal holds the images of an unfinished
  // change and takes no further records until it has been played back.
  bool PlaybackPending = false;
  // Shared: a failed operation played back the whole lock cycle.
  bool CycleUndone = false;
  int64_t End = 1;  // where the next record goes
  // Shared: records of the cycle not yet in the file (they go at End).
  std::vector<uint8_t> Pending;
  uint8_t HeaderJournaled[kMaxIndexes + 1] = {};
  // The numbers a component had before the change (its first header
  // record): a page or record above them was handed out within the change
  // and needs no image.
  int32_t PagesBefore[kMaxIndexes + 1] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  // Records handed out from the free chain in this change, or given an
  // image: what they held before the change is restored already.
  std::unordered_set<int32_t> RecordsTaken;
  // (component << 32 | number) freed in this change.
  std::unordered_set<uint64_t> Freed;
  // (index << 32 | page) journaled in this operation; a lock cycle of a
  // shared handle may journal thousands.
  std::unordered_set<uint64_t> Pages;
};

// Allocates or frees the handle's journal state (journal handles only).
bool AttachJournal(IndexedFile* file);
void DetachJournal(IndexedFile* file);

// Brackets a changing operation; Begin does nothing for other handles. A
// journal whose playback failed is played back first; if that fails
// again, Begin fails (kIsamPlaybackFailed) and the operation must not run.
bool BeginJournaledOperation(IndexedFile* file, uint16_t undone);
// Shared handles journal a whole lock cycle (every operation between
// LockIndexedFile and UnlockIndexedFile) as one change: a station killed
// in the middle of a record operation leaves neither a record without its
// keys nor keys without their record. Begin at the lock; Finish empties
// the journal at the unlock, once everything is written back.
void BeginJournalCycle(IndexedFile* file);
bool FinishJournalCycle(IndexedFile* file);
// After a failed write-back at the unlock: plays the cycle back (keeping
// the status of the failure), or leaves it pending.
void UndoJournalCycle(IndexedFile* file);
// Whether the journal still holds an unfinished change (its playback
// failed): nothing may be written over it.
bool JournalPlaybackPending(const IndexedFile* file);
// Ends it: on success writes the operation through (key operations: every
// dirty page and header; record operations: the data header) and empties
// the journal, or for a shared handle leaves both to the unlock; on
// failure, or when that fails, plays the journal back and fails with
// `undone` (kIsamAddRecordUndone..kIsamDeleteKeyUndone) if something had
// been journaled.
void EndJournaledOperation(IndexedFile* file, bool key_operation, uint16_t undone);

// Hooks of the changing code, no-ops outside a journaled operation.
bool JournalPage(IndexedFile* file, PageBuffer* buffer);
bool JournalHeader(IndexedFile* file, int component, int32_t relink = kNoRelink);
// Before record `record` of the data file is freed: a header record that
// gives it back its status word 0 on playback.
bool JournalFreedRecord(IndexedFile* file, int32_t record);
// Before AllocateNumber takes `number`, the head of the component's free
// chain whose link is `link`: the header record that gives it its link
// back on playback (see above).
bool JournalTakenNumber(IndexedFile* file, int component, int32_t number, int32_t link);
// After FreeNumber gave `number` to the chain.
void JournalFreedNumber(IndexedFile* file, int component, int32_t number);
// Before a journaled page buffer is written to the index file.
bool CommitJournalBeforePageWrite(IndexedFile* file);
// Before any other write that the journal may protect (headers, the
// in-update byte, the data file): writes the gathered records.
bool WriteJournalAhead(IndexedFile* file);

// Plays the journal back (kIsamPlaybackReadOnly read only,
// kIsamPlaybackFailed on any failure).
bool PlaybackJournal(IndexedFile* file);
// Truncates the journal to its first byte (committed unless shared).
bool EmptyJournal(IndexedFile* file);

// Whether the handle is shared between stations (network type 1 and the
// network option).
bool SharedHandle(const IndexedFile* file);

}  // namespace wortsieb
