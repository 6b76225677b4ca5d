#include "store/keyed_table.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "isam/isam.h"
#include "store/network_drive.h"
#include "store/table_list.h"
#include "util/text.h"

namespace wortsieb {

KeyedTable::KeyedTable(const std::string& file_name, int32_t record_size,
                       const KeyDescriptionSet* key_set)
    // Held whole: a cut path would name other files than the caller's.
    : FileName_(file_name),
      RecordSize_(record_size),
      IndexCount_(key_set != nullptr ? key_set->KeysDescribed_ : 0),
      KeySet_(key_set) {
  OpenNetwork_ = IsOnNetworkDrive(FileName_);
  Tables().Add(this);
}

KeyedTable::~KeyedTable() {
  Tables().Remove(this);
  if (IsIndexedFileOpen(Handle_)) KeyedTable::CloseTable();
}

void KeyedTable::OpenStep() {
  OpenIndexedFile(Handle_, FileName_, OpenReadOnly_, OpenReadOnlyNoLock_, OpenJournal_,
                  OpenNetwork_);
  LastError_ = IsamError;
  if (LastError_ != 0) {
    if (ErrorClass() == 2) RetryHook();
    ErrorHook();
  }
}

void KeyedTable::CheckRecordLength() {
  record_size_mismatch_ = false;
  if (IsIndexedFileOpen(Handle_) && RecordLength(Handle_) != RecordSize_) {
    record_size_mismatch_ = true;
    RecordSizeMismatch();
  }
}

void KeyedTable::OpenTable() {
  OpenIndexedFile(Handle_, FileName_, OpenReadOnly_, OpenReadOnlyNoLock_, OpenJournal_,
                  OpenNetwork_);
  LastError_ = IsamError;
  switch (LastError_) {
    case 0:
      Status_ = kStatusOpened;
      break;
    case 9903:
      if (!CreateOnOpen_) {
        ErrorHook();
        break;
      }
      {
        if (RecordSize_ < kMinRecordSize) RecordSize_ = kMinRecordSize;
        KeyLayout layout;
        GetKeyLayout(layout);
        KeySpec key_specs[kMaxKeys];
        for (int k = 0; k < kMaxKeys; ++k) {
          key_specs[k].key_length = layout.Keys_[k].KeyLength_;
          key_specs[k].allow_duplicates = layout.Keys_[k].AllowDuplicates_;
        }
        CreateIndexedFile(FileName_, RecordSize_, IndexCount_, key_specs);
        LastError_ = IsamError;
        if (LastError_ != 0) ErrorHook();
        OpenStep();
        Status_ = kStatusCreated;
      }
      break;
    case 10010:
      if (!RepairOnOpen_) {
        ErrorHook();
        break;
      }
      RepairTable();
      OpenStep();
      break;
    case 10355:
      OpenStep();
      break;
    default:
      ErrorHook();
      break;
  }
  CheckRecordLength();
}

void KeyedTable::CloseTable() {
  CloseIndexedFile(Handle_);
  LastError_ = IsamError;
  if (!IsIndexedFileOpen(Handle_)) record_size_mismatch_ = false;
}

void KeyedTable::FlushTable() {
  FlushIndexedFile(Handle_);
  LastError_ = IsamError;
}

std::string KeyedTable::BuildKey(const void* record, int key_number) {
  if (KeySet_ == nullptr) return std::string();
  return KeySet_->KeyText(static_cast<const uint8_t*>(record), key_number);
}

std::string KeyedTable::FieldKeyText(const void* field, int key_number, int fragment_number) {
  if (KeySet_ == nullptr) return std::string();
  return KeySet_->FragmentText(static_cast<const uint8_t*>(field), key_number, fragment_number);
}

void KeyedTable::KeyToRecord(void* record, std::string_view key, int key_number) {
  if (KeySet_ == nullptr) return;
  KeySet_->SplitKey(static_cast<uint8_t*>(record), key.substr(0, kMaxKeyLength), key_number);
}

void KeyedTable::GetKeyLayout(KeyLayout& layout) {
  if (KeySet_ != nullptr) layout = KeySet_->Layout();
}

void KeyedTable::Lock(uint16_t& error) {
  if (LockCount_ == 0) {
    LockIndexedFile(Handle_);
    LastError_ = IsamError;
    if (LastError_ != 0) {
      if (ErrorClass() == 2) {
        RetryHook();
      } else {
        ErrorHook();
      }
    }
  } else {
    LastError_ = 0;
  }
  if (LastError_ == 0) ++LockCount_;
  Status_ = LastError_ == 0 ? kStatusLocked : kStatusFailed;
  error = LastError_;
}

void KeyedTable::Unlock(uint16_t& error) {
  if (LockCount_ == 1) {
    UnlockIndexedFile(Handle_);
    LastError_ = IsamError;
    if (LastError_ != 0) ErrorHook();
  } else {
    LastError_ = 0;
  }
  if (LastError_ == 0 && LockCount_ > 0) --LockCount_;
  error = LastError_;
}

void KeyedTable::TryLock(uint16_t& error) {
  if (LockCount_ != 0) {
    LastError_ = kErrorAlreadyLocked;
    error = kErrorAlreadyLocked;
    return;
  }
  const uint16_t wait = LockWaitTime;
  LockWaitTime = 100;
  LockIndexedFile(Handle_);
  LockWaitTime = wait;
  LastError_ = IsamError;
  error = LastError_;
  if (error == 0) ++LockCount_;
}

void KeyedTable::TryUnlock(uint16_t& error) {
  if (LockCount_ != 1) return;
  UnlockIndexedFile(Handle_);
  LastError_ = IsamError;
  error = LastError_;
  if (error == 0) --LockCount_;
}

void KeyedTable::FinishLocked(uint16_t& error) {
  uint16_t unlock_error = 0;
  Unlock(unlock_error);
  if (error == 0) error = unlock_error;
  LastError_ = error;
}

uint8_t* KeyedTable::TakeRecordBuffer() {
  size_t size = static_cast<size_t>(std::max<int32_t>(RecordSize_, kKeyRecordLimit));
  if (record_buffer_size_ < size) {
    record_buffer_.reset(new (std::nothrow) uint8_t[size]);
    record_buffer_size_ = record_buffer_ ? size : 0;
    if (!record_buffer_) return nullptr;
  }
  std::memset(record_buffer_.get(), 0, size);
  return record_buffer_.get();
}

void KeyedTable::RecordSizeMismatch() {
  LastError_ = kErrorRecordSize;
  ErrorHook();
}

void KeyedTable::RetryHook() {}
void KeyedTable::ErrorHook() {}
void KeyedTable::ReportHook(std::string_view, std::string_view, std::string_view, int32_t) {}

}  // namespace wortsieb
