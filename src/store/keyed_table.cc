// KeyedTable: opening, closing and flushing, the keys of a record, the
// table's lock and the hooks.
#include "store/keyed_table.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <typeinfo>
#include <utility>

#include "isam/dos_file.h"
#include "isam/error_numbers.h"
#include "isam/isam.h"
#include "reorg/rebuild_paths.h"
#include "store/network_drive.h"
#include "store/table_list.h"
#include "util/text.h"

namespace wortsieb {

KeyedTable::KeyedTable(std::string file_name, int32_t record_size, const KeyDescriptionSet* key_set)
    // Held whole: a cut path would name other files than the caller's.
    : FileName(std::move(file_name)),
      RecordSize(record_size),
      IndexCount(key_set != nullptr ? key_set->KeysDescribed : 0),
      KeySet(key_set) {
  // Several copies of the program run at once on one machine as well as
  // on several: with the engine in network mode every table is shared,
  // on a local file system just as on a network drive, and keeps a journal
  // so that a copy that stops in the middle of a change leaves no
  // half-written tree to the others.
  const bool network_engine = EngineRunning() && EngineNetType() == 1;
  OpenNetwork = network_engine || IsOnNetworkDrive(FileName);
  OpenJournal = network_engine;

  Tables().Add(this);
}

KeyedTable::~KeyedTable() {
  Tables().Remove(this);
  if (IsIndexedFileOpen(Handle)) KeyedTable::CloseTable();
}

namespace {

// A read run looks at the clock every this many operations.
constexpr int kReadRunClockStep = 16;

// Milliseconds between the attempts of an open that found the table busy.
constexpr int32_t kOpenRetryStep = 20;
// An open waits as long in all as the engine's write lock does.
constexpr int32_t kOpenWaitFactor = 4;

// The repair of a table whose save file is found at the open. False, with
// LastError set, when the save file is no rebuild's: the open then stops.
bool RepairFromSave(KeyedTable& table, uint16_t lock_wait) {
  table.RepairTable(lock_wait);
  if (IsamSucceeded || IsamError != kIsamSaveNotWhole) return true;
  table.LastError = IsamError;
  table.ErrorHook();
  return false;
}

// The table's four open options, as the engine takes them.
OpenOptions OpenOptionsOf(const KeyedTable& table) {
  return {.ReadOnly = table.OpenReadOnly,
          .ReadOnlyNoLock = table.OpenReadOnlyNoLock,
          .Journal = table.OpenJournal,
          .Network = table.OpenNetwork};
}

}  // namespace

void KeyedTable::OpenStep(uint16_t lock_wait) {
  OpenIndexedFile(Handle, FileName, OpenOptionsOf(*this), lock_wait);
  LastError = IsamError;
  if (LastError != 0) {
    if (ErrorClass() == kErrorClassBusy) RetryHook();
    ErrorHook();
  }
}

void KeyedTable::CheckRecordLength() {
  record_size_mismatch_ = false;
  if (IsIndexedFileOpen(Handle) && RecordLength(Handle) != RecordSize) {
    record_size_mismatch_ = true;
    RecordSizeMismatch();
  }
}

void KeyedTable::OpenTable() {
  Asked();
  const auto began = std::chrono::steady_clock::now();
  // One attempt, its waits for other copies by lock_wait (see LockWaitTime);
  // false when the open must stop at once.
  const auto attempt = [this](uint16_t lock_wait) -> bool {
    OpenIndexedFile(Handle, FileName, OpenOptionsOf(*this), lock_wait);
    LastError = IsamError;
    if (LastError == 0 && RepairOnOpen && SaveFileExists(FileName)) {
      // A rebuild began between the look and the open.
      CloseIndexedFile(Handle);
      if (!RepairFromSave(*this, lock_wait)) return false;
      OpenIndexedFile(Handle, FileName, OpenOptionsOf(*this), lock_wait);
      LastError = IsamError;
    }
    switch (LastError) {
      case 0: Status = kStatusOpened; break;
      case kIsamFileNotFound:
        if (!CreateOnOpen) {
          ErrorHook();
          break;
        }
        if (SaveFileExists(FileName) || FileExists(PathsOfIndexedFile(FileName).Data)) {
          // Never a fresh, empty table while the rules may still be there:
          // a rebuild moved the data file aside since the look above.
          if (RepairOnOpen && !RepairFromSave(*this, lock_wait)) return false;
          OpenStep(lock_wait);
          break;
        }
        if (IndexFileHoldsData(FileName) && !FileExists(PathsOfIndexedFile(FileName).Data)) {
          // The data file is gone but its index is not: a new table would
          // take the place of the rules. (A create makes the data file
          // first, so this is no other copy's create.)
          ErrorHook();
          break;
        }
        {
          if (RecordSize < kMinRecordSize) RecordSize = kMinRecordSize;
          KeyLayout layout;
          GetKeyLayout(layout);
          KeySpec key_specs[kMaxKeys];
          for (int k = 0; k < kMaxKeys; ++k) {
            key_specs[k].KeyLength = layout.Keys[k].KeyLength;
            key_specs[k].AllowDuplicates = layout.Keys[k].AllowDuplicates;
          }
          CreateIndexedFile(FileName, RecordSize, IndexCount, key_specs, lock_wait);
          LastError = IsamError;
          if (LastError != 0) ErrorHook();
          OpenStep(lock_wait);
          Status = kStatusCreated;
        }
        break;
      case kIsamNotClosedProperly:
        if (!RepairOnOpen) {
          ErrorHook();
          break;
        }
        if (DataFileCut(FileName)) {
          // Nothing to repair from: the rules that the index still holds
          // stay for the sysop.
          LastError = kIsamDataFileCut;
          ErrorHook();
          break;
        }
        RepairTable(lock_wait);
        OpenStep(lock_wait);
        break;
      default: ErrorHook(); break;
    }
    return true;
  };

  // A save file means a rebuild runs now or was cut short; it holds the
  // data whole, whatever data or index file lies beside it. The repair
  // waits for a running rebuild and finishes one that was cut short. A
  // save file that is no whole copy of a data file is no rebuild's: the
  // table is not opened, and every file stays for the sysop.
  if (RepairOnOpen && SaveFileExists(FileName) && !RepairFromSave(*this, LockWaitTime)) return;
  if (!attempt(LockWaitTime)) return;
  // Busy: another copy holds the table for a change, or a rebuild has it
  // alone. The open is tried again until the write lock's wait has passed
  // since it began, so that a copy waits for a rebuild as for the lock and
  // never longer.
  // Each attempt waits only for what is left of that time, also in a
  // repair it begins.
  const auto deadline = began + std::chrono::milliseconds(int32_t{LockWaitTime} * kOpenWaitFactor);
  while (LastError == kIsamOpenLockFailed) {
    Delay(kOpenRetryStep);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left < kOpenWaitFactor) break;
    if (!attempt(static_cast<uint16_t>(left / kOpenWaitFactor))) return;
  }
  open_gave_up_ = LastError == kIsamOpenLockFailed;
  CheckRecordLength();
}

bool KeyedTable::ChangesUndone() {
  return IsIndexedFileOpen(Handle) && wortsieb::ChangesUndone(Handle);
}

bool KeyedTable::OthersWaiting() { return IsIndexedFileOpen(Handle) && StationsWaiting(Handle); }

bool KeyedTable::ReadersWaiting() { return IsIndexedFileOpen(Handle) && BriefWaitersThere(Handle); }

void KeyedTable::LetOthersIn() {
  if (!IsIndexedFileOpen(Handle)) return;
  // A copy that waits in the system has the lock within a fraction of a
  // millisecond; one that tries again after pauses of its own may need
  // some milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLetInTime);
  while (StationsWaiting(Handle) && !OtherStationInside(Handle) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(kLetInStepMicroseconds));
  }
}

void KeyedTable::CloseTable() {
  Asked();
  EndRun();
  CloseIndexedFile(Handle);
  LastError = IsamError;
  if (!IsIndexedFileOpen(Handle)) record_size_mismatch_ = false;
}

void KeyedTable::FlushTable() {
  Asked();
  EndRun();
  FlushIndexedFile(Handle);
  LastError = IsamError;
}

std::string KeyedTable::BuildKey(const void* record, int key_number) {
  if (KeySet == nullptr) return std::string();
  return KeySet->KeyText(static_cast<const uint8_t*>(record), key_number);
}

void KeyedTable::BuildKeyInto(const void* record, int key_number, std::string& out) {
  // A table and key descriptions of exactly these types build the text
  // into the room out already has; a derived type may replace BuildKey or
  // KeyText, and then its own is used.
  if (typeid(*this) == typeid(KeyedTable) &&
      (KeySet == nullptr || typeid(*KeySet) == typeid(KeyDescriptionSet))) {
    out.clear();
    if (KeySet != nullptr)
      KeySet->AppendKeyText(static_cast<const uint8_t*>(record), key_number, out);
    return;
  }
  out = BuildKey(record, key_number);
}

const std::string& KeyedTable::KeyOf(const void* record, int key_number) {
  if (key_number < 1 || key_number > kMaxKeys) {
    BuildKeyInto(record, key_number, scratch_key_);
    return scratch_key_;
  }
  if (remembered_for_ != KeySet) {
    // Other key descriptions: nothing remembered holds.
    for (RememberedKey& k : remembered_keys_) {
      k.Span = 0;
      k.Valid = false;
    }
    remembered_for_ = KeySet;
  }
  RememberedKey& remembered = remembered_keys_[key_number - 1];
  if (remembered.Span == 0) {
    // The bytes behind the status word that the key's fragments read.
    const KeyDescription* key = KeySet != nullptr ? KeySet->Key(key_number) : nullptr;
    int first = kKeyRecordLimit;
    int end = 0;
    const int count = key != nullptr ? std::min<int>(key->FragmentCount, kMaxFragments) : 0;
    for (int j = 0; j < count; ++j) {
      const KeyFragment& f = key->Fragments[j];
      first = std::min<int>(first, kRecordStatusSize + f.Position);
      end = std::max<int>(end, kRecordStatusSize + f.Position + FragmentExtent(f));
    }
    const bool fits = count > 0 && end <= kKeyRecordLimit && end <= RecordSize;
    remembered.First = fits ? first : 0;
    remembered.Span = fits ? end - first : -1;
  }
  if (remembered.Span < 0) {
    BuildKeyInto(record, key_number, remembered.Text);
    return remembered.Text;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(record) + remembered.First;
  const size_t span = static_cast<size_t>(remembered.Span);
  if (!remembered.Valid || std::memcmp(remembered.Bytes, bytes, span) != 0) {
    BuildKeyInto(record, key_number, remembered.Text);
    std::memcpy(remembered.Bytes, bytes, span);
    remembered.Valid = true;
  }
  return remembered.Text;
}

std::string KeyedTable::FieldKeyText(const void* field, int key_number, int fragment_number) {
  if (KeySet == nullptr) return std::string();
  return KeySet->FragmentText(static_cast<const uint8_t*>(field), key_number, fragment_number);
}

void KeyedTable::KeyToRecord(void* record, std::string_view key, int key_number) {
  if (KeySet == nullptr) return;
  KeySet->SplitKey(static_cast<uint8_t*>(record), key.substr(0, kMaxKeyLength), key_number);
}

void KeyedTable::GetKeyLayout(KeyLayout& layout) {
  if (KeySet != nullptr) layout = KeySet->Layout();
}

void KeyedTable::BeginReadRuns(bool renewed) {
  ++read_walks_;
  if (!renewed) ++whole_walks_;
}

void KeyedTable::EndReadRuns(bool renewed) {
  if (read_walks_ > 0) --read_walks_;
  if (!renewed && whole_walks_ > 0) --whole_walks_;
  if (read_walks_ == 0) EndRun();
}

void KeyedTable::EndRun() {
  if (!run_held_) return;
  run_held_ = false;
  if (IsIndexedFileOpen(Handle)) EndReadRun(Handle);
}

uint16_t KeyedTable::LockForReading() {
  if (read_walks_ == 0 || LockCount != 0) return Lock();
  Asked();
  // The clock is read every kReadRunClockStep operations, a few
  // microseconds of reading.
  if (run_held_ && whole_walks_ == 0 &&
      (run_calls_ >= kReadRunCalls || run_calls_ % kReadRunClockStep == 0)) {
    const auto now = std::chrono::steady_clock::now();
    const auto held = now - run_began_;
    const auto most = std::chrono::milliseconds(kReadRunTime);
    if (run_calls_ >= kReadRunCalls || held >= most) {
      EndRun();
      // Copies that wait get the table before the next run, for twice as
      // long as the run held it at most: the runs of other walks end within
      // one run's time, so that a writer finds every walk out of its way
      // at once; and a copy that waits for something else (a rebuild's
      // turn) slows a walk to a third at worst.
      const auto until = now + 2 * std::min<std::chrono::steady_clock::duration>(held, most);
      while (OthersWaiting() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(kLetInStepMicroseconds));
      }
    }
  }
  if (!run_held_) {
    // As long as the write lock would wait.
    BeginReadRun(Handle, int32_t{LockWaitTime} * kOpenWaitFactor);
    if (!IsamSucceeded) {
      const uint16_t error = IsamError;
      if (ErrorClass() == kErrorClassBusy) {
        RetryHook();
      } else {
        ErrorHook();
      }
      Status = kStatusFailed;
      return error == kIsamReadLockFailed ? kIsamLockTimeout : error;
    }
    run_held_ = true;
    if (ReadRunOpen(Handle)) ++runs_begun_;
    run_calls_ = 0;
    run_began_ = std::chrono::steady_clock::now();
  }
  ++run_calls_;
  lock_by_run_ = true;
  LockCount = 1;
  Status = kStatusLocked;
  return 0;
}

uint16_t KeyedTable::Lock() {
  Asked();
  uint16_t error = 0;
  if (LockCount == 0) {
    EndRun();
    LockIndexedFile(Handle);
    error = IsamError;
    if (error != 0) {
      if (ErrorClass() == kErrorClassBusy) {
        RetryHook();
      } else {
        ErrorHook();
      }
    }
  }
  if (error == 0) ++LockCount;
  Status = error == 0 ? kStatusLocked : kStatusFailed;
  return error;
}

uint16_t KeyedTable::Unlock() {
  Asked();
  uint16_t error = 0;
  if (LockCount == 1 && lock_by_run_) {
    // The run stays for the next read.
    lock_by_run_ = false;
    LockCount = 0;
    return 0;
  }
  if (LockCount == 1) {
    UnlockIndexedFile(Handle);
    error = IsamError;
    if (error != 0) ErrorHook();
  }
  if (error == 0 && LockCount > 0) --LockCount;
  return error;
}

uint16_t KeyedTable::TryLock() {
  Asked();
  if (LockCount != 0) return kErrorAlreadyLocked;
  EndRun();
  LockIndexedFile(Handle, kTryLockWait);
  const uint16_t error = IsamError;
  // LockCount was 0 (tested above): the lock is now held once.
  if (error == 0) LockCount = 1;
  return error;
}

uint16_t KeyedTable::TryUnlock() {
  if (LockCount != 1) return 0;
  UnlockIndexedFile(Handle);
  const uint16_t error = IsamError;
  // LockCount was 1 (tested above): the lock is now released.
  if (error == 0) LockCount = 0;
  return error;
}

uint16_t KeyedTable::FinishLocked(uint16_t error) {
  const uint16_t unlock_error = Unlock();
  return error != 0 ? error : unlock_error;
}

uint8_t* KeyedTable::TakeRecordBuffer() {
  size_t size = static_cast<size_t>(std::max<int32_t>(RecordSize, kKeyRecordLimit));
  if (record_buffer_size_ < size) {
    record_buffer_.reset(new (std::nothrow) uint8_t[size]);
    record_buffer_size_ = record_buffer_ ? size : 0;
    if (!record_buffer_) return nullptr;
  }
  std::memset(record_buffer_.get(), 0, size);
  return record_buffer_.get();
}

void KeyedTable::RecordSizeMismatch() {
  LastError = kErrorRecordSize;
  ErrorHook();
}

void KeyedTable::RetryHook() {}
void KeyedTable::ErrorHook() {}
void KeyedTable::ReportHook(std::string_view /*text1*/, std::string_view /*text2*/,
                            std::string_view /*text3*/, int32_t /*value*/) {}

}  // namespace wortsieb
