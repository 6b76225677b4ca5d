// Rebuilding the index file of a data file: a fresh, empty index file with
// the layout asked for, filled by one pass over the records in use per
// index. A key that a unique index already holds is logged (MSG) and, if
// asked, its record is deleted with the keys it already got. The data file
// is checked first and left alone when its header disagrees with it.
//
// From the check on, the data file carries its in-update mark, so that a
// rebuild cut short is repaired on the next open; the mark is cleared only
// when every index is complete and on disk.
#pragma once

#include <cstdint>
#include <string>

#include "isam/file_set_name.h"

#include "isam/isam.h"

namespace wortsieb {

// Layout of the indexes 1 to 3: key length (1..145) and duplicates allowed.
struct IndexLayout {
  KeySpec Keys[3];
};

// The key of a record for an index; may leave IsamSucceeded at 0.
using KeyOfRecord = std::string (*)(const void* record, int key_number);

// What becomes of a record whose key an index refuses: it is logged in
// either case, and deleted from the data file or kept there.
enum class UnaddableRecords { kKeep, kDelete };

class KeysAhead;

// Outcome in IsamSucceeded / IsamError. The form with a lock_wait waits
// for the data file alone by it in place of LockWaitTime (table_alone.h);
// with keys taken by the data rebuild just before (keys_ahead.h), they
// fill the indexes in place of a pass over the data file each.
void RebuildIndexes(const FileSetName& name, uint16_t key_count, const IndexLayout& layout,
                    KeyOfRecord key_of, UnaddableRecords unaddable, bool& log_written);
void RebuildIndexes(const FileSetName& name, uint16_t key_count, const IndexLayout& layout,
                    KeyOfRecord key_of, UnaddableRecords unaddable, bool& log_written,
                    uint16_t lock_wait, KeysAhead* keys = nullptr);

}  // namespace wortsieb
