#include "isam/indexed_file.h"

#include <new>

#include "isam/call_guard.h"
#include "isam/engine_state.h"
#include "isam/isam.h"
#include "isam/journal.h"
#include "isam/network_state.h"
#include "isam/page_pool.h"
#include "isam/record_gather.h"
#include "isam/status.h"

namespace wortsieb {

namespace {

// Set only inside OpenIndexedFileToRebuild: the open takes a data file whose
// in-update mark is set.
bool open_accepts_in_update_mark = false;

int32_t PageSizeFor(int key_length) { return kMaxItems * (key_length + 9) + 6; }

// Keeps the first failure of a sequence of clean-up steps.
struct FirstError {
  uint16_t Error = 0;
  void Note() {
    if (!IsamSucceeded && Error == 0) Error = IsamError;
  }
};

void CloseIfOpen(DosFileRecord& record) {
  if (record.Handle >= 0) CloseDosFile(record);
}

// Deletes a file unless another program has it open.
void EraseIfFree(DosFileRecord& record) {
  if (record.Handle >= 0) CloseDosFile(record);
  OpenDosFile(record, DosOpen{});
  if (IsamSucceeded) {
    CloseDosFile(record);
    EraseDosFile(record);
  }
  ResetIsamStatus();
}

// Closes what an unfinished open or create left open and frees the handle;
// the status keeps `error`.
void Abandon(IndexedFile* file, uint16_t error) {
  ForgetFile(file);
  // Closing the dialog file gives back every lock this open took.
  CloseIfOpen(file->Index);
  CloseIfOpen(file->Data);
  CloseIfOpen(file->Dialog);
  delete file->Network;
  file->Network = nullptr;
  DetachJournal(file);
  file->Signature = 0;
  delete file;
  IsamFail(error);
}

// How an open meets the dialog file: shared with other copies or alone,
// read only, and whether it needs the file (a missing one is then made).
struct DialogAccess {
  bool Shared = false;
  bool ReadOnly = false;
  bool Needed = false;
};

// What the open found: whether the dialog file is open now, and whether
// this open made it.
struct DialogFound {
  bool Open = false;
  bool Created = false;
};

// Opens the dialog file, creating it with one byte when it is missing and
// needed. Another program that creates it at the same moment wins; this
// one then opens that file.
bool OpenOrCreateDialog(DosFileRecord& dialog, DialogAccess access, DialogFound& found) {
  found = {};
  for (int attempt = 0; attempt < 3; ++attempt) {
    OpenDosFile(dialog, DosOpen{.Shared = access.Shared, .ReadOnly = access.ReadOnly});
    if (IsamSucceeded) {
      found.Open = true;
      return true;
    }
    if (IsamError != kIsamFileNotFound) return false;
    ResetIsamStatus();
    if (!access.Needed) return true;
    if (access.ReadOnly) return IsamFail(kIsamNoDialogFile);
    CreateNewDosFile(dialog);
    if (!IsamSucceeded) {
      // Another program has just made it.
      if (IsamError == kIsamBadAccess) continue;
      return false;
    }
    const uint8_t zero = 0;
    WriteBlockAt(dialog, 0, 1, &zero);
    const uint16_t error = IsamSucceeded ? 0 : IsamError;
    CloseDosFile(dialog);
    if (error != 0) return IsamFail(error);
    found.Created = true;
  }
  return IsamFail(kIsamNoDialogFile);
}

bool ReadDataHeader(IndexedFile* file, uint8_t& in_update, int& index_count) {
  uint8_t raw[kDataHeaderSize];
  ReadBlockAt(file->Data, 0, kDataHeaderSize, raw);
  if (!IsamSucceeded) return false;
  IndexDescriptor& d = file->Descriptors[0];
  d.FirstFree = LoadInt32(raw + 0);
  d.FreeCount = LoadInt32(raw + 4);
  d.Allocated = LoadInt32(raw + 8);
  d.Size = LoadInt32(raw + 12);
  index_count = raw[16];
  in_update = raw[20];
  return true;
}

bool ReadIndexHeader(IndexedFile* file, int k) {
  uint8_t raw[kIndexHeaderSize];
  IndexDescriptor& d = file->Descriptors[k];
  ReadBlockAt(file->Index, d.RowOffset, kIndexHeaderSize, raw);
  if (!IsamSucceeded) return false;
  d.FirstFree = LoadInt32(raw + 0);
  d.FreeCount = LoadInt32(raw + 4);
  d.Allocated = LoadInt32(raw + 8);
  d.Size = LoadInt32(raw + 12);
  d.Root = LoadInt32(raw + 16);
  d.Duplicates = raw[20];
  d.Entries = LoadInt32(raw + 22);
  const uint16_t items = LoadWord(raw + 26);
  d.ItemsPerPage = items == 0 ? kMaxItems : items;
  if (d.ItemsPerPage > kMaxItems) return IsamFail(kIsamTooManyItems);
  // The key length follows from page size and items per page; the size
  // must fit them exactly.
  const int64_t scaled = (static_cast<int64_t>(d.Size) * 10000 - 60000) / d.ItemsPerPage - 90000;
  if (scaled % 10000 != 0) return IsamFail(kIsamBadPageSize);
  if (scaled < 10000 || scaled > 1450000) return IsamFail(kIsamHeaderKeyLength);
  d.KeyLength = static_cast<uint8_t>(scaled / 10000);
  d.Depth = 0;
  d.HeaderDirty = 0;
  d.HeaderWritten = 0;
  d.Reused = 0;
  d.RepositionAllowed = 1;
  d.PositionValid = 0;
  return true;
}

// A free chain head and count that contradict each other or the allocated
// count.
bool ChainFieldsAgree(const IndexDescriptor& d) {
  if (d.Allocated < 0 || d.FreeCount < 0 || d.FreeCount > d.Allocated) return false;
  if (d.FirstFree == -1) return d.FreeCount == 0;
  return d.FirstFree >= 1 && d.FirstFree <= d.Allocated && d.FreeCount > 0;
}

// Headers of a cleanly closed file agree with the sizes of its files.
bool HeadersAgreeWithFiles(IndexedFile* file) {
  const IndexDescriptor& data = file->Descriptors[0];
  if (data.Size <= 20) return IsamCorrupt("open: record length of 20 or less", kIsamDamaged);
  if (!ChainFieldsAgree(data)) return IsamCorrupt("open: data free chain fields", kIsamDamaged);
  int64_t size = 0;
  DosFileSize(file->Data, size);
  if (!IsamSucceeded) return false;
  if (size < (static_cast<int64_t>(data.Allocated) + 1) * data.Size) {
    return IsamCorrupt("open: allocated records beyond the data file", kIsamDamaged);
  }
  if (file->IndexCount == 0) return true;
  for (int k = 1; k <= file->IndexCount; ++k) {
    const IndexDescriptor& d = file->Descriptors[k];
    if (d.Allocated < 0) return IsamCorrupt("open: negative allocated pages", kIsamBadPageSize);
    if (!ChainFieldsAgree(d)) return IsamCorrupt("open: index free chain fields", kIsamDamaged);
    if (d.Root < 0 || d.Root > d.Allocated) {
      return IsamCorrupt("open: root outside the index", kIsamDamaged);
    }
    if (d.Entries < 0) return IsamCorrupt("open: negative entry count", kIsamBadPageSize);
  }
  DosFileSize(file->Index, size);
  if (!IsamSucceeded) return false;
  if (size < (static_cast<int64_t>(file->Rows) + 1) * file->RowSize) {
    return IsamCorrupt("open: allocated pages beyond the index file", kIsamBadPageSize);
  }
  return true;
}

// Opens the data file and, when its header names indexes, the index file,
// and reads their headers. Refuses a file marked in update (unless a
// rebuild opens it) and headers that disagree with the files.
bool OpenDataAndIndex(IndexedFile* file, bool shared, bool read_only) {
  OpenDosFile(file->Data, DosOpen{.Shared = shared, .ReadOnly = read_only});
  if (!IsamSucceeded) return false;
  file->Descriptors.resize(1);
  uint8_t in_update = 0;
  int count = 0;
  if (!ReadDataHeader(file, in_update, count)) {
    // Shorter than its header: a create cut short, before its mark.
    return IsamFail(IsamError == kIsamShortRead ? kIsamNotClosedProperly : IsamError);
  }
  if (count > kMaxIndexes) return IsamFail(kIsamHeaderIndexCount);
  // Judged before the index file: a rebuild cut short may have left it
  // empty or short, and the mark is what sends the file to its repair.
  if (in_update != 0 && !open_accepts_in_update_mark) return IsamFail(kIsamNotClosedProperly);
  file->IndexCount = static_cast<int8_t>(count);
  file->Descriptors.resize(static_cast<size_t>(count) + 1);
  file->RowSize = 0;
  file->Rows = 0;
  if (count > 0) {
    OpenDosFile(file->Index, DosOpen{.Shared = shared, .ReadOnly = read_only});
    if (!IsamSucceeded) {
      const bool own = IsamError == kIsamTooManyFiles || IsamError == kIsamDriveNotReady;
      return IsamFail(own ? IsamError : kIsamNotClosedProperly);
    }
    int64_t row_size = 0;
    for (int k = 1; k <= count; ++k) {
      IndexDescriptor& d = file->Descriptors[k];
      d.RowOffset = static_cast<int32_t>(row_size);
      if (!ReadIndexHeader(file, k)) return false;
      row_size += d.Size;
      if (d.Allocated > file->Rows) file->Rows = d.Allocated;
    }
    file->RowSize = static_cast<int32_t>(row_size);
  }
  return HeadersAgreeWithFiles(file);
}

}  // namespace

bool WriteIndexHeader(IndexedFile* file, int k) {
  if (!WriteJournalAhead(file) || !ExtendIndexFile(file)) return false;
  const IndexDescriptor& d = file->Descriptors[k];
  uint8_t raw[kIndexHeaderSize] = {};
  StoreInt32(raw + 0, d.FirstFree);
  StoreInt32(raw + 4, d.FreeCount);
  StoreInt32(raw + 8, d.Allocated);
  StoreInt32(raw + 12, d.Size);
  StoreInt32(raw + 16, d.Root);
  raw[20] = d.Duplicates;
  raw[21] = 0;
  StoreInt32(raw + 22, d.Entries);
  StoreWord(raw + 26, d.ItemsPerPage);
  WriteBlockAt(file->Index, d.RowOffset, kIndexHeaderSize, raw);
  return IsamSucceeded;
}

bool WriteDataHeader(IndexedFile* file, uint8_t in_update) {
  // The records it counts reach the file first.
  if (!WriteJournalAhead(file) || !WriteGatheredRecords(file)) return false;
  const IndexDescriptor& d = file->Descriptors[0];
  uint8_t raw[kDataHeaderSize] = {};
  StoreInt32(raw + 0, d.FirstFree);
  StoreInt32(raw + 4, d.FreeCount);
  StoreInt32(raw + 8, d.Allocated);
  StoreInt32(raw + 12, d.Size);
  StoreInt32(raw + 16, file->IndexCount);
  // A change that failed to reach the disk keeps the mark for good: the
  // next open then repairs the file instead of trusting it.
  const bool lost = file->Data.WriteFailed || file->Index.WriteFailed;
  raw[20] = (lost ? 1 : in_update) | file->KeepInUpdateMark;
  WriteBlockAt(file->Data, 0, kDataHeaderSize, raw);
  return IsamSucceeded;
}

void CreateIndexedFile(const FileSetName& name, int32_t record_length, uint16_t number_of_indexes,
                       const KeySpec key_specs[3]) {
  CreateIndexedFile(name, record_length, number_of_indexes, key_specs, LockWaitTime);
}

void CreateIndexedFile(const FileSetName& name, int32_t record_length, uint16_t number_of_indexes,
                       const KeySpec key_specs[3], uint16_t lock_wait) {
  NoHandleGuard guard;
  if (!guard) return;
  uint16_t error = 0;
  if (record_length < 21) error = kIsamRecordTooShort;
  if (number_of_indexes > kMaxIndexes) error = kIsamTooManyIndexes;
  // Key lengths are judged before anything is deleted, so that a faulty
  // request leaves an existing file alone.
  for (int k = 0; error == 0 && k < number_of_indexes; ++k) {
    if (!key_specs || key_specs[k].KeyLength == 0 || key_specs[k].KeyLength > kMaxKeyLength) {
      error = kIsamBadKeyLength;
    }
  }
  if (error != 0) {
    IsamFail(error);
    return;
  }
  // Creating never removes a file that another program holds open: each
  // file is cut to nothing only while this program holds it alone. In
  // network mode the open lock of the dialog file is held throughout, so
  // that no open meets a half-made file, and creation is refused while a
  // station has the file open (the caller then opens that one).
  const IndexedFilePaths paths = PathsOfIndexedFile(name);
  const bool networked = Engine().NetType == 1;
  DosFileRecord dialog;
  MakeFileRecord(dialog, paths.Dialog);
  if (networked) {
    DialogFound found;
    if (!OpenOrCreateDialog(dialog, {.Shared = true, .Needed = true}, found) ||
        !TakeOpenLock(dialog, lock_wait)) {
      const uint16_t failure = IsamError == kIsamSystemError ? kIsamOpenLockFailed : IsamError;
      CloseIfOpen(dialog);
      IsamFail(failure);
      return;
    }
    if (!NoStationOpen(dialog)) {
      CloseIfOpen(dialog);
      IsamFail(kIsamDialogBusy);
      return;
    }
  }
  auto finish_dialog = [&] {
    if (networked) {
      // A fresh file set starts with an empty dialog file.
      TruncateDosFile(dialog, 1);
      CloseIfOpen(dialog);
    } else {
      EraseIfFree(dialog);
    }
    ResetIsamStatus();
  };

  auto* file = new (std::nothrow) IndexedFile();
  if (!file) {
    CloseIfOpen(dialog);
    IsamFail(kIsamCreateNoMemory);
    return;
  }
  MakeFileRecord(file->Data, paths.Data);
  MakeFileRecord(file->Index, paths.Index);
  MakeFileRecord(file->Dialog, paths.Dialog);
  file->IndexCount = static_cast<int8_t>(number_of_indexes);
  file->Descriptors.resize(static_cast<size_t>(number_of_indexes) + 1);

  bool data_created = false;
  bool index_created = false;
  auto fail = [&](uint16_t failure) {
    CloseIfOpen(file->Index);
    CloseIfOpen(file->Data);
    if (index_created) EraseDosFile(file->Index);
    if (data_created) EraseDosFile(file->Data);
    delete file;
    CloseIfOpen(dialog);
    ResetIsamStatus();
    IsamFail(failure);
  };

  CreateDosFile(file->Data);
  if (!IsamSucceeded) return fail(IsamError);
  data_created = true;
  IndexDescriptor& data = file->Descriptors[0];
  data.FirstFree = -1;
  data.FreeCount = 0;
  data.Allocated = 0;
  data.Size = record_length;
  // The data file is marked in update until the index file is complete, so
  // that a create cut short by a kill leaves files that the next open
  // sends to their repair, never a sound-looking file with a broken index.
  if (!WriteDataHeader(file, 1)) return fail(IsamError);
  WriteZerosAt(file->Data, kDataHeaderSize, record_length - kDataHeaderSize);
  if (!IsamSucceeded) return fail(IsamError);

  if (number_of_indexes > 0) {
    CreateDosFile(file->Index);
    if (!IsamSucceeded) return fail(IsamError);
    index_created = true;
    int32_t row_size = 0;
    for (int k = 1; k <= number_of_indexes; ++k) {
      IndexDescriptor& d = file->Descriptors[k];
      d.KeyLength = key_specs[k - 1].KeyLength;
      d.Size = PageSizeFor(d.KeyLength);
      d.RowOffset = row_size;
      row_size += d.Size;
      d.Entries = 0;
      d.ItemsPerPage = kMaxItems;
      d.FirstFree = -1;
      d.FreeCount = 0;
      d.Allocated = 0;
      d.Root = 0;
      d.Duplicates = key_specs[k - 1].AllowDuplicates;
    }
    file->RowSize = row_size;
    WriteZerosAt(file->Index, 0, row_size);
    if (!IsamSucceeded) return fail(IsamError);
    for (int k = 1; k <= number_of_indexes; ++k) {
      if (!WriteIndexHeader(file, k)) return fail(IsamError);
    }
    CloseDosFile(file->Index);
    if (!IsamSucceeded) return fail(IsamError);
  } else {
    EraseIfFree(file->Index);
  }
  if (!WriteDataHeader(file, 0)) return fail(IsamError);
  CloseDosFile(file->Data);
  if (!IsamSucceeded) return fail(IsamError);
  delete file;
  finish_dialog();
}

void DeleteIndexedFile(const FileSetName& name) {
  NoHandleGuard guard;
  if (!guard) return;
  const IndexedFilePaths paths = PathsOfIndexedFile(name);
  DosFileRecord record;
  MakeFileRecord(record, paths.Index);
  EraseDosFile(record);
  MakeFileRecord(record, paths.Dialog);
  EraseDosFile(record);
  MakeFileRecord(record, paths.Data);
  EraseDosFile(record);
}

void OpenIndexedFile(IndexedFile*& file, const FileSetName& name, OpenOptions options) {
  OpenIndexedFile(file, name, options, LockWaitTime);
}

void OpenIndexedFile(IndexedFile*& file, const FileSetName& name, OpenOptions options,
                     uint16_t lock_wait) {
  NoHandleGuard guard;
  if (!guard) return;
  const bool read_only_no_lock = options.ReadOnlyNoLock;
  const bool read_only = options.ReadOnly || read_only_no_lock;
  const bool journal = options.Journal && !read_only;
  const bool network = options.Network;
  const bool shared = Engine().NetType != 0 && network;
  const bool lock_dialog = shared && !read_only_no_lock;
  const bool need_dialog = network ? !read_only_no_lock : journal;

  auto* handle = new (std::nothrow) IndexedFile();
  if (!handle) {
    IsamFail(kIsamOpenNoMemory);
    return;
  }
  const IndexedFilePaths paths = PathsOfIndexedFile(name);
  MakeFileRecord(handle->Data, paths.Data);
  MakeFileRecord(handle->Index, paths.Index);
  MakeFileRecord(handle->Dialog, paths.Dialog);
  handle->Descriptors.resize(1);
  // In network mode a plain failure of the file services is the busy
  // answer of the open.
  auto fail = [&](uint16_t error) {
    Abandon(handle, shared && error == kIsamSystemError ? kIsamOpenLockFailed : error);
  };

  // A rebuild that waits for the table or runs goes first.
  if (lock_dialog) WaitForRebuildTurn(paths.Dialog, int32_t{lock_wait} * kLockWaitFactor);
  DialogFound dialog;
  if (!OpenOrCreateDialog(handle->Dialog,
                          {.Shared = shared, .ReadOnly = read_only, .Needed = need_dialog},
                          dialog)) {
    return fail(IsamError);
  }
  const bool dialog_created = dialog.Created;
  const bool dialog_existed = dialog.Open && !dialog.Created;
  if (lock_dialog && !TakeOpenLock(handle->Dialog, lock_wait)) return fail(IsamError);
  if (!OpenDataAndIndex(handle, shared, read_only)) {
    const uint16_t error = IsamError;
    // A dialog file this open made for nothing goes again, unless other
    // stations may meet it already.
    if (dialog_created && !shared) {
      CloseIfOpen(handle->Dialog);
      EraseDosFile(handle->Dialog);
    }
    return fail(error);
  }

  DialogJudgement judgement;
  judgement.State = need_dialog ? 1 : 0;
  if (handle->Dialog.Handle >= 0 && dialog_existed) {
    if (!JudgeDialog(handle, shared, judgement)) return fail(IsamError);
    if (read_only && judgement.State != 0 && !(need_dialog && judgement.State == 1)) {
      return fail(kIsamNoDialogFile);
    }
  }
  // A dialog file without a station table while other stations have the
  // file open was left by one that stopped in the middle of a change; the
  // next lock of any station plays its journal back under the write lock.
  bool others_open = false;
  if (judgement.State != 0 && lock_dialog) others_open = !NoStationOpen(handle->Dialog);

  handle->ReadOnly = read_only ? 1 : 0;
  handle->Journal = journal ? 1 : 0;
  handle->InUpdateWritten = 0;
  const uint16_t stations =
      judgement.State == 0 ? judgement.Stations : static_cast<uint16_t>(Engine().Stations);
  if (shared) {
    handle->Network = new (std::nothrow) NetworkState();
    if (!handle->Network) return fail(kIsamNetworkNoMemory);
    NetworkState& ns = *handle->Network;
    ns.NoLocking = read_only_no_lock ? 1 : 0;
    ns.SlotSize = SlotSizeFor(handle->IndexCount);
    ns.Stations = stations;
    ns.SlotAreaSize = (int32_t{stations} + 1) * ns.SlotSize;
    ns.RefreshAllPending = others_open ? 1 : 0;
    if (lock_dialog && !TakeStationNumber(handle)) return fail(IsamError);
  }
  if (journal && !AttachJournal(handle)) return fail(IsamError);

  if (!others_open) {
    if (judgement.State == 2) {
      if (read_only) return fail(kIsamPlaybackReadOnly);
      if (!PlaybackJournal(handle)) return fail(kIsamPlaybackFailed);
      judgement.State = 1;
    }
    if (judgement.State == 1 && network && !read_only) {
      if (!WriteFreshStationTable(handle, shared ? stations : 0)) return fail(IsamError);
    }
  }
  if (handle->JournalState) {
    int64_t size = 0;
    DosFileSize(handle->Dialog, size);
    handle->JournalState->KnownEmpty = IsamSucceeded && size == 1;
    ResetIsamStatus();
  }
  if (lock_dialog) {
    ReleaseOpenLock(handle->Dialog);
    if (!IsamSucceeded) return fail(IsamError);
  }

  if (!need_dialog && handle->Dialog.Handle >= 0) {
    CloseDosFile(handle->Dialog);
    if (!IsamSucceeded) return fail(IsamError);
    // In network mode the dialog file stays: a rebuild opens its files
    // unshared while copies wait on the dialog file for its turn, and
    // what they wait on must be the file that the next opens meet (the
    // rebuild's create left it empty).
    if (!read_only && dialog_existed && Engine().NetType != 1) {
      EraseDosFile(handle->Dialog);
      ResetIsamStatus();
    }
  }
  handle->Signature = kIndexedFileSignature;
  AddToOpenFileList(handle);
  file = handle;
  ResetIsamStatus();
}

void OpenIndexedFileToRebuild(IndexedFile*& file, const FileSetName& name) {
  open_accepts_in_update_mark = true;
  OpenIndexedFile(file, name);
  open_accepts_in_update_mark = false;
  if (!IsamSucceeded) return;
  KeepInUpdateMark(file, true);
}

void KeepInUpdateMark(IndexedFile* file, bool keep) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return;
  if (!keep) {
    file->KeepInUpdateMark = 0;
    return;
  }
  file->KeepInUpdateMark = 1;
  const uint8_t one = 1;
  WriteBlockAt(file->Data, 20, 1, &one);
}

void FlushIndexedFile(IndexedFile* file) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return;
  if (!WriteGatheredRecords(file)) return;
  if (file->ReadOnly || file->Journal) return;
  bool committed = false;
  if (file->Network) {
    if (!file->Network->WriteLockHeld) return;
    const bool changed = file->InUpdateWritten != 0;
    if (!WriteBackAndNotify(file)) return;
    CommitDosFile(file->Data, committed);
    if (IsamSucceeded && changed && file->IndexCount > 0) CommitDosFile(file->Index, committed);
    if (IsamSucceeded && changed) CommitDosFile(file->Dialog, committed);
    if (IsamSucceeded) file->InUpdateWritten = 0;
    return;
  }
  const bool changed = file->InUpdateWritten != 0;
  if (changed && !WriteBackFile(file, false)) return;
  if (!WriteDataHeader(file, 0)) return;
  file->Descriptors[0].HeaderDirty = 0;
  CommitDosFile(file->Data, committed);
  if (!IsamSucceeded) return;
  if (file->IndexCount > 0 && changed) {
    CommitDosFile(file->Index, committed);
    if (!IsamSucceeded) return;
  }
  file->InUpdateWritten = 0;
}

void CloseIndexedFile(IndexedFile*& file) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return;
  if (!InOpenFileList(file)) {
    IsamFail(kIsamCloseNotOpen);
    return;
  }
  if (file->Network && file->Network->WriteLockHeld) {
    if (!NetworkUnlock(file)) {
      IsamFail(kIsamCloseUnlockFailed);
      return;
    }
  }
  if (!WriteGatheredRecords(file)) return;
  // Shared files were written back at every unlock.
  const bool written_at_unlock = file->Network != nullptr && Engine().NetType != 0;
  if (!written_at_unlock && !file->ReadOnly && !file->Journal) {
    if (!WriteBackFile(file, true)) return;
    if (!WriteDataHeader(file, 0)) return;
    file->Descriptors[0].HeaderDirty = 0;
    file->InUpdateWritten = 0;
  }
  FirstError first;
  if (file->Network) {
    NetworkClose(file);
    first.Note();
    delete file->Network;
    file->Network = nullptr;
  }
  CloseIfOpen(file->Dialog);
  first.Note();
  DetachJournal(file);
  ForgetFile(file);
  if (file->IndexCount > 0) {
    CloseIfOpen(file->Index);
    first.Note();
  }
  CloseIfOpen(file->Data);
  first.Note();
  RemoveFromOpenFileList(file);
  file->Signature = 0;
  delete file;
  file = nullptr;
  ResetIsamStatus();
  if (first.Error != 0) IsamFail(kIsamCloseFailed);
}

uint16_t CloseAllIndexedFiles() {
  {
    NoHandleGuard guard;
    if (!guard) return IsamError;
  }
  uint16_t first = 0;
  const std::vector<IndexedFile*> files = Engine().OpenFiles;
  for (IndexedFile* f : files) {
    IndexedFile* handle = f;
    CloseIndexedFile(handle);
    if (!IsamSucceeded && first == 0) first = IsamError;
    ResetIsamStatus();
  }
  if (first != 0) IsamFail(first);
  return first;
}

std::string IndexedFileName(IndexedFile* file) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return {};
  return file->Data.Path;
}

int NumberOfIndexes(IndexedFile* file) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return 0;
  return file->IndexCount;
}

int32_t RecordLength(IndexedFile* file) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return 0;
  return file->Descriptors[0].Size;
}

int32_t IndexRowSize(IndexedFile* file) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return 0;
  return file->RowSize;
}

int32_t FileLengthInRecords(IndexedFile* file) {
  CallGuard guard(file, kReadLock);
  if (!guard) return 0;
  return file->Descriptors[0].Allocated + 1;
}

int32_t UsedRecords(IndexedFile* file) {
  CallGuard guard(file, kReadLock);
  if (!guard) return 0;
  return file->Descriptors[0].Allocated - file->Descriptors[0].FreeCount;
}

int32_t FreeRecords(IndexedFile* file) {
  CallGuard guard(file, kReadLock);
  if (!guard) return 0;
  return file->Descriptors[0].FreeCount;
}

int32_t KeyCount(IndexedFile* file, int key_number) {
  CallGuard guard(file, kReadLock | kKeyNumber, key_number);
  if (!guard) return 0;
  return file->Descriptors[key_number].Entries;
}

int32_t* AllocatedRecordsRef(IndexedFile* file) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return nullptr;
  return &file->Descriptors[0].Allocated;
}

}  // namespace wortsieb
