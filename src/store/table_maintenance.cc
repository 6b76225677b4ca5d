// KeyedTable's rebuilds through the reorganisation routines, with the close
// and reopen steps around them, and its statistics; the table being
// rebuilt and the progress line (table_maintenance.h).
#include "store/table_maintenance.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>

#include "isam/dos_file.h"
#include "isam/error_numbers.h"
#include "isam/isam.h"
#include "reorg/data_rebuild.h"
#include "reorg/index_rebuild.h"
#include "reorg/keys_ahead.h"
#include "reorg/rebuild_paths.h"
#include "reorg/table_alone.h"
#include "store/counted_field.h"
#include "store/keyed_table.h"
#include "store/table_info.h"
#include "util/console.h"
#include "util/cp437.h"
#include "util/text.h"

namespace wortsieb {

KeyedTable* CurrentTable = nullptr;

namespace {

void StoreLittle32(uint8_t* p, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string FullPath(const std::string& name) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(name, ec);
  return ec ? name : path.string();
}

}  // namespace

void ShowRecordCount(uint16_t pass, int32_t records_read, int32_t records_taken, const void* record,
                     uint16_t record_length) {
  // Called for every record of both rebuilds: the line is made in place,
  // with the count as NumberText gives it, right-aligned in 6 places.
  static const std::string label = Cp437("Datensätze: ");
  constexpr size_t kWidth = 6;
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, records_read);
  const size_t count = ec == std::errc() ? static_cast<size_t>(end - digits) : 0;
  char line[64];
  size_t n = std::min(label.size(), sizeof line - kWidth - sizeof digits - 1);
  std::copy_n(label.data(), n, line);
  if (count < kWidth) {
    std::fill_n(line + n, kWidth - count, ' ');
    n += kWidth - count;
  }
  std::copy_n(digits, count, line + n);
  n += count;
  line[n++] = '\r';
  ConsoleShowNow(std::string_view(line, n));
}

namespace {

std::string KeyOfCurrentTable(const void* record, int key_number) {
  return CurrentTable->BuildKey(record, key_number);
}

// The length is an in/out argument of every keep-callback.
// cppcheck-suppress constParameterCallback
bool ConvertForCurrentTable(const void* source, void* destination, uint16_t& length) {
  return CurrentTable->ConvertRecord(source, destination, length);
}

IndexLayout IndexLayoutOf(const KeyLayout& layout) {
  IndexLayout result;
  for (int k = 0; k < kMaxKeys; ++k) {
    result.Keys[k].KeyLength = layout.Keys[k].KeyLength;
    result.Keys[k].AllowDuplicates = layout.Keys[k].AllowDuplicates;
  }
  return result;
}

// The record length in the header of the file the rebuild will read (the
// save file of a rebuild cut short, else the data file), and the number of
// records behind its header. False when a step failed; count then holds
// what the steps before it found.
bool OldRecordLength(const std::string& file_name, int32_t& old_length, int32_t& count) {
  const RebuildPaths paths = PathsForRebuild(file_name);
  const std::string path = SaveFileExists(file_name) ? paths.Save : paths.Data;
  DosFileRecord file;
  MakeFileRecord(file, path);
  OpenDosFile(file, DosOpen{.ReadOnly = true});
  if (!IsamSucceeded) return false;
  int64_t size = 0;
  DosFileSize(file, size);
  bool ok = IsamSucceeded;
  if (ok) {
    count = static_cast<int32_t>(size);
    uint8_t raw[4];
    ReadBlockAt(file, 12, 4, raw);
    ok = IsamSucceeded;
    if (ok) {
      old_length = LoadInt32(raw);
      if (old_length > 0) count = static_cast<int32_t>(size / old_length - 1);
    }
  }
  CloseDosFile(file);
  return ok && IsamSucceeded;
}

}  // namespace

void KeyedTable::CloseStep() {
  EndRun();
  CloseIndexedFile(Handle);
  LastError = IsamError;
  if (LastError != 0) {
    if (ErrorClass() == kErrorClassBusy) RetryHook();
    ErrorHook();
  }
}

void KeyedTable::ReopenStep(uint16_t lock_wait) {
  OpenStep(lock_wait);
  CheckRecordLength();
}

void KeyedTable::ReopenAfterRebuild(bool was_open, uint16_t lock_wait) {
  // The last count of the rebuild, gathered for a file or a pipe.
  ConsoleShowWaiting();
  // The first error wins: a failed rebuild stays in the engine status and
  // in LastError, whatever the reopen then says; after a rebuild that
  // succeeded, LastError is the reopen's.
  const uint16_t error = IsamSucceeded ? 0 : IsamError;
  if (was_open) ReopenStep(lock_wait);
  if (error != 0 || !was_open) {
    LastError = error;
    ResetIsamStatus();
    if (error != 0) IsamFail(error);
  }
}

void KeyedTable::RepairTable(uint16_t lock_wait) {
  int32_t count = 0;
  RebuildTable(count, lock_wait);
}

void KeyedTable::Reorganize() {
  ProgressHook = ShowRecordCount;
  CurrentTable = this;
  const bool was_open = IsIndexedFileOpen(Handle);
  if (!was_open && open_gave_up_) {
    // The open waited for the busy table as long as a rebuild would, and
    // gave up: so does the rebuild, having changed nothing.
    ResetIsamStatus();
    IsamFail(kIsamOpenLockFailed);
    return;
  }
  RebuildUnderTurn(
      was_open,
      [this](KeysAhead* keys) {
        RebuildDataFile(FileName, RecordSize, RecordSize, CopyLiveRecord, LockWaitTime, keys);
      },
      LockWaitTime);
}

void KeyedTable::RebuildTable(int32_t& count, uint16_t lock_wait) {
  ProgressHook = ShowRecordCount;
  CurrentTable = this;
  const bool was_open = IsIndexedFileOpen(Handle);
  RebuildUnderTurn(
      was_open,
      [this, &count, lock_wait](KeysAhead* keys) {
        int32_t old_length = 0;
        if (!OldRecordLength(FileName, old_length, count) || old_length < kMinRecordSize) {
          old_length = RecordSize;
        }
        RebuildDataFile(FileName, RecordSize, old_length, ConvertForCurrentTable, lock_wait, keys);
      },
      lock_wait);
}

void KeyedTable::RebuildUnderTurn(bool was_open,
                                  const std::function<void(KeysAhead*)>& rebuild_data,
                                  uint16_t lock_wait) {
  Asked();
  KeyLayout layout;
  GetKeyLayout(layout);
  // The count line looks at no record: the index passes may do without
  // reading the new data file.
  std::unique_ptr<KeysAhead> keys;
  if (IndexCount > 0) {
    keys = std::make_unique<KeysAhead>(PathsForRebuild(FileName).Index + "~", IndexCount,
                                       IndexLayoutOf(layout), KeyOfCurrentTable);
  }
  {
    const TableTurn turn(FileName, lock_wait);
    if (!turn.Taken()) {
      LastError = IsamError;
      return;
    }
    if (was_open) {
      CloseStep();
      if (LastError != 0) return;
    }
    rebuild_data(keys.get());
    if (IsamSucceeded && IndexCount > 0) {
      bool log_written = false;
      RebuildIndexes(FileName, IndexCount, IndexLayoutOf(layout), KeyOfCurrentTable,
                     UnaddableRecords::kDelete, log_written, lock_wait, keys.get());
    }
    keys.reset();
  }
  ReopenAfterRebuild(was_open, lock_wait);
}

bool KeyedTable::ConvertRecord(const void* old_record, void* new_record, uint16_t old_length) {
  const uint8_t* old_bytes = static_cast<const uint8_t*>(old_record);
  if (old_length >= kRecordStatusSize &&
      (old_bytes[0] | old_bytes[1] | old_bytes[2] | old_bytes[3]) != 0) {
    return false;  // a free record
  }
  const size_t size = static_cast<size_t>(std::max<int32_t>(RecordSize, 0));
  std::memset(new_record, 0, size);
  std::memcpy(new_record, old_record, std::min<size_t>(old_length, size));
  return true;
}

void KeyedTable::GetTableInfo(TableInfo& info) {
  std::memset(info.Bytes, 0, sizeof info.Bytes);
  if (!IsIndexedFileOpen(Handle)) return;
  uint8_t* b = info.Bytes;
  StoreCountedField(b, 64, FullPath(IndexedFileName(Handle)));
  const int indexes = NumberOfIndexes(Handle);
  for (int i = 1; i <= indexes && i <= kMaxKeys; ++i) {
    StoreLittle32(b + 65 + 4 * static_cast<ptrdiff_t>(i - 1), KeyCount(Handle, i));
  }
  StoreLittle32(b + 77, indexes);
  StoreLittle32(b + 81, UsedRecords(Handle));
  StoreLittle32(b + 85, FreeRecords(Handle));
  StoreLittle32(b + kTableInfoFileLength, FileLengthInRecords(Handle));
  StoreLittle32(b + 93, IndexRowSize(Handle));
  StoreLittle32(b + 97, RecordLength(Handle));
  b[101] = OpenJournal ? 1 : 0;
  b[102] = OpenNetwork ? 1 : 0;
  b[103] = EngineNetType();
}

}  // namespace wortsieb
