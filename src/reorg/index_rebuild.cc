#include "reorg/index_rebuild.h"

#include <memory>

#include "isam/dos_file.h"
#include "isam/error_numbers.h"
#include "isam/indexed_file.h"
#include "isam/page_pool.h"
#include "isam/status.h"
#include "reorg/rebuild_paths.h"
#include "reorg/reorg_log.h"
#include "reorg/table_alone.h"
#include "reorg/transfer_buffers.h"

namespace wortsieb {

namespace {

constexpr int32_t kMaxRebuildLength = 65535;

// Holds the page pool at its size while the indexes are filled: every key
// of the table goes in once, and the pages of a table far larger than the
// pool are written back as the pool needs their buffers, so that the
// rebuild's memory stays the same whatever the size of the table.
class PoolHeld {
 public:
  PoolHeld() : cap_(SetPagePoolCap(0)) {}
  ~PoolHeld() { SetPagePoolCap(cap_); }
  PoolHeld(const PoolHeld&) = delete;
  PoolHeld& operator=(const PoolHeld&) = delete;

 private:
  int32_t cap_;
};

struct IndexRun {
  RebuildPaths Paths;
  IndexedFile* File = nullptr;
  std::unique_ptr<uint8_t[]> Record;
};

bool Fail(DosFileRecord& data, uint16_t error) {
  if (data.Handle >= 0) CloseDosFile(data);
  ResetIsamStatus();
  return IsamFail(error);
}

// True when the header agrees with the file's size and its free chain,
// with the record length; else false with the error (kIsamDataHeaderMismatch
// for a bad header).
bool CheckHeader(DosFileRecord& data, int32_t& length) {
  int64_t size = 0;
  DosFileSize(data, size);
  if (!IsamSucceeded) return false;
  uint8_t raw[kDataHeaderSize];
  ReadBlockAt(data, 0, kDataHeaderSize, raw);
  if (!IsamSucceeded) return false;
  const int32_t head = LoadInt32(raw + 0);
  const int32_t allocated = LoadInt32(raw + 8);
  length = LoadInt32(raw + 12);
  if (length <= 0 || size % length != 0 || size / length - 1 != allocated) {
    return IsamFail(kIsamDataHeaderMismatch);
  }
  if (head == -1) return true;
  if (head <= 0) return IsamFail(kIsamDataHeaderMismatch);
  uint8_t link[4];
  ReadBlockAt(data, static_cast<int64_t>(head) * length, 4, link);
  if (!IsamSucceeded) return false;
  if ((link[0] | link[1] | link[2] | link[3]) == 0) return IsamFail(kIsamDataHeaderMismatch);
  return true;
}

// Writes the new index count and the in-update mark into the header.
bool WriteHeader(DosFileRecord& data, uint16_t key_count) {
  uint8_t raw[kDataHeaderSize];
  ReadBlockAt(data, 0, kDataHeaderSize, raw);
  if (!IsamSucceeded) return false;
  StoreInt32(raw + 16, key_count);
  raw[20] = 1;
  WriteBlockAt(data, 0, kDataHeaderSize, raw);
  return IsamSucceeded;
}

// The fresh index file, made with the data extension of the log for this
// one call; the empty data file it makes under the log's name goes again.
bool CreateIndexFile(const IndexRun& run, int32_t length, uint16_t key_count,
                     const IndexLayout& layout) {
  const std::string data_extension = DataExtension;
  DataExtension = LogExtension;
  CreateIndexedFile(run.Paths.Names, length, key_count, layout.Keys);
  DataExtension = data_extension;
  if (!IsamSucceeded) return false;
  DosFileRecord temporary;
  MakeFileRecord(temporary, run.Paths.Log);
  EraseDosFile(temporary);
  return IsamSucceeded;
}

void FailLevel2(IndexRun& run, ReorgLog& log, uint16_t error) {
  run.Record.reset();
  log.Close();
  ReleaseTransferBuffers();
  // The mark stays: the index is not complete.
  CloseIndexedFile(run.File);
  ResetIsamStatus();
  IsamFail(error);
}

}  // namespace

void RebuildIndexes(const FileSetName& name, uint16_t key_count, const IndexLayout& layout,
                    KeyOfRecord key_of, UnaddableRecords unaddable, bool& log_written) {
  RebuildIndexes(name, key_count, layout, key_of, unaddable, log_written, LockWaitTime);
}

void RebuildIndexes(const FileSetName& name, uint16_t key_count, const IndexLayout& layout,
                    KeyOfRecord key_of, UnaddableRecords unaddable, bool& log_written,
                    uint16_t lock_wait) {
  const bool delete_unaddable = unaddable == UnaddableRecords::kDelete;
  ResetIsamStatus();
  log_written = false;
  IndexRun run;
  run.Paths = PathsForRebuild(name);

  DosFileRecord data;
  OpenAlone(data, run.Paths.Data, lock_wait);
  if (!IsamSucceeded) return;
  int32_t length = 0;
  if (!CheckHeader(data, length)) {
    Fail(data, IsamError);
    return;
  }
  if (length > kMaxRebuildLength) {
    Fail(data, kIsamRecordTooLong);
    return;
  }
  // From here on a rebuild cut short is seen on the next open.
  const uint8_t one = 1;
  WriteBlockAt(data, 20, 1, &one);
  if (!IsamSucceeded) {
    Fail(data, IsamError);
    return;
  }
  if (!CreateIndexFile(run, length, key_count, layout) || !WriteHeader(data, key_count)) {
    Fail(data, IsamError);
    return;
  }
  CloseDosFile(data);
  if (!IsamSucceeded) return;
  OpenIndexedFileToRebuild(run.File, run.Paths.Names);
  if (!IsamSucceeded) return;

  const PoolHeld held;
  ReorgLog log(run.Paths.Log);
  SetUpTransferBuffers(static_cast<uint16_t>(length), nullptr);
  if (!AllocateRecordBuffer(static_cast<uint16_t>(length), run.Record)) {
    return FailLevel2(run, log, kIsamRebuildNoMemory);
  }
  uint8_t* record = run.Record.get();
  for (int k = 1; k <= key_count; ++k) {
    RestartWindow();
    int32_t records_read = 0;
    int32_t keys_added = 0;
    for (int32_t n = 1;; ++n) {
      ReadRecordAhead(run.File->Data, static_cast<int64_t>(n) * length, length, record);
      if (!IsamSucceeded) {
        if (IsamError != kIsamShortRead) return FailLevel2(run, log, IsamError);
        ResetIsamStatus();
        break;
      }
      if ((record[0] | record[1] | record[2] | record[3]) != 0) continue;  // a free record
      ++records_read;
      std::string key = key_of(record, k);
      if (!IsamSucceeded) return FailLevel2(run, log, kIsamIndexCallback);
      if (key.size() > kMaxKeyLength) key.resize(kMaxKeyLength);
      AddKey(run.File, k, n, key);
      if (IsamSucceeded) {
        ++keys_added;
      } else if (IsamError == kIsamEntryExists) {
        const uint16_t e =
            log.WriteEntry(key, k, n, delete_unaddable, record, static_cast<uint16_t>(length));
        log_written = log.Written();
        ResetIsamStatus();
        if (e != 0) return FailLevel2(run, log, static_cast<uint16_t>(kIsamLogWriteBase + e));
        if (delete_unaddable) {
          for (int j = 1; j < k; ++j) DeleteKey(run.File, j, n, key_of(record, j));
          DeleteRecord(run.File, n);
        }
      } else {
        return FailLevel2(run, log, IsamError);
      }
      if (ProgressHook != nullptr) {
        ProgressHook(static_cast<uint16_t>(k), records_read, keys_added, record,
                     static_cast<uint16_t>(length));
      }
      // Also judges the deletion above when no progress procedure runs.
      if (!IsamSucceeded) return FailLevel2(run, log, kIsamRebuildCallback);
    }
  }

  run.Record.reset();
  ReleaseTransferBuffers();
  log.Close();
  // Every index on disk before the mark goes.
  FlushIndexedFile(run.File);
  if (!IsamSucceeded) return FailLevel2(run, log, IsamError);
  KeepInUpdateMark(run.File, false);
  CloseIndexedFile(run.File);
}

}  // namespace wortsieb
