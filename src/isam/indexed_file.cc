#include "isam/indexed_file.h"

#include <new>

#include "isam/call_guard.h"
#include "isam/engine_state.h"
#include "isam/isam.h"
#include "isam/journal.h"
#include "isam/network_state.h"
#include "isam/page_pool.h"
#include "isam/status.h"

namespace wortsieb {

namespace {

// Set only inside OpenIndexedFileToRebuild: the open takes a data file whose
// in-update mark is set.
bool open_accepts_in_update_mark = false;

int32_t PageSizeFor(int key_length) { return kMaxItems * (key_length + 9) + 6; }

// Keeps the first failure of a sequence of clean-up steps.
struct FirstError {
  uint16_t error = 0;
  void Note() {
    if (!IsamSucceeded && error == 0) error = IsamError;
  }
};

void CloseIfOpen(DosFileRecord& record) {
  if (record.handle >= 0) CloseDosFile(record);
}

// Deletes a file unless another program has it open.
void EraseIfFree(DosFileRecord& record) {
  if (record.handle >= 0) CloseDosFile(record);
  OpenDosFile(record, false, false);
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
  CloseIfOpen(file->index);
  CloseIfOpen(file->data);
  CloseIfOpen(file->dialog);
  delete file->network;
  file->network = nullptr;
  DetachJournal(file);
  file->signature = 0;
  delete file;
  IsamFail(error);
}

// Opens the dialog file, creating it with one byte when it is missing and
// needed. `created` tells whether this open made it. Another program that
// creates it at the same moment wins; this one then opens that file.
bool OpenOrCreateDialog(DosFileRecord& dialog, bool shared, bool read_only, bool needed, bool& exists,
                        bool& created) {
  exists = false;
  created = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    OpenDosFile(dialog, shared, read_only);
    if (IsamSucceeded) {
      exists = true;
      return true;
    }
    if (IsamError != kIsamFileNotFound) return false;
    ResetIsamStatus();
    if (!needed) return true;
    if (read_only) return IsamFail(kIsamNoDialogFile);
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
    created = true;
  }
  return IsamFail(kIsamNoDialogFile);
}

bool ReadDataHeader(IndexedFile* file, uint8_t& in_update, int& index_count) {
  uint8_t raw[kDataHeaderSize];
  ReadBlockAt(file->data, 0, kDataHeaderSize, raw);
  if (!IsamSucceeded) return false;
  IndexDescriptor& d = file->descriptors[0];
  d.first_free = LoadInt32(raw + 0);
  d.free_count = LoadInt32(raw + 4);
  d.allocated = LoadInt32(raw + 8);
  d.size = LoadInt32(raw + 12);
  index_count = raw[16];
  in_update = raw[20];
  return true;
}

bool ReadIndexHeader(IndexedFile* file, int k) {
  uint8_t raw[kIndexHeaderSize];
  IndexDescriptor& d = file->descriptors[k];
  ReadBlockAt(file->index, d.row_offset, kIndexHeaderSize, raw);
  if (!IsamSucceeded) return false;
  d.first_free = LoadInt32(raw + 0);
  d.free_count = LoadInt32(raw + 4);
  d.allocated = LoadInt32(raw + 8);
  d.size = LoadInt32(raw + 12);
  d.root = LoadInt32(raw + 16);
  d.duplicates = raw[20];
  d.entries = LoadInt32(raw + 22);
  const uint16_t items = LoadWord(raw + 26);
  d.items_per_page = items == 0 ? kMaxItems : items;
  if (d.items_per_page > kMaxItems) return IsamFail(kIsamTooManyItems);
  // The key length follows from page size and items per page; the size
  // must fit them exactly.
  const int64_t scaled = (static_cast<int64_t>(d.size) * 10000 - 60000) / d.items_per_page - 90000;
  if (scaled % 10000 != 0) return IsamFail(kIsamBadPageSize);
  if (scaled < 10000 || scaled > 1450000) return IsamFail(kIsamHeaderKeyLength);
  d.key_length = static_cast<uint8_t>(scaled / 10000);
  d.depth = 0;
  d.header_dirty = 0;
  d.header_written = 0;
  d.reused = 0;
  d.reposition_allowed = 1;
  d.position_valid = 0;
  return true;
}

// A free chain head and count that contradict each other or the allocated
// count.
bool ChainFieldsAgree(const IndexDescriptor& d) {
  if (d.allocated < 0 || d.free_count < 0 || d.free_count > d.allocated) return false;
  if (d.first_free == -1) return d.free_count == 0;
  return d.first_free >= 1 && d.first_free <= d.allocated && d.free_count > 0;
}

// Headers of a cleanly closed file agree with the sizes of its files.
bool HeadersAgreeWithFiles(IndexedFile* file) {
  const IndexDescriptor& data = file->descriptors[0];
  if (data.size <= 20) return IsamCorrupt("open: record length of 20 or less", kIsamDamaged);
  if (!ChainFieldsAgree(data)) return IsamCorrupt("open: data free chain fields", kIsamDamaged);
  int64_t size = 0;
  DosFileSize(file->data, size);
  if (!IsamSucceeded) return false;
  if (size < (static_cast<int64_t>(data.allocated) + 1) * data.size) {
    return IsamCorrupt("open: allocated records beyond the data file", kIsamDamaged);
  }
  if (file->index_count == 0) return true;
  for (int k = 1; k <= file->index_count; ++k) {
    const IndexDescriptor& d = file->descriptors[k];
    if (d.allocated < 0) return IsamCorrupt("open: negative allocated pages", kIsamBadPageSize);
    if (!ChainFieldsAgree(d)) return IsamCorrupt("open: index free chain fields", kIsamDamaged);
    if (d.root < 0 || d.root > d.allocated) {
      return IsamCorrupt("open: root outside the index", kIsamDamaged);
    }
    if (d.entries < 0) return IsamCorrupt("open: negative entry count", kIsamBadPageSize);
  }
  DosFileSize(file->index, size);
  if (!IsamSucceeded) return false;
  if (size < (static_cast<int64_t>(file->rows) + 1) * file->row_size) {
    return IsamCorrupt("open: allocated pages beyond the index file", kIsamBadPageSize);
  }
  return true;
}

// Opens the data file and, when its header names indexes, the index file,
// and reads their headers. Refuses a file marked in update (unless a
// rebuild opens it) and headers that disagree with the files.
bool OpenDataAndIndex(IndexedFile* file, bool shared, bool read_only) {
  OpenDosFile(file->data, shared, read_only);
  if (!IsamSucceeded) return false;
  file->descriptors.resize(1);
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
  file->index_count = static_cast<int8_t>(count);
  file->descriptors.resize(static_cast<size_t>(count) + 1);
  file->row_size = 0;
  file->rows = 0;
  if (count > 0) {
    OpenDosFile(file->index, shared, read_only);
    if (!IsamSucceeded) {
      const bool own = IsamError == kIsamTooManyFiles || IsamError == kIsamDriveNotReady;
      return IsamFail(own ? IsamError : kIsamNotClosedProperly);
    }
    int64_t row_size = 0;
    for (int k = 1; k <= count; ++k) {
      IndexDescriptor& d = file->descriptors[k];
      d.row_offset = static_cast<int32_t>(row_size);
      if (!ReadIndexHeader(file, k)) return false;
      row_size += d.size;
      if (d.allocated > file->rows) file->rows = d.allocated;
    }
    file->row_size = static_cast<int32_t>(row_size);
  }
  return HeadersAgreeWithFiles(file);
}

}  // namespace

bool WriteIndexHeader(IndexedFile* file, int k) {
  const IndexDescriptor& d = file->descriptors[k];
  uint8_t raw[kIndexHeaderSize] = {};
  StoreInt32(raw + 0, d.first_free);
  StoreInt32(raw + 4, d.free_count);
  StoreInt32(raw + 8, d.allocated);
  StoreInt32(raw + 12, d.size);
  StoreInt32(raw + 16, d.root);
  raw[20] = d.duplicates;
  raw[21] = 0;
  StoreInt32(raw + 22, d.entries);
  StoreWord(raw + 26, d.items_per_page);
  WriteBlockAt(file->index, d.row_offset, kIndexHeaderSize, raw);
  return IsamSucceeded;
}

bool WriteDataHeader(IndexedFile* file, uint8_t in_update) {
  const IndexDescriptor& d = file->descriptors[0];
  uint8_t raw[kDataHeaderSize] = {};
  StoreInt32(raw + 0, d.first_free);
  StoreInt32(raw + 4, d.free_count);
  StoreInt32(raw + 8, d.allocated);
  StoreInt32(raw + 12, d.size);
  StoreInt32(raw + 16, file->index_count);
  // A change that failed to reach the disk keeps the mark for good: the
  // next open then repairs the file instead of trusting it.
  const bool lost = file->data.write_failed || file->index.write_failed;
  raw[20] = (lost ? 1 : in_update) | file->keep_in_update_mark;
  WriteBlockAt(file->data, 0, kDataHeaderSize, raw);
  return IsamSucceeded;
}

void CreateIndexedFile(const FileSetName& name, int32_t record_length, uint16_t number_of_indexes,
                       const KeySpec key_specs[3]) {
  NoHandleGuard guard;
  if (!guard) return;
  uint16_t error = 0;
  if (record_length < 21) error = kIsamRecordTooShort;
  if (number_of_indexes > kMaxIndexes) error = kIsamTooManyIndexes;
  // Key lengths are judged before anything is deleted, so that a faulty
  // request leaves an existing file alone.
  for (int k = 0; error == 0 && k < number_of_indexes; ++k) {
    if (!key_specs || key_specs[k].key_length == 0 || key_specs[k].key_length > kMaxKeyLength) {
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
  const bool networked = Engine().net_type == 1;
  DosFileRecord dialog;
  MakeFileRecord(dialog, paths.dialog);
  if (networked) {
    bool exists = false;
    bool created = false;
    if (!OpenOrCreateDialog(dialog, true, false, true, exists, created) || !TakeOpenLock(dialog)) {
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
  MakeFileRecord(file->data, paths.data);
  MakeFileRecord(file->index, paths.index);
  MakeFileRecord(file->dialog, paths.dialog);
  file->index_count = static_cast<int8_t>(number_of_indexes);
  file->descriptors.resize(static_cast<size_t>(number_of_indexes) + 1);

  bool data_created = false;
  bool index_created = false;
  auto fail = [&](uint16_t failure) {
    CloseIfOpen(file->index);
    CloseIfOpen(file->data);
    if (index_created) EraseDosFile(file->index);
    if (data_created) EraseDosFile(file->data);
    delete file;
    CloseIfOpen(dialog);
    ResetIsamStatus();
    IsamFail(failure);
  };

  CreateDosFile(file->data);
  if (!IsamSucceeded) return fail(IsamError);
  data_created = true;
  IndexDescriptor& data = file->descriptors[0];
  data.first_free = -1;
  data.free_count = 0;
  data.allocated = 0;
  data.size = record_length;
  // The data file is marked in update until the index file is complete, so
  // that a create cut short by a kill leaves files that the next open
  // sends to their repair, never a sound-looking file with a broken index.
  if (!WriteDataHeader(file, 1)) return fail(IsamError);
  WriteZerosAt(file->data, kDataHeaderSize, record_length - kDataHeaderSize);
  if (!IsamSucceeded) return fail(IsamError);

  if (number_of_indexes > 0) {
    CreateDosFile(file->index);
    if (!IsamSucceeded) return fail(IsamError);
    index_created = true;
    int32_t row_size = 0;
    for (int k = 1; k <= number_of_indexes; ++k) {
      IndexDescriptor& d = file->descriptors[k];
      d.key_length = key_specs[k - 1].key_length;
      d.size = PageSizeFor(d.key_length);
      d.row_offset = row_size;
      row_size += d.size;
      d.entries = 0;
      d.items_per_page = kMaxItems;
      d.first_free = -1;
      d.free_count = 0;
      d.allocated = 0;
      d.root = 0;
      d.duplicates = key_specs[k - 1].allow_duplicates;
    }
    file->row_size = row_size;
    WriteZerosAt(file->index, 0, row_size);
    if (!IsamSucceeded) return fail(IsamError);
    for (int k = 1; k <= number_of_indexes; ++k) {
      if (!WriteIndexHeader(file, k)) return fail(IsamError);
    }
    CloseDosFile(file->index);
    if (!IsamSucceeded) return fail(IsamError);
  } else {
    EraseIfFree(file->index);
  }
  if (!WriteDataHeader(file, 0)) return fail(IsamError);
  CloseDosFile(file->data);
  if (!IsamSucceeded) return fail(IsamError);
  delete file;
  finish_dialog();
}

void DeleteIndexedFile(const FileSetName& name) {
  NoHandleGuard guard;
  if (!guard) return;
  const IndexedFilePaths paths = PathsOfIndexedFile(name);
  DosFileRecord record;
  MakeFileRecord(record, paths.index);
  EraseDosFile(record);
  MakeFileRecord(record, paths.dialog);
  EraseDosFile(record);
  MakeFileRecord(record, paths.data);
  EraseDosFile(record);
}

void OpenIndexedFile(IndexedFile*& file, const FileSetName& name, bool read_only,
                     bool read_only_no_lock, bool journal, bool network) {
  NoHandleGuard guard;
  if (!guard) return;
  if (read_only_no_lock) read_only = true;
  if (read_only) journal = false;
  const bool shared = Engine().net_type != 0 && network;
  const bool lock_dialog = shared && !read_only_no_lock;
  const bool need_dialog = network ? !read_only_no_lock : journal;

  auto* handle = new (std::nothrow) IndexedFile();
  if (!handle) {
    IsamFail(kIsamOpenNoMemory);
    return;
  }
  const IndexedFilePaths paths = PathsOfIndexedFile(name);
  MakeFileRecord(handle->data, paths.data);
  MakeFileRecord(handle->index, paths.index);
  MakeFileRecord(handle->dialog, paths.dialog);
  handle->descriptors.resize(1);
  // In network mode a plain failure of the file services is the busy
  // answer of the open.
  auto fail = [&](uint16_t error) {
    Abandon(handle, shared && error == kIsamSystemError ? kIsamOpenLockFailed : error);
  };

  bool dialog_existed = false;
  bool dialog_created = false;
  if (!OpenOrCreateDialog(handle->dialog, shared, read_only, need_dialog, dialog_existed, dialog_created)) {
    return fail(IsamError);
  }
  dialog_existed = dialog_existed && !dialog_created;
  if (lock_dialog && !TakeOpenLock(handle->dialog)) return fail(IsamError);
  if (!OpenDataAndIndex(handle, shared, read_only)) {
    const uint16_t error = IsamError;
    // A dialog file this open made for nothing goes again, unless other
    // stations may meet it already.
    if (dialog_created && !shared) {
      CloseIfOpen(handle->dialog);
      EraseDosFile(handle->dialog);
    }
    return fail(error);
  }

  DialogJudgement judgement;
  judgement.state = need_dialog ? 1 : 0;
  if (handle->dialog.handle >= 0 && dialog_existed) {
    if (!JudgeDialog(handle, shared, judgement)) return fail(IsamError);
    if (read_only && judgement.state != 0 && !(need_dialog && judgement.state == 1)) {
      return fail(kIsamNoDialogFile);
    }
  }
  // A dialog file without a station table while other stations have the
  // file open was left by one that stopped in the middle of a change; the
  // next lock of any station plays its journal back under the write lock.
  bool others_open = false;
  if (judgement.state != 0 && lock_dialog) others_open = !NoStationOpen(handle->dialog);

  handle->read_only = read_only ? 1 : 0;
  handle->journal = journal ? 1 : 0;
  handle->in_update_written = 0;
  const uint16_t stations = judgement.state == 0 ? judgement.stations : static_cast<uint16_t>(Engine().stations);
  if (shared) {
    handle->network = new (std::nothrow) NetworkState();
    if (!handle->network) return fail(kIsamNetworkNoMemory);
    NetworkState& ns = *handle->network;
    ns.no_locking = read_only_no_lock ? 1 : 0;
    ns.slot_size = SlotSizeFor(handle->index_count);
    ns.stations = stations;
    ns.slot_area_size = (int32_t{stations} + 1) * ns.slot_size;
    ns.refresh_all_pending = others_open ? 1 : 0;
    if (lock_dialog && !TakeStationNumber(handle)) return fail(IsamError);
  }
  if (journal && !AttachJournal(handle)) return fail(IsamError);

  if (!others_open) {
    if (judgement.state == 2) {
      if (read_only) return fail(kIsamPlaybackReadOnly);
      if (!PlaybackJournal(handle)) return fail(kIsamPlaybackFailed);
      judgement.state = 1;
    }
    if (judgement.state == 1 && network && !read_only) {
      if (!WriteFreshStationTable(handle, shared ? stations : 0)) return fail(IsamError);
    }
  }
  if (handle->journal_state) {
    int64_t size = 0;
    DosFileSize(handle->dialog, size);
    handle->journal_state->known_empty = IsamSucceeded && size == 1;
    ResetIsamStatus();
  }
  if (lock_dialog) {
    ReleaseOpenLock(handle->dialog);
    if (!IsamSucceeded) return fail(IsamError);
  }

  if (!need_dialog && handle->dialog.handle >= 0) {
    CloseDosFile(handle->dialog);
    if (!IsamSucceeded) return fail(IsamError);
    if (!read_only && dialog_existed) {
      EraseDosFile(handle->dialog);
      ResetIsamStatus();
    }
  }
  handle->signature = kIndexedFileSignature;
  AddToOpenFileList(handle);
  file = handle;
  ResetIsamStatus();
}

void OpenIndexedFileToRebuild(IndexedFile*& file, const FileSetName& name) {
  open_accepts_in_update_mark = true;
  OpenIndexedFile(file, name, false, false, false, false);
  open_accepts_in_update_mark = false;
  if (!IsamSucceeded) return;
  KeepInUpdateMark(file, true);
}

void KeepInUpdateMark(IndexedFile* file, bool keep) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return;
  if (!keep) {
    file->keep_in_update_mark = 0;
    return;
  }
  file->keep_in_update_mark = 1;
  const uint8_t one = 1;
  WriteBlockAt(file->data, 20, 1, &one);
}

void FlushIndexedFile(IndexedFile* file) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return;
  if (file->read_only || file->journal) return;
  bool committed = false;
  if (file->network) {
    if (!file->network->write_lock_held) return;
    const bool changed = file->in_update_written != 0;
    if (!WriteBackAndNotify(file)) return;
    CommitDosFile(file->data, committed, false);
    if (IsamSucceeded && changed && file->index_count > 0) CommitDosFile(file->index, committed, false);
    if (IsamSucceeded && changed) CommitDosFile(file->dialog, committed, false);
    if (IsamSucceeded) file->in_update_written = 0;
    return;
  }
  const bool changed = file->in_update_written != 0;
  if (changed && !WriteBackFile(file, false)) return;
  if (!WriteDataHeader(file, 0)) return;
  file->descriptors[0].header_dirty = 0;
  CommitDosFile(file->data, committed, false);
  if (!IsamSucceeded) return;
  if (file->index_count > 0 && changed) {
    CommitDosFile(file->index, committed, false);
    if (!IsamSucceeded) return;
  }
  file->in_update_written = 0;
}

void CloseIndexedFile(IndexedFile*& file) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return;
  if (!InOpenFileList(file)) {
    IsamFail(kIsamCloseNotOpen);
    return;
  }
  if (file->network && file->network->write_lock_held) {
    if (!NetworkUnlock(file)) {
      IsamFail(kIsamCloseUnlockFailed);
      return;
    }
  }
  // Shared files were written back at every unlock.
  const bool written_at_unlock = file->network != nullptr && Engine().net_type != 0;
  if (!written_at_unlock && !file->read_only && !file->journal) {
    if (!WriteBackFile(file, true)) return;
    if (!WriteDataHeader(file, 0)) return;
    file->descriptors[0].header_dirty = 0;
    file->in_update_written = 0;
  }
  FirstError first;
  if (file->network) {
    NetworkClose(file);
    first.Note();
    delete file->network;
    file->network = nullptr;
  }
  CloseIfOpen(file->dialog);
  first.Note();
  DetachJournal(file);
  ForgetFile(file);
  if (file->index_count > 0) {
    CloseIfOpen(file->index);
    first.Note();
  }
  CloseIfOpen(file->data);
  first.Note();
  RemoveFromOpenFileList(file);
  file->signature = 0;
  delete file;
  file = nullptr;
  ResetIsamStatus();
  if (first.error != 0) IsamFail(kIsamCloseFailed);
}

uint16_t CloseAllIndexedFiles() {
  {
    NoHandleGuard guard;
    if (!guard) return IsamError;
  }
  uint16_t first = 0;
  const std::vector<IndexedFile*> files = Engine().open_files;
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
  return file->data.path;
}

int NumberOfIndexes(IndexedFile* file) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return 0;
  return file->index_count;
}

int32_t RecordLength(IndexedFile* file) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return 0;
  return file->descriptors[0].size;
}

int32_t IndexRowSize(IndexedFile* file) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return 0;
  return file->row_size;
}

int32_t FileLengthInRecords(IndexedFile* file) {
  CallGuard guard(file, kReadLock);
  if (!guard) return 0;
  return file->descriptors[0].allocated + 1;
}

int32_t UsedRecords(IndexedFile* file) {
  CallGuard guard(file, kReadLock);
  if (!guard) return 0;
  return file->descriptors[0].allocated - file->descriptors[0].free_count;
}

int32_t FreeRecords(IndexedFile* file) {
  CallGuard guard(file, kReadLock);
  if (!guard) return 0;
  return file->descriptors[0].free_count;
}

int32_t KeyCount(IndexedFile* file, int key_number) {
  CallGuard guard(file, kReadLock | kKeyNumber, key_number);
  if (!guard) return 0;
  return file->descriptors[key_number].entries;
}

int32_t* AllocatedRecordsRef(IndexedFile* file) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return nullptr;
  return &file->descriptors[0].allocated;
}

}  // namespace wortsieb
