#include "isam/record_mapping.h"

#include <cstdint>
#include <vector>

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

int64_t budget = kMappedDataBytes;

// Counts the pieces of the mapping that a copy of `size` bytes at
// `position` touches, dropping every page first when they would pass the
// budget.
void NoteTouched(DosFileRecord& data, int64_t position, int64_t size) {
  if (budget <= 0 || size <= 0) return;
  const auto first = static_cast<uint64_t>(position / kMappedPieceBytes);
  const auto last = static_cast<uint64_t>((position + size - 1) / kMappedPieceBytes);
  std::vector<uint64_t>& touched = data.MappedTouched;
  if (touched.size() <= last / 64) touched.resize(last / 64 + 1, 0);
  int64_t fresh = 0;
  for (uint64_t piece = first; piece <= last; ++piece) {
    if ((touched[piece / 64] >> (piece % 64) & 1) == 0) fresh += kMappedPieceBytes;
  }
  if (fresh == 0) return;
  if (data.MappedTouchedBytes + fresh > budget) DropMappedPages(data);
  for (uint64_t piece = first; piece <= last; ++piece) {
    uint64_t& word = touched[piece / 64];
    const uint64_t bit = uint64_t{1} << (piece % 64);
    if ((word & bit) == 0) {
      word |= bit;
      data.MappedTouchedBytes += kMappedPieceBytes;
    }
  }
}

}  // namespace

int64_t SetMappedDataBudget(int64_t bytes) {
  const int64_t had = budget;
  budget = bytes > 0 ? bytes : 0;
  return had;
}

bool ReadMappedData(IndexedFile* file, int64_t position, int64_t size, void* bytes) {
  if (!Valid(position, size) || !MayRead(file) || !Reaches(file, position + size)) return false;
  NoteTouched(file->Data, position, size);
  if (!ReadMappedBlock(file->Data, position, size, bytes)) return false;
  ResetIsamStatus();
  return true;
}

bool WriteMappedData(IndexedFile* file, int64_t position, int64_t size, const void* bytes) {
  if (!Valid(position, size) || !MayWrite(file) || !Reaches(file, position + size)) return false;
  NoteTouched(file->Data, position, size);
  if (!WriteMappedBlock(file->Data, position, size, bytes)) return false;
  ResetIsamStatus();
  return true;
}

}  // namespace wortsieb
