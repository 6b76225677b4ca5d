#include "reorg/index_rebuild.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "isam/dos_file.h"
#include "isam/error_numbers.h"
#include "isam/indexed_file.h"
#include "isam/page_pool.h"
#include "isam/status.h"
#include "reorg/keys_ahead.h"
#include "reorg/rebuild_paths.h"
#include "reorg/reorg_log.h"
#include "reorg/sorted_keys.h"
#include "reorg/table_alone.h"
#include "reorg/transfer_buffers.h"
#include "reorg/tree_build.h"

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
  KeysAhead* Ahead = nullptr;  // keys of every index, taken by the data rebuild
  // Records deleted for a key a unique index refused, ascending: no
  // later index gets their keys.
  std::vector<int32_t> Deleted;
};

bool Fail(DosFileRecord& data, uint16_t error) {
  if (data.Handle >= 0) CloseDosFile(data);
  ResetIsamStatus();
  return IsamFail(error);
}

// True when the header agrees with the file's size and its free chain,
// with the record length, the records behind the header and the first free
// one (-1: none); else false with the error (kIsamDataHeaderMismatch for a
// bad header).
bool CheckHeader(DosFileRecord& data, int32_t& length, int32_t& allocated, int32_t& head) {
  int64_t size = 0;
  DosFileSize(data, size);
  if (!IsamSucceeded) return false;
  uint8_t raw[kDataHeaderSize];
  ReadBlockAt(data, 0, kDataHeaderSize, raw);
  if (!IsamSucceeded) return false;
  head = LoadInt32(raw + 0);
  allocated = LoadInt32(raw + 8);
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

// The record's key for index k, cut to the longest key; false when the
// key function failed.
bool TakeKey(KeyOfRecord key_of, const uint8_t* record, int k, std::string& key) {
  key = key_of(record, k);
  if (key.size() > kMaxKeyLength) key.resize(kMaxKeyLength);
  return IsamSucceeded;
}

// One pass over the records in use takes the keys of index k in record
// order (the progress procedure sees every record, as the table's count
// line shows them). A pass cut short by the key function, a key too long
// or the progress procedure keeps the keys taken before, and says why in
// stop. False on a failed read or run (the error in the status).
bool TakeKeys(IndexRun& run, int k, uint16_t length, KeyOfRecord key_of, size_t key_length,
              SortedKeys& keys, uint16_t& stop) {
  uint8_t* buffer = run.Record.get();
  RestartWindow();
  int32_t records_read = 0;
  int32_t keys_taken = 0;
  for (int32_t n = 1;; ++n) {
    const uint8_t* record =
        RecordAhead(run.File->Data, static_cast<int64_t>(n) * length, length, buffer);
    if (record == nullptr) {
      if (IsamError != kIsamShortRead) return false;
      ResetIsamStatus();
      break;
    }
    if ((record[0] | record[1] | record[2] | record[3]) != 0) continue;  // a free record
    ++records_read;
    std::string key;
    if (!TakeKey(key_of, record, k, key)) {
      stop = kIsamIndexCallback;
      break;
    }
    if (key.size() > key_length) {
      stop = kIsamKeyTooLong;
      break;
    }
    if (!keys.Add(key, n)) return false;
    ++keys_taken;
    if (ProgressHook != nullptr) {
      ProgressHook(static_cast<uint16_t>(k), records_read, keys_taken, record, length);
      if (!IsamSucceeded) {
        stop = kIsamRebuildCallback;
        break;
      }
    }
  }
  ResetIsamStatus();
  return true;
}

// The counts of a pass over index k whose keys were taken ahead: the
// records in use are those written, less those deleted for a key refused
// before, and every one of them has its key. A progress procedure that
// stops the pass at a record leaves the keys of the records after it out:
// cutoff is the last record whose key counts.
uint16_t CountAhead(const IndexRun& run, int k, int32_t& cutoff) {
  cutoff = run.Ahead->Records();
  if (ProgressHook == nullptr) return 0;
  int32_t records_read = 0;
  auto deleted = run.Deleted.begin();
  for (int32_t n = 1; n <= run.Ahead->Records(); ++n) {
    if (deleted != run.Deleted.end() && *deleted == n) {
      ++deleted;
      continue;
    }
    ++records_read;
    ProgressHook(static_cast<uint16_t>(k), records_read, records_read, nullptr, 0);
    if (!IsamSucceeded) {
      cutoff = n;
      ResetIsamStatus();
      return kIsamRebuildCallback;
    }
  }
  return 0;
}

// The keys of index k, taken ahead or in a pass of their own, come out
// sorted and build the index from the bottom up. A key that a unique
// index already holds (an earlier record's) is refused: the refused
// records are logged, and deleted with the keys they already got, in
// record order once the index stands. A pass cut short still builds the
// index of the keys taken before; the error is the result. 0 or the error.
uint16_t FillIndex(IndexRun& run, ReorgLog& log, int k, uint16_t length, KeyOfRecord key_of,
                   bool delete_unaddable, bool& log_written) {
  uint8_t* buffer = run.Record.get();
  const IndexDescriptor& d = run.File->Descriptors[static_cast<size_t>(k)];
  const bool unique = d.Duplicates == 0;
  const bool ahead = run.Ahead != nullptr && run.Ahead->Held();
  int32_t cutoff = 0;
  uint16_t stop = 0;
  std::unique_ptr<SortedKeys> own;
  SortedKeys* taken = nullptr;
  if (ahead) {
    taken = &run.Ahead->Keys(k);
    stop = CountAhead(run, k, cutoff);
  } else {
    own = std::make_unique<SortedKeys>(run.Paths.Index + "~");
    taken = own.get();
    if (!TakeKeys(run, k, length, key_of, d.KeyLength, *taken, stop)) return IsamError;
  }
  SortedKeys& keys = *taken;

  if (!keys.Finish()) return IsamError;
  TreeBuilder tree(run.File, k);
  if (!tree.Start()) return IsamError;
  std::vector<int32_t> refused;
  std::string previous;
  bool any = false;
  std::string_view key;
  int32_t ref = 0;
  while (keys.Next(key, ref)) {
    if (ahead &&
        (ref > cutoff || std::binary_search(run.Deleted.begin(), run.Deleted.end(), ref))) {
      continue;  // not in use, or behind the stop
    }
    if (unique && any && key == previous) {
      refused.push_back(ref);
      continue;
    }
    if (!tree.Add(ref, key)) return IsamError;
    previous.assign(key);
    any = true;
  }
  if (!IsamSucceeded || !tree.Finish()) return IsamError;
  own.reset();
  if (ahead) run.Ahead->Release(k);

  std::sort(refused.begin(), refused.end());
  for (const int32_t n : refused) {
    ReadBlockAt(run.File->Data, static_cast<int64_t>(n) * length, length, buffer);
    if (!IsamSucceeded) return IsamError;
    std::string refused_key;
    if (!TakeKey(key_of, buffer, k, refused_key)) return kIsamIndexCallback;
    const uint16_t e = log.WriteEntry(refused_key, k, n, delete_unaddable, buffer, length);
    log_written = log.Written();
    ResetIsamStatus();
    if (e != 0) return static_cast<uint16_t>(kIsamLogWriteBase + e);
    if (delete_unaddable) {
      for (int j = 1; j < k; ++j) DeleteKey(run.File, j, n, key_of(buffer, j));
      DeleteRecord(run.File, n);
    }
    if (!IsamSucceeded) return kIsamRebuildCallback;
  }
  if (delete_unaddable && !refused.empty()) {
    const auto middle = run.Deleted.insert(run.Deleted.end(), refused.begin(), refused.end());
    std::inplace_merge(run.Deleted.begin(), middle, run.Deleted.end());
  }
  return stop;
}

}  // namespace

void RebuildIndexes(const FileSetName& name, uint16_t key_count, const IndexLayout& layout,
                    KeyOfRecord key_of, UnaddableRecords unaddable, bool& log_written) {
  RebuildIndexes(name, key_count, layout, key_of, unaddable, log_written, LockWaitTime);
}

void RebuildIndexes(const FileSetName& name, uint16_t key_count, const IndexLayout& layout,
                    KeyOfRecord key_of, UnaddableRecords unaddable, bool& log_written,
                    uint16_t lock_wait, KeysAhead* keys) {
  const bool delete_unaddable = unaddable == UnaddableRecords::kDelete;
  ResetIsamStatus();
  log_written = false;
  IndexRun run;
  run.Paths = PathsForRebuild(name);

  DosFileRecord data;
  OpenAlone(data, run.Paths.Data, lock_wait);
  if (!IsamSucceeded) return;
  int32_t length = 0;
  int32_t allocated = 0;
  int32_t head = 0;
  if (!CheckHeader(data, length, allocated, head)) {
    if (keys != nullptr) keys->Drop();
    Fail(data, IsamError);
    return;
  }
  // The keys taken ahead are those of the records the file holds, or none.
  if (keys != nullptr) {
    if (keys->Held() && keys->KeyCount() == key_count && keys->Records() == allocated &&
        head == -1) {
      run.Ahead = keys;
    } else {
      keys->Drop();
    }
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
  for (int k = 1; k <= key_count; ++k) {
    const uint16_t error = FillIndex(run, log, k, static_cast<uint16_t>(length), key_of,
                                     delete_unaddable, log_written);
    if (error != 0) return FailLevel2(run, log, error);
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
