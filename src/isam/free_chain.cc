// The free chains of the data file (component 0) and of the indexes
// (component k). Links come from the file and are checked one at a time
// against the header; the free count bounds the walk, so a cycle is met as
// damage after at most that many allocations and never loops.
#include "isam/indexed_file.h"
#include "isam/journal.h"
#include "isam/status.h"

namespace wortsieb {

namespace {

bool ValidComponent(const IndexedFile* file, int component) {
  return component >= 0 && component <= file->index_count &&
         component < static_cast<int>(file->descriptors.size());
}

DosFileRecord& FileOf(IndexedFile* file, int component) {
  return component == 0 ? file->data : file->index;
}

int64_t LinkPosition(const IndexedFile* file, int component, int32_t n) {
  const IndexDescriptor& d = file->descriptors[component];
  if (component == 0) return static_cast<int64_t>(n) * d.size;
  return static_cast<int64_t>(n) * file->row_size + d.row_offset;
}

}  // namespace

bool AllocateNumber(IndexedFile* file, int32_t& n, int component) {
  if (!ValidComponent(file, component)) return IsamCorrupt("chain: unknown component");
  IndexDescriptor& d = file->descriptors[component];
  // The journal relinks one number per operation; later ones are new.
  if (d.first_free == -1 || !JournalAllowsReuse(file, component)) {
    if (!JournalHeader(file, component)) return false;
    d.header_dirty = 1;
    if (d.allocated < 0 || d.allocated == INT32_MAX) return IsamCorrupt("chain: allocated count");
    d.reused = 0;
    const int32_t number = d.allocated + 1;
    if (component != 0 && number > file->rows) {
      WriteZerosAt(file->index, static_cast<int64_t>(file->rows + 1) * file->row_size, file->row_size);
      if (!IsamSucceeded) return false;
      ++file->rows;
    }
    d.allocated = number;
    n = number;
    return true;
  }
  const int32_t head = d.first_free;
  if (head < 1 || head > d.allocated) return IsamCorrupt("chain: first free outside 1..allocated");
  if (d.free_count < 1) return IsamCorrupt("chain: free chain longer than its count");
  uint8_t raw[4];
  ReadBlockAt(FileOf(file, component), LinkPosition(file, component, head), 4, raw);
  if (!IsamSucceeded) return false;
  const int32_t link = LoadInt32(raw);
  if (link != -1 && (link < 1 || link > d.allocated || link == head)) {
    return IsamCorrupt("chain: link outside 1..allocated");
  }
  if ((link == -1) != (d.free_count == 1)) return IsamCorrupt("chain: length disagrees with count");
  if (!JournalHeader(file, component, link)) return false;
  d.header_dirty = 1;
  d.first_free = link;
  d.reused = 1;
  --d.free_count;
  n = head;
  return true;
}

bool FreeNumber(IndexedFile* file, int32_t n, int component) {
  if (!ValidComponent(file, component)) return IsamCorrupt("chain: unknown component");
  IndexDescriptor& d = file->descriptors[component];
  if (n < 1 || n > d.allocated) return IsamCorrupt("chain: freeing a number outside 1..allocated");
  if (n == d.first_free) return IsamCorrupt("chain: number freed twice");
  if (!JournalHeader(file, component)) return false;
  if (component == 0 && !JournalFreedRecord(file, n)) return false;
  d.header_dirty = 1;
  uint8_t raw[4];
  StoreInt32(raw, d.first_free);
  WriteBlockAt(FileOf(file, component), LinkPosition(file, component, n), 4, raw);
  if (!IsamSucceeded) return false;
  d.first_free = n;
  ++d.free_count;
  return true;
}

}  // namespace wortsieb
