// Rebuilding a data file: every record worth keeping is copied from the old
// data file, moved aside as the save file (SAV), into a new, compact data
// file under the old name, in the old order and optionally converted to a
// new record length. The save file holds the old data whole until the new
// file is complete and on disk; a save file found at the start is what an
// interrupted rebuild left, and the rebuild starts again from it whatever
// new data or index file lies beside it.
//
// The new data file has no indexes. When the old one had indexes, the new
// one keeps its in-update mark, so that it counts as not closed properly
// until RebuildIndexes has built them.
#pragma once

#include <cstdint>
#include <string>

#include "isam/file_set_name.h"

namespace wortsieb {

// Decides whether a record goes into the new file and fills the
// destination; length comes in as the old record length.
using KeepRecord = bool (*)(const void* source, void* destination, uint16_t& length);

// The keep-callback of a rebuild that changes no record length: the
// records in use (status word 0), copied as they are.
bool CopyLiveRecord(const void* source, void* destination, uint16_t& length);

class KeysAhead;

// Outcome in IsamSucceeded / IsamError. The form with a lock_wait waits
// for the files alone by it in place of LockWaitTime (table_alone.h); with
// keys, every record written to the new file hands them its keys
// (keys_ahead.h).
void RebuildDataFile(const FileSetName& name, int32_t new_length, int32_t old_length,
                     KeepRecord keep);
void RebuildDataFile(const FileSetName& name, int32_t new_length, int32_t old_length,
                     KeepRecord keep, uint16_t lock_wait, KeysAhead* keys = nullptr);

}  // namespace wortsieb
