#include "isam/record_mapping.h"

#include <cstdint>

#include "isam/network_state.h"
#include "isam/status.h"

namespace wortsieb {

namespace {

bool MayMap(const IndexedFile* file) {
  const NetworkState* ns = file->Network;
  if (ns == nullptr) return true;
  return ns->NoLocking == 0 && (ns->WriteLockHeld != 0 || ns->ReadLockHeld != 0);
}

}  // namespace

bool ReadMappedData(IndexedFile* file, int64_t position, int64_t size, void* bytes) {
  if (position < 0 || size < 0 || !MayMap(file)) return false;
  DosFileRecord& data = file->Data;
  if (position > INT64_MAX - size) return false;
  const int64_t end = position + size;
  if (!MappingReaches(data, end)) {
    // Not mapped yet, or grown beyond the room kept: mapped again over
    // what the file has now. What it still lacks is read the other way.
    if (data.Mapped != nullptr && end <= data.MappedSpan) return false;
    const bool mapped = MapDosFile(data);
    ResetIsamStatus();
    if (!mapped) return false;
  }
  if (!ReadMappedBlock(data, position, size, bytes)) return false;
  ResetIsamStatus();
  return true;
}

}  // namespace wortsieb
