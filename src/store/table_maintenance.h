// Maintenance of keyed tables: the table being rebuilt, and the progress
// line of a rebuild ("Datensätze: " and the records read, rewritten in
// place on one console line).
#pragma once

#include <cstdint>

namespace wortsieb {

class KeyedTable;

// The table that a rebuild works on; set by Reorganize and RebuildTable,
// never cleared.
extern KeyedTable* CurrentTable;

// The progress procedure of the rebuilds.
void ShowRecordCount(uint16_t pass, int32_t records_read, int32_t records_taken, const void* record,
                     uint16_t record_length);

}  // namespace wortsieb
