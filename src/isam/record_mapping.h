// Reads of the data file through a mapping of it (DosFileRecord::Mapped),
// where no other process can cut the file under the read: always alone,
// where the handle holds the file without sharing, and while it holds a
// lock when shared (a station cuts the data file only under the write
// lock, and the refresh after the next lock drops the mapping when another
// station changed the data file). Without such a lock, and for bytes the
// file does not have, the caller reads with the file layer, which reports
// a short file as an engine error.
#pragma once

#include <cstdint>

#include "isam/indexed_file.h"

namespace wortsieb {

// Copies bytes of the data file from the mapping, mapping the file first
// when it is not; true when it did (status reset). False when the caller
// must read them itself.
bool ReadMappedData(IndexedFile* file, int64_t position, int64_t size, void* bytes);

}  // namespace wortsieb
