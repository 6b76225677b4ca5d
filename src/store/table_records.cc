// The record and key operations of KeyedTable: every one takes the table's
// lock, keeps all keys of a record in step with it, and ends by the error
// convention of FinishLocked, returning its error.
#include <cstring>

#include "isam/isam.h"
#include "store/key_successor.h"
#include "store/keyed_table.h"

namespace wortsieb {
namespace {

// Zero marks a record as in use: InsertRecord and WriteRecord clear the word in the caller's own
// buffer before storing it, and RemoveRecord refuses a record where it is set.
void ClearStatusWord(void* record) { std::memset(record, 0, kRecordStatusSize); }

bool StatusWordSet(const uint8_t* record) {
  return record[0] != 0 || record[1] != 0 || record[2] != 0 || record[3] != 0;
}

}  // namespace

// Callers that already hold the table's lock may call this, as ReadByKey does: locks nest, and
// each one taken is given back by one FinishLocked. A failed lock returns at once without it.
// Every search error gives kStatusNotFound here, so only the returned error separates a missing
// key from a failure; FindExact and FindAtLeast separate them in Status too.
uint16_t KeyedTable::LocateKey(std::string& key, int key_number, bool exact, int32_t& ref) {
  uint16_t error = LockForReading();
  if (error != 0) return error;
  if (exact) {
    FindKey(Handle, key_number, ref, key);
    error = IsamError;
    Status = error == 0 ? kStatusFound : kStatusNotFound;
  } else {
    // SearchKey overwrites key with the key it found, so the wanted text is kept for the
    // comparison. Searching "MEI" and landing on "MEIER" gives error 0 with kStatusGreater.
    scratch_key_.assign(key);
    SearchKey(Handle, key_number, ref, key);
    error = IsamError;
    if (error == 0) {
      Status = key == scratch_key_ ? kStatusFound : kStatusGreater;
    } else {
      Status = kStatusNotFound;
    }
  }
  return FinishLocked(error);
}

uint16_t KeyedTable::FindExact(std::string_view key, int key_number, int32_t& ref) {
  uint16_t error = LockForReading();
  if (error != 0) return error;
  FindKey(Handle, key_number, ref, key);
  error = IsamError;
  if (error == 0) {
    Status = kStatusFound;
  } else {
    Status = error == kIsamKeyNotFound ? kStatusNotFound : kStatusFailed;
  }
  return FinishLocked(error);
}

uint16_t KeyedTable::FindAtLeast(std::string& key, int key_number, int32_t& ref) {
  uint16_t error = LockForReading();
  if (error != 0) return error;
  scratch_key_.assign(key);
  SearchKey(Handle, key_number, ref, key);
  error = IsamError;
  if (error == 0) {
    Status = key == scratch_key_ ? kStatusFound : kStatusGreater;
  } else {
    Status = error == kIsamNoKeyAtOrAfter ? kStatusNotFound : kStatusFailed;
  }
  return FinishLocked(error);
}

// Leaves Status as it was, unlike the other searches; the returned error alone tells whether a
// next key was found.
uint16_t KeyedTable::FindNextKey(std::string& key, int key_number, int32_t& ref) {
  const uint16_t error = LockForReading();
  if (error != 0) return error;
  SearchKeyGreater(Handle, key_number, ref, key);
  return FinishLocked(IsamError);
}

uint16_t KeyedTable::ReadRecord(void* record, int32_t ref) {
  uint16_t error = LockForReading();
  if (error != 0) return error;
  if (record_size_mismatch_) {
    error = kErrorRecordSize;
  } else {
    // Under the table's write lock no read lock of its own; in a read run
    // the run's serves.
    GetRecord(Handle, ref, record, !lock_by_run_);
    error = IsamError;
  }
  return FinishLocked(error);
}

// Writes the record only and touches no index. A caller that changes key fields must bring the
// keys in step first, as UpdateRecord does.
uint16_t KeyedTable::WriteRecord(void* record, int32_t ref) {
  uint16_t error = Lock();
  if (error != 0) return error;
  if (record_size_mismatch_) {
    error = kErrorRecordSize;
  } else {
    ClearStatusWord(record);
    PutRecord(Handle, ref, record, false);
    error = IsamError;
  }
  return FinishLocked(error);
}

// With exact false, a greater key counts as success and its record is read, so the caller must
// look at Status to know whether the wanted key was met. The search runs on a copy, so the key
// found is not handed back; ReadByKeyAtLeast does that.
uint16_t KeyedTable::ReadByKey(void* record, std::string_view key, int key_number, bool exact) {
  uint16_t error = LockForReading();
  if (error != 0) return error;
  std::string copy(key.substr(0, kMaxKeyLength));
  int32_t ref = 0;
  error = LocateKey(copy, key_number, exact, ref);
  if (error == 0) error = ReadRecord(record, ref);
  return FinishLocked(error);
}

// Takes the write lock before the search, so the record read cannot change until it is stored.
// Each successful call leaves one lock level open, which StoreAndUnlock gives back; on an error
// nothing stays locked.
uint16_t KeyedTable::ReadForUpdate(void* record, std::string_view key, int key_number, bool exact) {
  uint16_t error = Lock();
  if (error != 0) return error;
  std::string copy(key.substr(0, kMaxKeyLength));
  int32_t ref = 0;
  error = LocateKey(copy, key_number, exact, ref);
  if (error == 0) error = ReadRecord(record, ref);
  // On success the lock stays for StoreAndUnlock.
  return error != 0 ? FinishLocked(error) : 0;
}

uint16_t KeyedTable::ReadByExactKey(void* record, std::string& key, int key_number) {
  uint16_t error = LockForReading();
  if (error != 0) return error;
  int32_t ref = 0;
  error = FindExact(key, key_number, ref);
  if (error == 0) error = ReadRecord(record, ref);
  return FinishLocked(error);
}

uint16_t KeyedTable::ReadByKeyAtLeast(void* record, std::string& key, int key_number) {
  uint16_t error = LockForReading();
  if (error != 0) return error;
  int32_t ref = 0;
  error = FindAtLeast(key, key_number, ref);
  if (error == 0) error = ReadRecord(record, ref);
  return FinishLocked(error);
}

// The record goes in first because its ref is needed for the index entries. If key 3 fails, keys 1
// and 2 are taken out again and then the record. The undo looks only at IsamSucceeded, so the
// caller still gets the error of the failed AddKey.
uint16_t KeyedTable::InsertRecord(void* record) {
  uint16_t error = Lock();
  if (error != 0) return error;
  if (record_size_mismatch_) return FinishLocked(kErrorRecordSize);
  ClearStatusWord(record);
  int32_t ref = 0;
  AddRecord(Handle, ref, record);
  error = IsamError;
  if (error == 0) {
    // Each key number has a key text of its own in KeyOf: all stay valid.
    const std::string* keys[kMaxKeys] = {};
    for (int i = 1; i <= IndexCount && i <= kMaxKeys; ++i) {
      keys[i - 1] = &KeyOf(record, i);
      AddKey(Handle, i, ref, *keys[i - 1]);
      error = IsamError;
      if (error == 0) continue;
      // Undo, best effort: if a key cannot be taken back, the record stays
      // so that no index entry points at a free record.
      bool undone = true;
      for (int j = 1; j < i; ++j) {
        DeleteKey(Handle, j, ref, *keys[j - 1]);
        if (!IsamSucceeded) {
          undone = false;
          break;
        }
      }
      if (undone) DeleteRecord(Handle, ref);
      break;
    }
  }
  return FinishLocked(error);
}

// Key 1 identifies the stored record and so cannot be changed here: a record with a new key 1 is
// not found, and nothing is written.
uint16_t KeyedTable::UpdateRecord(void* record) {
  uint8_t* old = TakeRecordBuffer();
  if (old == nullptr) {
    Asked();
    return kErrorNoMemory;
  }
  uint16_t error = Lock();
  if (error != 0) return error;
  if (record_size_mismatch_) {
    error = kErrorRecordSize;
  } else {
    std::string key = KeyOf(record, 1);
    int32_t ref = 0;
    error = LocateKey(key, 1, true, ref);
    // The stored version must be read before WriteRecord replaces it, since the old index entries
    // can be built only from it.
    if (error == 0) error = ReadRecord(old, ref);
    if (error == 0) {
      // Starts at 2 because key 1 was just found by exact match. If only key 3 differs, one entry
      // is deleted and one added, and the other indexes stay untouched.
      for (int i = 2; i <= IndexCount && i <= kMaxKeys; ++i) {
        std::string new_key = BuildKey(record, i);
        std::string old_key = BuildKey(old, i);
        if (new_key == old_key) continue;
        // Not examined: the record is written regardless.
        DeleteKey(Handle, i, ref, old_key);
        AddKey(Handle, i, ref, new_key);
      }
      error = WriteRecord(record, ref);
    }
  }
  return FinishLocked(error);
}

// The outer lock spans both the existence test and the write, so the answer still holds when
// UpdateRecord or InsertRecord acts on it.
uint16_t KeyedTable::StoreRecord(void* record) {
  uint16_t error = Lock();
  if (error != 0) return error;
  if (KeyExists(Handle, 1, 0, KeyOf(record, 1))) {
    error = UpdateRecord(record);
  } else {
    error = InsertRecord(record);
  }
  return FinishLocked(error);
}

uint16_t KeyedTable::StoreRecordAs(void* record, uint8_t mode) {
  // Cleared before the lock, so that a result of an earlier call is not taken for this one, even
  // when the lock fails. A failed update can still leave the value that its key search set.
  Status = 0;
  uint16_t error = Lock();
  if (error != 0) return error;
  const bool exists = KeyExists(Handle, 1, 0, KeyOf(record, 1));
  switch (mode) {
    case kStoreAddOrUpdate:
      if (exists) {
        error = UpdateRecord(record);
        if (error == 0) Status = kStatusUpdated;
      } else {
        error = InsertRecord(record);
        if (error == 0) Status = kStatusAdded;
      }
      break;
    case kStoreAddOnly:
      if (exists) {
        error = kErrorRecordExists;
      } else {
        error = InsertRecord(record);
        if (error == 0) Status = kStatusAdded;
      }
      break;
    case kStoreUpdateOnly:
      if (exists) {
        error = UpdateRecord(record);
        if (error == 0) Status = kStatusUpdated;
      } else {
        error = kErrorRecordMissing;
      }
      break;
    // An unknown mode stores nothing and returns without an error of its own; Status stays 0.
    default: break;
  }
  return FinishLocked(error);
}

// Takes no lock itself: the caller must hold the one left by a successful ReadForUpdate, and the
// FinishLocked here releases it, whether or not storing succeeded.
uint16_t KeyedTable::StoreAndUnlock(void* record) {
  uint16_t error = 0;
  if (KeyExists(Handle, 1, 0, KeyOf(record, 1))) {
    error = UpdateRecord(record);
  } else {
    error = InsertRecord(record);
  }
  return FinishLocked(error);
}

// The stored record is read first, because the keys to delete are built from its contents.
uint16_t KeyedTable::RemoveRecord(int32_t ref) {
  uint16_t error = Lock();
  if (error != 0) return error;
  uint8_t* buffer = TakeRecordBuffer();
  if (buffer == nullptr) {
    error = kErrorNoMemory;
  } else if (record_size_mismatch_) {
    error = kErrorRecordSize;
  } else {
    error = ReadRecord(buffer, ref);
    if (error == 0 && StatusWordSet(buffer)) error = kErrorRecordDeleted;
    if (error == 0) {
      // Every key is tried even after a failure; the first error is kept.
      bool keys_gone = true;
      for (int i = 1; i <= IndexCount && i <= kMaxKeys; ++i) {
        DeleteKey(Handle, i, ref, BuildKey(buffer, i));
        // An index entry that is already missing does not keep the record. If only key 2 is
        // missing, keys 1 and 3 and the record are deleted, yet the missing entry is returned as
        // the error.
        if (!IsamSucceeded && IsamError != kIsamEntryMissing) keys_gone = false;
        if (error == 0) error = IsamError;
      }
      // A key that is still there (its deletion failed and was undone)
      // keeps its record, so that no index entry points at a free record.
      if (keys_gone) {
        DeleteRecord(Handle, ref);
        if (error == 0) error = IsamError;
      }
    }
  }
  return FinishLocked(error);
}

uint16_t KeyedTable::RemoveByKey(std::string_view key) {
  uint16_t error = Lock();
  if (error != 0) return error;
  int32_t ref = 0;
  error = FindExact(key, 1, ref);
  // Status decides here; when the key is not found or the search fails, the error of FindExact is
  // passed on.
  if (Status == kStatusFound) error = RemoveRecord(ref);
  return FinishLocked(error);
}

// Only key 1 of the given record matters. Its other fields may differ from the stored ones, since
// RemoveRecord builds the keys from the stored record.
uint16_t KeyedTable::RemoveRecordOf(const void* record) { return RemoveByKey(BuildKey(record, 1)); }

}  // namespace wortsieb
