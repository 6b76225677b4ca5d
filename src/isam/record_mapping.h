// Reads and link writes of the data file through a mapping of it
// (DosFileRecord::Mapped), where no other process cuts the file under
// them. Reads: always alone, where the handle holds the file without
// sharing, and while it holds a lock when shared (a station changes the
// data file only under the write lock, and the refresh after the next
// lock drops the mapping when another station told of a change). Writes
// of a few bytes into records that exist (a freed record's link): alone
// only, so that another station never meets bytes that no write call made;
// they are in the file's cache at once, as a write call would have put
// them. For bytes the file does not have, without such a lock, or when
// the mapping cannot take them, the caller uses the file layer's calls,
// which report a short file or a full disk as an engine error. A cut by
// another program that falls inside a page of the mapping leaves the cut
// bytes of that page reading as zeros; beyond that page the copy faults,
// and the caller's read reports the short file (dos_file.h).
//
// The pages of the mapping that a copy touches count to the process's
// memory until they are dropped. They are counted in pieces of
// kMappedPieceBytes (the system brings in the pages around a touched one
// up to such a piece); when the pieces touched would pass the budget
// (kMappedDataBytes unless set), every page of the mapping is dropped
// (DropMappedPages) and the count begins anew. A walk over the whole file
// thus keeps at most the budget of it, and a table within the budget keeps
// all of it.
#pragma once

#include <cstdint>

#include "isam/indexed_file.h"

namespace wortsieb {

inline constexpr int64_t kMappedPieceBytes = int64_t{64} << 10;
inline constexpr int64_t kMappedDataBytes = int64_t{16} << 20;

// Sets the bytes of the mapping a process keeps touched at most, for every
// data file; 0 keeps whatever was touched. Returns the budget it had.
int64_t SetMappedDataBudget(int64_t bytes);

// Copies bytes of the data file from the mapping, mapping the file first
// when it is not; true when it did (status reset). False when the caller
// must read them itself.
bool ReadMappedData(IndexedFile* file, int64_t position, int64_t size, void* bytes);

// Stores bytes into the data file through the mapping; true when it did
// (status reset). False when the caller must write them itself.
bool WriteMappedData(IndexedFile* file, int64_t position, int64_t size, const void* bytes);

}  // namespace wortsieb
