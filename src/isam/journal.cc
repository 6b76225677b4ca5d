#include "isam/journal.h"

#include <algorithm>
#include <new>
#include <unordered_set>

#include "isam/dos_file.h"
#include "isam/error_numbers.h"
#include "isam/network_state.h"
#include "isam/page.h"
#include "isam/page_pool.h"
#include "isam/record_gather.h"
#include "isam/status.h"

namespace wortsieb {

namespace {

uint64_t PageTag(int index, int32_t page) {
  return uint64_t{static_cast<uint32_t>(index)} << 32 | static_cast<uint32_t>(page);
}

bool Commit(DosFileRecord& record) {
  bool committed = false;
  CommitDosFile(record, committed);
  return IsamSucceeded;
}

// Before the first record of an operation: the journal must start at
// offset 1. In network mode that overwrites the station table, which the
// unlock writes again.
bool MakeReady(IndexedFile* file) {
  JournalState& js = *file->JournalState;
  if (js.KnownEmpty) return true;
  if (file->Network) file->Network->JournalNoticePending = 1;
  TruncateDosFile(file->Dialog, 1);
  if (!IsamSucceeded) return false;
  js.End = 1;
  js.KnownEmpty = true;
  return true;
}

// Shared: where records go before the file, at most this many bytes.
constexpr size_t kPendingLimit = size_t{256} << 10;

// Writes bytes at the journal's end. The part of a failed write that
// reached the file is cut off again, so that no later, shorter record
// leaves pieces of this one behind it; if that fails too, the journal
// takes no more records until it has been played back.
bool WriteAtEnd(IndexedFile* file, const std::vector<uint8_t>& bytes) {
  JournalState& js = *file->JournalState;
  WriteBlockAt(file->Dialog, js.End, static_cast<int64_t>(bytes.size()), bytes.data());
  if (!IsamSucceeded) {
    const uint16_t error = IsamError;
    TruncateDosFile(file->Dialog, js.End);
    if (!IsamSucceeded) js.PlaybackPending = true;
    IsamFail(error);
    return false;
  }
  js.End += static_cast<int64_t>(bytes.size());
  return true;
}

// Writes the gathered records at End, the first ones of a cycle after
// cutting the file to its first byte (MakeReady): a write that fails part
// way then leaves a record cut short at the end, which playback ignores,
// and never pieces of the station table behind the records. A failed
// write is cut off again and the records stay gathered for the next
// attempt.
bool WritePending(IndexedFile* file) {
  JournalState& js = *file->JournalState;
  if (js.Pending.empty()) return true;
  if (!MakeReady(file) || !WriteAtEnd(file, js.Pending)) return false;
  js.Pending.clear();
  return true;
}

bool Append(IndexedFile* file, const std::vector<uint8_t>& record) {
  JournalState& js = *file->JournalState;
  if (SharedHandle(file)) {
    if (js.Pending.size() + record.size() > kPendingLimit && !WritePending(file)) return false;
    if (js.Pending.capacity() == 0) js.Pending.reserve(kPendingLimit);
    js.Pending.insert(js.Pending.end(), record.begin(), record.end());
    js.Written = true;
    return true;
  }
  if (!MakeReady(file) || !WriteAtEnd(file, record)) return false;
  js.Written = true;
  return true;
}

// A header record of the component as it is now; playing it back gives
// the link at its first free number the value relink.
std::vector<uint8_t> HeaderRecord(const IndexedFile* file, int component, int32_t relink) {
  std::vector<uint8_t> rec(kHeaderRecordSize, 0);
  StoreWord(rec.data(), kHeaderRecordKind);
  StoreWord(rec.data() + 2, static_cast<uint16_t>(component));
  EncodeComponentHeader(file, component, rec.data() + 4);
  StoreInt32(rec.data() + 32, relink);
  return rec;
}

// The bytes of the journal from `offset`; fewer at its end.
bool ReadAt(IndexedFile* file, int64_t offset, int64_t wanted, int64_t file_size,
            std::vector<uint8_t>& bytes) {
  int64_t available = std::min(wanted, file_size - offset);
  if (available < 0) available = 0;
  bytes.assign(static_cast<size_t>(available), 0);
  if (available == 0) return true;
  ReadBlockAt(file->Dialog, offset, available, bytes.data());
  return IsamSucceeded;
}

void ForgetPositions(IndexedFile* file) {
  for (IndexDescriptor& d : file->Descriptors) {
    d.PositionValid = 0;
    d.Depth = 0;
  }
}

bool ClearOperation(JournalState& js) {
  js.Active = false;
  js.Written = false;
  js.CycleUndone = false;
  std::fill(std::begin(js.HeaderJournaled), std::end(js.HeaderJournaled), 0);
  std::fill(std::begin(js.PagesBefore), std::end(js.PagesBefore), INT32_MAX);
  js.Freed.clear();
  js.Pages.clear();
  js.RecordsTaken.clear();
  return true;
}

bool PlayPageRecord(IndexedFile* file, const std::vector<uint8_t>& rec, int64_t index_size) {
  const int count = LoadWord(rec.data());
  const int k = LoadWord(rec.data() + 2);
  if (k < 1 || k > file->IndexCount) return false;
  const IndexDescriptor& d = file->Descriptors[static_cast<size_t>(k)];
  const int item = d.KeyLength + 9;
  const size_t items_end = 6 + static_cast<size_t>(count) * item;
  const int32_t page = LoadInt32(rec.data() + items_end);
  const int32_t leftmost = LoadInt32(rec.data() + items_end + 4);
  const int64_t position = static_cast<int64_t>(page) * file->RowSize + d.RowOffset;
  if (page < 1 || position + static_cast<int64_t>(items_end) > index_size) return false;
  std::vector<uint8_t> bytes(rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(items_end));
  StoreWord(bytes.data(), static_cast<uint16_t>(count));
  StoreInt32(bytes.data() + 2, leftmost);
  WriteBlockAt(file->Index, position, static_cast<int64_t>(bytes.size()), bytes.data());
  return IsamSucceeded;
}

// relinked: the numbers (PageTag of component and number) that got their
// link back from an earlier record of the journal.
bool PlayHeaderRecord(IndexedFile* file, const std::vector<uint8_t>& rec, uint8_t* taken,
                      std::unordered_set<uint64_t>& relinked) {
  const int component = LoadWord(rec.data() + 2);
  if (component > file->IndexCount) return false;
  const uint8_t* image = rec.data() + 4;
  const int32_t relink = LoadInt32(rec.data() + 32);
  // The number the operation took from the free chain, or freed, gets the
  // link it held before. The first record that names a number holds what
  // it held before the whole change: a number taken from the chain and
  // freed again within one lock cycle goes back to the chain, not into use.
  const int32_t head = LoadInt32(image);
  if (relink != kNoRelink && relinked.insert(PageTag(component, head)).second) {
    const int32_t allocated = LoadInt32(image + 8);
    if (head < 1 || head > allocated) return false;
    const IndexDescriptor& d = file->Descriptors[static_cast<size_t>(component)];
    const int64_t position = component == 0
                                 ? static_cast<int64_t>(head) * d.Size
                                 : static_cast<int64_t>(head) * file->RowSize + d.RowOffset;
    uint8_t link[4];
    StoreInt32(link, relink);
    WriteBlockAt(component == 0 ? file->Data : file->Index, position, 4, link);
    if (!IsamSucceeded) return false;
  }
  // The first header record of a component holds its state before the
  // change; later ones only give numbers their links back.
  if (taken[component]) return true;
  taken[component] = 1;
  if (!DecodeComponentHeader(file, component, image)) return false;
  IndexDescriptor& d = file->Descriptors[static_cast<size_t>(component)];
  if (component == 0 ? !WriteDataHeader(file, 0) : !WriteIndexHeader(file, component)) return false;
  d.HeaderDirty = 0;
  d.HeaderWritten = 1;
  return true;
}

// A record image: the record gets back what it held before the change.
bool PlayRecordImage(IndexedFile* file, const std::vector<uint8_t>& rec, int64_t data_size) {
  const int32_t size = file->Descriptors[0].Size;
  const int32_t record = LoadInt32(rec.data() + 4);
  const int64_t position = static_cast<int64_t>(record) * size;
  if (LoadWord(rec.data() + 2) != 0 || record < 1 || position + size > data_size) return false;
  WriteBlockAt(file->Data, position, size, rec.data() + 8);
  return IsamSucceeded != 0;
}

// Cuts the file to `wanted` bytes when it is longer.
bool CutFileTo(DosFileRecord& record, int64_t wanted) {
  int64_t size = 0;
  DosFileSize(record, size);
  if (!IsamSucceeded) return false;
  if (size > wanted) TruncateDosFile(record, wanted);
  return IsamSucceeded != 0;
}

// The records and pages that the played-back change added lie past the
// ones the headers count now: the data file is cut to (allocated + 1)
// records and the index file to the rows of the most pages an index has,
// so that nothing that reads a file by its length (a rebuild) finds them.
bool CutFilesToTheirHeaders(IndexedFile* file) {
  const IndexDescriptor& data = file->Descriptors[0];
  if (data.Allocated < 0 || data.Size < 1) return false;
  if (!CutFileTo(file->Data, (static_cast<int64_t>(data.Allocated) + 1) * data.Size)) return false;
  if (file->IndexCount < 1 || file->RowSize < 1) return true;
  int32_t rows = 0;
  for (int k = 1; k <= file->IndexCount && k < static_cast<int>(file->Descriptors.size()); ++k) {
    rows = std::max(rows, file->Descriptors[static_cast<size_t>(k)].Allocated);
  }
  if (!CutFileTo(file->Index, (static_cast<int64_t>(rows) + 1) * file->RowSize)) return false;
  file->Rows = rows;
  file->RowsInFile = std::min(file->RowsInFile, rows);
  return true;
}

}  // namespace

bool AttachJournal(IndexedFile* file) {
  if (file->JournalState) return true;
  file->JournalState = new (std::nothrow) JournalState();
  return file->JournalState != nullptr || IsamFail(kIsamOpenNoMemory);
}

void DetachJournal(IndexedFile* file) {
  delete file->JournalState;
  file->JournalState = nullptr;
}

bool BeginJournaledOperation(IndexedFile* file, uint16_t undone) {
  JournalState* js = file->JournalState;
  if (!js) return true;
  if (js->PlaybackPending && !PlaybackJournal(file)) return false;
  // The lock cycle was undone by a failed operation: the caller's view of
  // the file is gone, so nothing more is changed until the unlock.
  if (js->CycleUndone) return IsamFail(undone);
  // Shared, the images stand for the whole lock cycle.
  if (!SharedHandle(file)) ClearOperation(*js);
  js->Active = true;
  return true;
}

void BeginJournalCycle(IndexedFile* file) {
  if (JournalState* js = file->JournalState) {
    ClearOperation(*js);
    js->Pending.clear();
    js->KnownEmpty = false;
  }
}

bool FinishJournalCycle(IndexedFile* file) {
  JournalState* js = file->JournalState;
  if (!js || !js->Written || js->PlaybackPending) return true;
  // Records that never had to reach the file protect nothing written.
  js->Pending.clear();
  if (js->KnownEmpty && !EmptyJournal(file)) return false;
  ClearOperation(*js);
  return true;
}

void UndoJournalCycle(IndexedFile* file) {
  JournalState* js = file->JournalState;
  if (!js || !js->Written || js->PlaybackPending) return;
  const uint16_t error = IsamError;
  ClearOperation(*js);
  if (PlaybackJournal(file)) {
    js->CycleUndone = true;
  } else {
    js->PlaybackPending = true;
  }
  IsamFail(error);
}

bool JournalPlaybackPending(const IndexedFile* file) {
  return file->JournalState != nullptr && file->JournalState->PlaybackPending;
}

bool JournalHeader(IndexedFile* file, int component, int32_t relink) {
  JournalState* js = file->JournalState;
  if (!js || !js->Active || js->HeaderJournaled[component]) return true;
  if (!Append(file, HeaderRecord(file, component, relink))) return false;
  js->HeaderJournaled[component] = 1;
  js->PagesBefore[component] = file->Descriptors[component].Allocated;
  return true;
}

bool JournalFreedRecord(IndexedFile* file, int32_t record) {
  JournalState* js = file->JournalState;
  if (!js || !js->Active) return true;
  // A header record whose first free number is the freed record and whose
  // relink value is 0: playing it back writes 0, the status word of a
  // record in use, over the link the freeing writes there.
  std::vector<uint8_t> rec = HeaderRecord(file, 0, 0);
  StoreInt32(rec.data() + 4, record);
  if (LoadInt32(rec.data() + 4 + 8) < record) StoreInt32(rec.data() + 4 + 8, record);
  return Append(file, rec);
}

namespace {

// The image of record `record` as it was before the change: its bytes now,
// with the status word 0 of a record in use in place of its free link.
bool JournalRecordImage(IndexedFile* file, int32_t record) {
  const int32_t size = file->Descriptors[0].Size;
  std::vector<uint8_t> rec(8 + static_cast<size_t>(size), 0);
  StoreWord(rec.data(), kRecordImageKind);
  StoreWord(rec.data() + 2, 0);
  StoreInt32(rec.data() + 4, record);
  if (!ReadDataBytes(file, static_cast<int64_t>(record) * size, size, rec.data() + 8)) return false;
  StoreInt32(rec.data() + 8, 0);
  return Append(file, rec);
}

}  // namespace

bool JournalTakenNumber(IndexedFile* file, int component, int32_t number, int32_t link) {
  JournalState* js = file->JournalState;
  if (!js || !js->Active) return true;
  const uint64_t tag = PageTag(component, number);
  if (!js->HeaderJournaled[component]) {
    // The component's first record: its state before the change, whose
    // first free number is this one.
    if (!JournalHeader(file, component, link)) return false;
  } else if (!js->Freed.contains(tag)) {
    if (!Append(file, HeaderRecord(file, component, link))) return false;
  }
  // A page that was free before the change needs no before-image, and one
  // freed within it has its image already.
  if (component != 0) {
    js->Pages.insert(tag);
    return true;
  }
  // A record that held a rule before the change, freed within it: what
  // it held goes to the journal before the new record is written over it.
  if (js->Freed.contains(tag) && !js->RecordsTaken.contains(number) &&
      number <= js->PagesBefore[0] && !JournalRecordImage(file, number)) {
    return false;
  }
  js->RecordsTaken.insert(number);
  return true;
}

void JournalFreedNumber(IndexedFile* file, int component, int32_t number) {
  JournalState* js = file->JournalState;
  if (js && js->Active) js->Freed.insert(PageTag(component, number));
}

bool JournalPage(IndexedFile* file, PageBuffer* buffer) {
  JournalState* js = file->JournalState;
  if (!js || !js->Active) return true;
  const int k = PageIndex(buffer);
  const int32_t page = PageNumber(buffer);
  // Playback gives the index back its count of pages, and a new page is
  // then no page of it any more: what it held does not matter.
  if (page > js->PagesBefore[k]) return true;
  const uint64_t tag = PageTag(k, page);
  if (js->Pages.contains(tag)) return true;
  const IndexDescriptor& d = file->Descriptors[static_cast<size_t>(k)];
  const PageView view(PageData(buffer));
  const int count = view.Count();
  if (count < 1 || count > kMaxItems) return IsamCorrupt("journal: page without items");
  const int item = d.KeyLength + 9;
  std::vector<uint8_t> rec(14 + static_cast<size_t>(count) * item);
  StoreWord(rec.data(), static_cast<uint16_t>(count));
  StoreWord(rec.data() + 2, static_cast<uint16_t>(k));
  rec[4] = view.data()[4];
  rec[5] = view.data()[5];
  for (int i = 1; i <= count; ++i) {
    std::copy(view.Slot(i), view.Slot(i) + item,
              rec.begin() + 6 + static_cast<std::ptrdiff_t>(i - 1) * item);
  }
  StoreInt32(rec.data() + 6 + static_cast<size_t>(count) * item, page);
  StoreInt32(rec.data() + 10 + static_cast<size_t>(count) * item, view.LeftmostChild());
  if (!Append(file, rec)) return false;
  js->Pages.insert(tag);
  MarkJournaled(buffer);
  return true;
}

bool CommitJournalBeforePageWrite(IndexedFile* file) {
  if (!file->JournalState) return true;
  if (SharedHandle(file) ? !WritePending(file) : !Commit(file->Dialog)) return false;
  ClearJournaledMarks(file);
  return true;
}

bool WriteJournalAhead(IndexedFile* file) {
  return !file->JournalState || !SharedHandle(file) || WritePending(file);
}

bool EmptyJournal(IndexedFile* file) {
  TruncateDosFile(file->Dialog, 1);
  if (!IsamSucceeded) return false;
  if (!SharedHandle(file) && !Commit(file->Dialog)) return false;
  if (JournalState* js = file->JournalState) {
    js->End = 1;
    js->KnownEmpty = true;
  }
  return true;
}

void EndJournaledOperation(IndexedFile* file, bool key_operation, uint16_t undone) {
  JournalState* js = file->JournalState;
  if (!js || !js->Active) return;
  js->Active = false;
  const bool shared = SharedHandle(file);
  bool ok = IsamSucceeded != 0;
  // Shared, the whole lock cycle is written back at the unlock.
  if (ok && shared) {
    ResetIsamStatus();
    return;
  }
  if (ok) {
    if (key_operation) {
      if (!shared && js->Written) ok = Commit(file->Dialog);
      if (ok) ClearJournaledMarks(file);
      ok = ok && WriteBackFile(file, false);
      if (ok && !shared && file->IndexCount > 0) ok = Commit(file->Index);
    } else {
      ok = WriteDataHeader(file, 0);
      if (ok) {
        file->Descriptors[0].HeaderDirty = 0;
        file->Descriptors[0].HeaderWritten = 1;
      }
      if (ok && !shared) ok = Commit(file->Data);
    }
    if (!shared) {
      if (ok && js->Written) ok = EmptyJournal(file);
      if (ok) ClearOperation(*js);
    }
    if (ok) {
      ResetIsamStatus();
      return;
    }
  }
  const uint16_t error = IsamError;
  const bool written = js->Written;
  ClearOperation(*js);
  if (written && PlaybackJournal(file)) {
    js->CycleUndone = shared;
    IsamFail(undone);
  } else {
    if (written) js->PlaybackPending = true;
    IsamFail(error);
  }
}

bool PlaybackJournal(IndexedFile* file) {
  if (file->ReadOnly) return IsamFail(kIsamPlaybackReadOnly);
  ++file->IndexChanges;
  ForgetFile(file);
  DropGatheredRecords(file);
  auto fail = [] { return IsamFail(kIsamPlaybackFailed); };
  // Records that cannot reach the file protect nothing that was written
  // (each write they protect waits for them): the headers they hold are
  // then read again from the files instead.
  bool reread_headers = false;
  if (JournalState* js = file->JournalState; js && !js->Pending.empty()) {
    if (!js->KnownEmpty) {
      // Nothing of the cycle is in the file: neither are its changes.
      js->Pending.clear();
      for (int i = 0; i <= file->IndexCount; ++i) {
        if (!ReadComponentHeader(file, i)) return fail();
      }
      js->PlaybackPending = false;
      ForgetPositions(file);
      ResetIsamStatus();
      return true;
    }
    if (!WritePending(file)) {
      js->Pending.clear();
      reread_headers = true;
    }
  }
  int64_t size = 0;
  DosFileSize(file->Dialog, size);
  if (!IsamSucceeded) return fail();
  int64_t data_size = 0;
  DosFileSize(file->Data, data_size);
  if (!IsamSucceeded) return fail();
  int64_t index_size = 0;
  if (file->IndexCount > 0) {
    DosFileSize(file->Index, index_size);
    if (!IsamSucceeded) return fail();
  }
  std::vector<uint8_t> bytes;
  if (!ReadAt(file, 0, 1, size, bytes)) return fail();
  const uint8_t first = bytes.empty() ? 0 : bytes[0];
  WriteBlockAt(file->Dialog, 0, 1, &first);
  if (!IsamSucceeded) return fail();
  if (size < 1) size = 1;

  bool at_table = false;
  uint8_t taken[kMaxIndexes + 1] = {};
  std::unordered_set<uint64_t> relinked;
  int64_t position = 1;
  for (;;) {
    if (!ReadAt(file, position, 4, size, bytes)) return fail();
    if (bytes.size() < 2) break;
    const uint16_t kind = LoadWord(bytes.data());
    if (kind == kStationTableMark) {
      at_table = true;
      break;
    }
    int64_t length = 0;
    if (kind >= 1 && kind <= kMaxItems) {
      if (bytes.size() < 4) break;
      const int k = LoadWord(bytes.data() + 2);
      if (k < 1 || k > file->IndexCount) return fail();
      length = 14 + int64_t{kind} * (file->Descriptors[static_cast<size_t>(k)].KeyLength + 9);
    } else if (kind == kHeaderRecordKind) {
      length = kHeaderRecordSize;
    } else if (kind == kRecordImageKind) {
      length = 8 + int64_t{file->Descriptors[0].Size};
    } else {
      return fail();
    }
    if (!ReadAt(file, position, length, size, bytes)) return fail();
    // A record cut short was being written when its writer stopped; what
    // it describes was not changed yet.
    if (static_cast<int64_t>(bytes.size()) < length) break;
    const bool played = kind == kHeaderRecordKind  ? PlayHeaderRecord(file, bytes, taken, relinked)
                        : kind == kRecordImageKind ? PlayRecordImage(file, bytes, data_size)
                                                   : PlayPageRecord(file, bytes, index_size);
    if (!played) return fail();
    position += length;
  }
  for (int i = 0; reread_headers && i <= file->IndexCount; ++i) {
    if (!taken[i] && !ReadComponentHeader(file, i)) return fail();
  }
  if (!CutFilesToTheirHeaders(file)) return fail();
  if (at_table && !SharedHandle(file)) {
    if (!WriteDataHeader(file, 0)) return fail();
    if (!Commit(file->Data)) return fail();
    if (file->IndexCount > 0 && !Commit(file->Index)) return fail();
  }
  if (!EmptyJournal(file)) return fail();
  if (file->JournalState) file->JournalState->PlaybackPending = false;
  ForgetPositions(file);
  ResetIsamStatus();
  return true;
}

}  // namespace wortsieb
