// The record and key operations of KeyedTable: every one takes the table's
// lock, keeps all keys of a record in step with it, and ends by the error
// convention of FinishLocked.
#include <cstring>

#include "isam/isam.h"
#include "store/key_successor.h"
#include "store/keyed_table.h"

namespace wortsieb {
namespace {

// Records are handed to the engine with a zero status word, because RemoveRecord and ConvertRecord
// take any other value for a free record. The bytes are cleared in the caller's own buffer.
void ClearStatusWord(void* record) { std::memset(record, 0, kRecordStatusSize); }

bool StatusWordSet(const uint8_t* record) {
  return record[0] != 0 || record[1] != 0 || record[2] != 0 || record[3] != 0;
}

}  // namespace

// When Lock fails there is no lock to end, so the method returns without FinishLocked; the
// operations below that lock do the same. Here any search error gives kStatusNotFound, so only
// error tells a miss from a failure, while FindExact and FindAtLeast separate the two in Status.
void KeyedTable::LocateKey(std::string& key, int key_number, bool exact, int32_t& ref,
                           uint16_t& error) {
  Lock(error);
  if (error != 0) return;
  if (exact) {
    FindKey(Handle, key_number, ref, key);
    error = IsamError;
    Status = error == 0 ? kStatusFound : kStatusNotFound;
  } else {
    // SearchKey replaces key with the key it found, so the wanted one is kept to tell the two
    // results apart. With MEIER and MUELLER in the index, a search for MEIER gives kStatusFound;
    // one for MEYER returns MUELLER with kStatusGreater.
    scratch_key_.assign(key);
    SearchKey(Handle, key_number, ref, key);
    error = IsamError;
    if (error == 0) {
      Status = key == scratch_key_ ? kStatusFound : kStatusGreater;
    } else {
      Status = kStatusNotFound;
    }
  }
  FinishLocked(error);
}

void KeyedTable::FindExact(std::string_view key, int key_number, int32_t& ref, uint16_t& error) {
  Lock(error);
  if (error != 0) return;
  FindKey(Handle, key_number, ref, key);
  error = IsamError;
  if (error == 0) {
    Status = kStatusFound;
  } else {
    Status = error == kIsamKeyNotFound ? kStatusNotFound : kStatusFailed;
  }
  FinishLocked(error);
}

void KeyedTable::FindAtLeast(std::string& key, int key_number, int32_t& ref, uint16_t& error) {
  Lock(error);
  if (error != 0) return;
  scratch_key_.assign(key);
  SearchKey(Handle, key_number, ref, key);
  error = IsamError;
  if (error == 0) {
    Status = key == scratch_key_ ? kStatusFound : kStatusGreater;
  } else {
    Status = error == kIsamNoKeyAtOrAfter ? kStatusNotFound : kStatusFailed;
  }
  FinishLocked(error);
}

// Unlike the other searches this one leaves Status as it was, so callers must go by error.
void KeyedTable::FindNextKey(std::string& key, int key_number, int32_t& ref, uint16_t& error) {
  Lock(error);
  if (error != 0) return;
  SearchKeyGreater(Handle, key_number, ref, key);
  error = IsamError;
  // LastError keeps what the Unlock left.
  uint16_t unlock_error = 0;
  Unlock(unlock_error);
  // The search's own error goes first; an unlock error is reported only when the search succeeded.
  if (error == 0) error = unlock_error;
}

void KeyedTable::ReadRecord(void* record, int32_t ref, uint16_t& error) {
  Lock(error);
  if (error != 0) return;
  // On a length mismatch GetRecord is not called, so the caller's buffer stays untouched.
  if (record_size_mismatch_) {
    error = kErrorRecordSize;
  } else {
    // The table holds the write lock, so no read lock of its own.
    GetRecord(Handle, ref, record, true);
    error = IsamError;
  }
  FinishLocked(error);
}

// Writes the record only and touches no index. A caller that changes key fields must bring the
// indexes in step itself, as UpdateRecord does before it calls this.
void KeyedTable::WriteRecord(void* record, int32_t ref, uint16_t& error) {
  Lock(error);
  if (error != 0) return;
  if (record_size_mismatch_) {
    error = kErrorRecordSize;
  } else {
    ClearStatusWord(record);
    PutRecord(Handle, ref, record, false);
    error = IsamError;
  }
  FinishLocked(error);
}

void KeyedTable::ReadByKey(void* record, std::string_view key, int key_number, bool exact,
                           uint16_t& error) {
  Lock(error);
  if (error != 0) return;
  // LocateKey writes the found key back, so it gets a copy, cut to kMaxKeyLength, and the caller's
  // key stays as it was.
  std::string copy(key.substr(0, kMaxKeyLength));
  int32_t ref = 0;
  // The inner calls take and finish a lock of their own within this one, so Lock must nest. The
  // outer lock spans both steps, which keeps the found ref valid until the record is read.
  LocateKey(copy, key_number, exact, ref, error);
  if (error == 0) ReadRecord(record, ref, error);
  FinishLocked(error);
}

// Returns with the lock still held when the read succeeded, and the caller must then end with
// StoreAndUnlock. After a failure the lock is already finished here, and StoreAndUnlock must not
// follow.
void KeyedTable::ReadForUpdate(void* record, std::string_view key, int key_number, bool exact,
                               uint16_t& error) {
  Lock(error);
  if (error != 0) return;
  std::string copy(key.substr(0, kMaxKeyLength));
  int32_t ref = 0;
  LocateKey(copy, key_number, exact, ref, error);
  if (error == 0) ReadRecord(record, ref, error);
  if (error != 0) {
    FinishLocked(error);
  } else {
    LastError = 0;  // the lock stays for StoreAndUnlock
  }
}

void KeyedTable::ReadByExactKey(void* record, std::string& key, int key_number, uint16_t& error) {
  Lock(error);
  if (error != 0) return;
  int32_t ref = 0;
  FindExact(key, key_number, ref, error);
  if (error == 0) ReadRecord(record, ref, error);
  FinishLocked(error);
}

// The caller's key is passed on without a copy, so after a successful search it holds the key that
// was found, which may be greater than the one asked for.
void KeyedTable::ReadByKeyAtLeast(void* record, std::string& key, int key_number, uint16_t& error) {
  Lock(error);
  if (error != 0) return;
  int32_t ref = 0;
  FindAtLeast(key, key_number, ref, error);
  if (error == 0) ReadRecord(record, ref, error);
  FinishLocked(error);
}

void KeyedTable::InsertRecord(void* record, uint16_t& error) {
  Lock(error);
  if (error != 0) return;
  if (record_size_mismatch_) {
    error = kErrorRecordSize;
    FinishLocked(error);
    return;
  }
  ClearStatusWord(record);
  int32_t ref = 0;
  // The record goes in before its keys, because AddRecord supplies the ref that each index entry
  // has to carry.
  AddRecord(Handle, ref, record);
  error = LastError = IsamError;
  if (error == 0) {
    // Each key number has a key text of its own in KeyOf: all stay valid.
    const std::string* keys[kMaxKeys] = {};
    for (int i = 1; i <= IndexCount && i <= kMaxKeys; ++i) {
      keys[i - 1] = &KeyOf(record, i);
      AddKey(Handle, i, ref, *keys[i - 1]);
      error = LastError = IsamError;
      if (error == 0) continue;
      // Undo, best effort: if a key cannot be taken back, the record stays
      // so that no index entry points at a free record.
      bool undone = true;
      // Takes back the keys added before the failing one: if key 3 fails, keys 1 and 2 are
      // deleted, then the record. The error was saved before this loop, so the status of the undo
      // steps does not replace it.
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
  FinishLocked(error);
}

// Finds the stored record by key 1 of the new one, so key 1 itself cannot be changed here; a
// record whose key 1 is not in the index ends with the search error and nothing is written.
void KeyedTable::UpdateRecord(void* record, uint16_t& error) {
  uint8_t* old = TakeRecordBuffer();
  if (old == nullptr) {
    LastError = error = kErrorNoMemory;
    return;
  }
  Lock(error);
  if (error != 0) {
    LastError = error;
    return;
  }
  if (record_size_mismatch_) {
    error = kErrorRecordSize;
  } else {
    std::string key = KeyOf(record, 1);
    int32_t ref = 0;
    LocateKey(key, 1, true, ref, error);
    if (error == 0) ReadRecord(old, ref, error);
    if (error == 0) {
      // Starts at 2 because key 1 has just matched exactly. The old keys are built from the stored
      // record, since the caller's buffer already holds the new values; an index whose key did not
      // change is skipped.
      for (int i = 2; i <= IndexCount && i <= kMaxKeys; ++i) {
        std::string new_key = BuildKey(record, i);
        std::string old_key = BuildKey(old, i);
        if (new_key == old_key) continue;
        // Not examined: the record is written regardless.
        DeleteKey(Handle, i, ref, old_key);
        AddKey(Handle, i, ref, new_key);
      }
      WriteRecord(record, ref, error);
    }
  }
  FinishLocked(error);
}

void KeyedTable::StoreRecord(void* record, uint16_t& error) {
  Lock(error);
  if (error != 0) return;
  // The lock taken above covers both the test and the write, so the answer still holds when the
  // record is updated or inserted.
  if (KeyExists(Handle, 1, 0, KeyOf(record, 1))) {
    UpdateRecord(record, error);
  } else {
    InsertRecord(record, error);
  }
  FinishLocked(error);
}

// Status tells the caller what was done, and is set to added or updated only after success. After
// a failed update it can still hold what LocateKey set on the way. A mode outside the three cases
// stores nothing and reports no error.
void KeyedTable::StoreRecordAs(void* record, uint8_t mode, uint16_t& error) {
  Status = 0;
  Lock(error);
  if (error != 0) return;
  const bool exists = KeyExists(Handle, 1, 0, KeyOf(record, 1));
  switch (mode) {
    case kStoreAddOrUpdate:
      if (exists) {
        UpdateRecord(record, error);
        if (error == 0) Status = kStatusUpdated;
      } else {
        InsertRecord(record, error);
        if (error == 0) Status = kStatusAdded;
      }
      break;
    case kStoreAddOnly:
      if (exists) {
        error = kErrorRecordExists;
      } else {
        InsertRecord(record, error);
        if (error == 0) Status = kStatusAdded;
      }
      break;
    case kStoreUpdateOnly:
      if (exists) {
        UpdateRecord(record, error);
        if (error == 0) Status = kStatusUpdated;
      } else {
        error = kErrorRecordMissing;
      }
      break;
    default: break;
  }
  FinishLocked(error);
}

// Takes no lock of its own: it relies on the one ReadForUpdate left and finishes it on both paths.
// Key 1 is looked up afresh, so if the caller changed it to a new value, the record is inserted as
// a new one and the record read before stays.
void KeyedTable::StoreAndUnlock(void* record, uint16_t& error) {
  error = 0;
  if (KeyExists(Handle, 1, 0, KeyOf(record, 1))) {
    UpdateRecord(record, error);
  } else {
    InsertRecord(record, error);
  }
  FinishLocked(error);
}

void KeyedTable::RemoveRecord(int32_t ref, uint16_t& error) {
  Lock(error);
  if (error != 0) return;
  uint8_t* buffer = TakeRecordBuffer();
  if (buffer == nullptr) {
    error = LastError = kErrorNoMemory;
  } else if (record_size_mismatch_) {
    error = kErrorRecordSize;
  } else {
    ReadRecord(buffer, ref, error);
    // A free record is refused, since its bytes no longer stand for a record whose keys could be
    // built and deleted.
    if (error == 0 && StatusWordSet(buffer)) error = kErrorRecordDeleted;
    if (error == 0) {
      // Every key is tried even after a failure; the first error is kept.
      bool keys_gone = true;
      for (int i = 1; i <= IndexCount && i <= kMaxKeys; ++i) {
        DeleteKey(Handle, i, ref, BuildKey(buffer, i));
        // An entry that was already missing does not hold the record back, as nothing in that
        // index points at it. It still counts as an error: if it is the first one, the caller gets
        // it even though the record is deleted.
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
  FinishLocked(error);
}

void KeyedTable::RemoveByKey(std::string_view key, uint16_t& error) {
  Lock(error);
  if (error != 0) return;
  int32_t ref = 0;
  FindExact(key, 1, ref, error);
  if (Status == kStatusFound) RemoveRecord(ref, error);
  FinishLocked(error);
}

// Only the fields that make up key 1 matter; the rest of the record may differ from the stored
// one, because RemoveRecord builds the keys to delete from what it reads back.
void KeyedTable::RemoveRecordOf(const void* record, uint16_t& error) {
  RemoveByKey(BuildKey(record, 1), error);
}

}  // namespace wortsieb
