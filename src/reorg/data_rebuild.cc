#include "reorg/data_rebuild.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "isam/dos_file.h"
#include "isam/error_numbers.h"
#include "isam/indexed_file.h"
#include "isam/isam.h"
#include "isam/status.h"
#include "isam/sync_ahead.h"
#include "reorg/keys_ahead.h"
#include "reorg/rebuild_paths.h"
#include "reorg/table_alone.h"
#include "reorg/transfer_buffers.h"

namespace wortsieb {

namespace {

constexpr int32_t kMaxRebuildLength = 65535;
// The new data file is written once, front to back: its write-back starts
// while the rebuild goes on, and the helper hears the file's size every
// 4096 records.
constexpr int64_t kLookEvery = 4095;

// What one rebuild holds. The save file stays open, without sharing, from
// the moment it is taken until the rebuild ends: while it is open, no other
// copy takes it for a save file that an interrupted run left behind.
struct DataRun {
  RebuildPaths Paths;
  bool SaveExisted = false;
  DosFileRecord Save;
  IndexedFile* File = nullptr;  // the new data file
  std::unique_ptr<uint8_t[]> Source;
  std::unique_ptr<uint8_t[]> Destination;
  uint16_t LockWait = 0;  // for OpenAlone
};

void CloseIfOpen(DosFileRecord& record) {
  if (record.Handle >= 0) CloseDosFile(record);
}

void EraseFile(const std::string& path) {
  DosFileRecord record;
  MakeFileRecord(record, path);
  EraseDosFile(record);
}

// Puts the save file back under the data file's name, unless it came from
// an earlier run (it then stays, and the next run starts from it again).
// Errors of the restoring are not reported.
void RestoreSave(DataRun& run) {
  if (run.SaveExisted) return;
  ResetIsamStatus();
  DosFileRecord save;
  MakeFileRecord(save, run.Paths.Save);
  RenameDosFile(save, run.Paths.Data);
  if (IsamSucceeded) {
    run.Save.Path = run.Paths.Data;
    return;
  }
  ResetIsamStatus();
  CloseIfOpen(run.Save);  // the copy opens the file itself
  CopyDosFile(run.Paths.Save, run.Paths.Data, AfterCopy::kEraseSource);
}

// The clean-up of a failure at level 0 to 4; the error is set last.
void Fail(DataRun& run, int level, uint16_t error) {
  run.Source.reset();
  run.Destination.reset();
  if (level >= 3) ReleaseTransferBuffers();
  if (level >= 2 && run.File != nullptr) CloseIndexedFile(run.File);
  if (level >= 1) {
    DeleteIndexedFile(run.Paths.Names);
    RestoreSave(run);
  }
  CloseIfOpen(run.Save);
  ResetIsamStatus();
  IsamFail(error);
}

// Copies the held data file to the separate save location: into a
// temporary file first, which takes the save file's name only when it is
// complete and on disk, so that a save file is always whole. The data file
// is erased after that. False with the error in the status.
bool CopyToSeparateSave(DataRun& run, DosFileRecord& data) {
  const std::string temporary = run.Paths.Save + "~";
  DosFileRecord copy;
  MakeFileRecord(copy, temporary);
  CreateDosFile(copy);
  if (!IsamSucceeded) return false;
  uint16_t error = 0;
  int64_t size = 0;
  DosFileSize(data, size);
  if (!IsamSucceeded) error = IsamError;
  std::vector<uint8_t> block(kTransferBlock);
  for (int64_t position = 0; error == 0 && position < size;) {
    const int64_t piece = std::min<int64_t>(kTransferBlock, size - position);
    ReadBlockAt(data, position, piece, block.data());
    if (IsamSucceeded) WriteBlockAt(copy, position, piece, block.data());
    if (!IsamSucceeded) error = IsamError;
    position += piece;
  }
  if (error == 0) {
    bool committed = false;
    CommitDosFile(copy, committed);
    if (!IsamSucceeded) error = IsamError;
  }
  if (error == 0) {
    RenameDosFile(copy, run.Paths.Save);
    if (!IsamSucceeded) error = IsamError;
  }
  if (error != 0) {
    CloseIfOpen(copy);
    EraseFile(temporary);
    ResetIsamStatus();
    return IsamFail(error);
  }
  copy.Path = run.Paths.Save;
  run.Save = copy;
  EraseFile(run.Paths.Data);
  CloseDosFile(data);
  ResetIsamStatus();
  return true;
}

// A save file found at the start is taken for the truth only when it is
// what a rebuild makes of a data file: the data file itself, moved aside
// whole, or a complete copy of it. Its header names the record length of
// this rebuild, at most 3 indexes and counts that fit its size; a file
// closed cleanly also has whole records only and a free chain of exactly
// its free count inside its records. A file left marked in update (a
// repair that was cut short) may have records behind its header's count
// and a cut last record, which the rebuild ignores. Anything else fails
// with kIsamSaveNotWhole, and the file stays for the sysop to look at.
bool SaveIsWhole(DosFileRecord& save, int32_t old_length) {
  int64_t size = 0;
  DosFileSize(save, size);
  if (!IsamSucceeded) return false;
  uint8_t header[kDataHeaderSize];
  if (size < kDataHeaderSize) return IsamFail(kIsamSaveNotWhole);
  ReadBlockAt(save, 0, kDataHeaderSize, header);
  if (!IsamSucceeded) return false;
  const int32_t first_free = LoadInt32(header + 0);
  const int32_t free_count = LoadInt32(header + 4);
  const int32_t allocated = LoadInt32(header + 8);
  const int32_t length = LoadInt32(header + 12);
  const uint8_t in_update = header[20];
  if (length != old_length || length <= 20 || size < length || header[16] > kMaxIndexes ||
      in_update > 1 || allocated < 0 || free_count < 0 || free_count > allocated) {
    return IsamFail(kIsamSaveNotWhole);
  }
  if (in_update != 0) return true;
  if (size % length != 0 || size / length - 1 < allocated) return IsamFail(kIsamSaveNotWhole);
  int32_t link = first_free;
  for (int32_t walked = 0; walked < free_count; ++walked) {
    if (link < 1 || link > allocated) return IsamFail(kIsamSaveNotWhole);
    uint8_t raw[4];
    ReadBlockAt(save, static_cast<int64_t>(link) * length, sizeof raw, raw);
    if (!IsamSucceeded) return false;
    link = LoadInt32(raw);
  }
  if (link != -1) return IsamFail(kIsamSaveNotWhole);
  return true;
}

// Puts the old data into the save file and holds it open for this run.
bool TakeOldData(DataRun& run, int32_t old_length) {
  const RebuildPaths& p = run.Paths;
  if (FileExists(p.Save)) {
    // Left by a rebuild that was cut short (a running one holds it open):
    // it holds the old data whole, whatever lies beside it, once it is
    // seen to be whole.
    OpenAlone(run.Save, p.Save, run.LockWait);
    if (!IsamSucceeded) return false;
    if (!SaveIsWhole(run.Save, old_length)) return false;
    if (FileExists(p.Data)) {
      DosFileRecord data;
      OpenAlone(data, p.Data, run.LockWait);
      if (!IsamSucceeded) return false;
      CloseDosFile(data);
    }
    run.SaveExisted = true;
    ResetIsamStatus();
    return true;
  }
  // A data file cut before its header beside an index that holds data
  // is no table to rebuild: the rebuild would make an empty one.
  if (DataFileCut(p.Names)) return IsamFail(kIsamDataFileCut);
  DosFileRecord data;
  OpenAlone(data, p.Data, run.LockWait);
  if (!IsamSucceeded) {
    if (IsamError != kIsamFileNotFound && IsamError != kIsamPathNotFound) return false;
    if (!p.SeparateSave) return IsamFail(kIsamNoDataNoSave);
    EraseFile(p.Index);
    ResetIsamStatus();
    return IsamFail(kIsamFileNotFound);
  }
  // Renamed while open: the save file stays held under its new name.
  RenameDosFile(data, p.Save);
  if (IsamSucceeded) {
    data.Path = p.Save;
    run.Save = data;
    return true;
  }
  const uint16_t error = IsamError;
  if (error == kIsamSystemError || !p.SeparateSave) {
    CloseDosFile(data);
    ResetIsamStatus();
    return IsamFail(error == kIsamSystemError ? kIsamReadLockFailed : kIsamNoDataNoSave);
  }
  // The save location lies on another device.
  ResetIsamStatus();
  EraseFile(p.Index);
  ResetIsamStatus();
  if (CopyToSeparateSave(run, data)) return true;
  const uint16_t copy_error = IsamError;
  CloseIfOpen(data);
  ResetIsamStatus();
  return IsamFail(copy_error);
}

// The new data file, still marked, takes the old file's index count, as
// one with indexes (1 when the old header was unreadable), until the index
// rebuild writes the new one: a repair that a kill leaves it to reads that
// count to learn that the file waits for its indexes, and keeps the mark.
// The commit puts the whole file on disk, the records written before it.
// False with the error in the status.
bool CarryIndexCount(const std::string& path, const uint8_t (&old_header)[kDataHeaderSize]) {
  uint8_t count[4] = {1, 0, 0, 0};
  if (old_header[16] != 0) std::memcpy(count, old_header + 16, sizeof count);
  DosFileRecord data;
  MakeFileRecord(data, path);
  OpenDosFile(data, DosOpen{});
  if (!IsamSucceeded) return false;
  WriteBlockAt(data, 16, sizeof count, count);
  if (IsamSucceeded) {
    bool committed = false;
    CommitDosFile(data, committed);
  }
  const uint16_t error = IsamSucceeded ? 0 : IsamError;
  CloseDosFile(data);
  if (error != 0) {
    ResetIsamStatus();
    return IsamFail(error);
  }
  return IsamSucceeded;
}

}  // namespace

bool CopyLiveRecord(const void* source, void* destination, uint16_t& length) {
  const auto* bytes = static_cast<const uint8_t*>(source);
  if ((bytes[0] | bytes[1] | bytes[2] | bytes[3]) != 0) return false;
  std::memcpy(destination, source, length);
  return true;
}

void RebuildDataFile(const FileSetName& name, int32_t new_length, int32_t old_length,
                     KeepRecord keep) {
  RebuildDataFile(name, new_length, old_length, keep, LockWaitTime);
}

void RebuildDataFile(const FileSetName& name, int32_t new_length, int32_t old_length,
                     KeepRecord keep, uint16_t lock_wait, KeysAhead* keys) {
  ResetIsamStatus();
  DataRun run;
  run.Paths = PathsForRebuild(name);
  run.LockWait = lock_wait;
  // A length of 0 would read slot 0 for ever.
  if (old_length > kMaxRebuildLength || new_length > kMaxRebuildLength || old_length < 1) {
    return Fail(run, 0, kIsamRecordTooLong);
  }
  if (!TakeOldData(run, old_length)) return Fail(run, 0, IsamError);

  // A failed create puts the old data back under its own name (the clean-up
  // of level 1), so that a failing rebuild never leaves the table without a
  // data file.
  CreateIndexedFile(run.Paths.Names, new_length, 0, nullptr);
  if (!IsamSucceeded) return Fail(run, 1, IsamError);
  OpenIndexedFile(run.File, run.Paths.Names);
  if (!IsamSucceeded) return Fail(run, 1, IsamError);
  KeepInUpdateMark(run.File, true);
  if (!IsamSucceeded) return Fail(run, 2, IsamError);

  SetUpTransferBuffers(static_cast<uint16_t>(old_length), run.File);
  if (!AllocateRecordBuffer(static_cast<uint16_t>(old_length), run.Source) ||
      !AllocateRecordBuffer(static_cast<uint16_t>(new_length), run.Destination)) {
    return Fail(run, 3, kIsamRebuildNoMemory);
  }

  // Without indexes the new file is complete when written; with them it
  // keeps its mark for the index rebuild. An unreadable header counts as
  // one with indexes.
  uint8_t header[kDataHeaderSize] = {};
  ReadBlockAt(run.Save, 0, kDataHeaderSize, header);
  const bool had_indexes = !IsamSucceeded || header[16] != 0;
  ResetIsamStatus();

  int32_t records_read = 0;
  int32_t records_written = 0;
  const bool copy_as_is = keep == CopyLiveRecord && new_length == old_length;
  SyncAhead ahead(run.File->Data);
  for (int64_t n = 1;; ++n) {
    if ((n & kLookEvery) == 0) ahead.Look();
    const uint8_t* source = RecordAhead(run.Save, n * old_length, old_length, run.Source.get());
    if (source == nullptr) {
      if (IsamError != kIsamShortRead) return Fail(run, 4, IsamError);
      ResetIsamStatus();
      break;
    }
    ++records_read;
    bool kept = false;
    const uint8_t* written = run.Destination.get();
    if (copy_as_is) {
      // What CopyLiveRecord would copy goes to the new file straight from
      // where it was read.
      kept = (source[0] | source[1] | source[2] | source[3]) == 0;
      written = source;
      if (kept) AddRecordBuffered(run.File, source);
    } else {
      uint16_t length = static_cast<uint16_t>(old_length);
      kept = keep(source, run.Destination.get(), length);
      if (!IsamSucceeded) return Fail(run, 4, kIsamIndexCallbackKey);
      if (kept) AddRecordBuffered(run.File, run.Destination.get());
    }
    if (kept) {
      if (!IsamSucceeded) return Fail(run, 4, IsamError);
      ++records_written;
      // The new file is empty at the start and takes its records in turn.
      if (keys != nullptr) keys->Take(written, records_written);
    }
    if (ProgressHook != nullptr) {
      ProgressHook(0, records_read, records_written, source, static_cast<uint16_t>(old_length));
      if (!IsamSucceeded) return Fail(run, 4, kIsamRebuildCallback);
    }
  }

  run.Source.reset();
  run.Destination.reset();
  ReleaseTransferBuffers();
  uint16_t error = IsamSucceeded ? 0 : IsamError;
  // On disk before the save file goes: a file without indexes now, one
  // with them when its index count is written, its records with it.
  if (error == 0 && !had_indexes) {
    KeepInUpdateMark(run.File, false);
    FlushIndexedFile(run.File);
    if (!IsamSucceeded) error = IsamError;
  }
  CloseIndexedFile(run.File);
  if (error == 0 && !IsamSucceeded) error = IsamError;
  // Not complete on disk: the old data go back under their own name.
  if (error != 0) return Fail(run, 2, error);
  if (had_indexes && !CarryIndexCount(run.Paths.Data, header)) return Fail(run, 1, IsamError);

  // Erased while still held, then closed: a copy waiting for the save
  // file never takes it for one that an interrupted run left.
  EraseFile(run.Paths.Save);
  const uint16_t erase_error = IsamSucceeded ? 0 : IsamError;
  CloseDosFile(run.Save);
  if (erase_error != 0) {
    ResetIsamStatus();
    IsamFail(erase_error);
  }
}

}  // namespace wortsieb
