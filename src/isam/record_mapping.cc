#include "isam/record_mapping.h"

#include <cstdint>

#include "isam/network_state.h"
#include "isam/status.h"

namespace wortsieb {

namespace {

bool MayRead(const IndexedFile* file) {
  const NetworkState* ns = file->Network;
  if (ns == nullptr) return true;
  return ns->NoLocking == 0 && (ns->WriteLockHeld != 0 || ns->ReadLockHeld != 0);
}

bool MayWrite(const IndexedFile* file) { return file->Network == nullptr && !file->ReadOnly; }

// Maps the data file when it is not mapped, or when `end` lies beyond the
// room its mapping keeps. False when the mapping does not reach `end`.
bool Reaches(IndexedFile* file, int64_t end) {
  DosFileRecord& data = file->Data;
  if (MappingReaches(data, end)) return true;
  if (data.Mapped != nullptr && end <= data.MappedSpan) return false;
  const bool mapped = MapDosFile(data);
  ResetIsamStatus();
  return mapped && MappingReaches(data, end);
}

bool Valid(int64_t position, int64_t size) {
  return position >= 0 && size >= 0 && position <= INT64_MAX - size;
}

}  // namespace

bool ReadMappedData(IndexedFile* file, int64_t position, int64_t size, void* bytes) {
  if (!Valid(position, size) || !MayRead(file) || !Reaches(file, position + size)) return false;
  if (!ReadMappedBlock(file->Data, position, size, bytes)) return false;
  ResetIsamStatus();
  return true;
}

bool WriteMappedData(IndexedFile* file, int64_t position, int64_t size, const void* bytes) {
  if (!Valid(position, size) || !MayWrite(file) || !Reaches(file, position + size)) return false;
  if (!WriteMappedBlock(file->Data, position, size, bytes)) return false;
  ResetIsamStatus();
  return true;
}

}  // namespace wortsieb
