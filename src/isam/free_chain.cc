// The free chains of the data file (component 0) and of the indexes
// (component k). Links come from the file and are checked one at a time
// against the header; the free count bounds the walk, so a cycle is met as
// damage after at most that many allocations and never loops.
#include <algorithm>

#include "isam/indexed_file.h"
#include "isam/journal.h"
#include "isam/record_gather.h"
#include "isam/status.h"

namespace wortsieb {

namespace {

bool ValidComponent(const IndexedFile* file, int component) {
  return component >= 0 && component <= file->IndexCount &&
         component < static_cast<int>(file->Descriptors.size());
}

int64_t LinkPosition(const IndexedFile* file, int component, int32_t n) {
  const IndexDescriptor& d = file->Descriptors[component];
  if (component == 0) return static_cast<int64_t>(n) * d.Size;
  return static_cast<int64_t>(n) * file->RowSize + d.RowOffset;
}

}  // namespace

bool AllocateNumber(IndexedFile* file, int32_t& n, int component) {
  if (!ValidComponent(file, component)) return IsamCorrupt("chain: unknown component");
  IndexDescriptor& d = file->Descriptors[component];
  if (d.FirstFree == -1) {
    if (!JournalHeader(file, component)) return false;
    d.HeaderDirty = 1;
    if (d.Allocated < 0 || d.Allocated == INT32_MAX) return IsamCorrupt("chain: allocated count");
    d.Reused = 0;
    const int32_t number = d.Allocated + 1;
    if (component != 0 && number > file->Rows) file->Rows = number;
    d.Allocated = number;
    n = number;
    return true;
  }
  const int32_t head = d.FirstFree;
  if (head < 1 || head > d.Allocated) return IsamCorrupt("chain: first free outside 1..allocated");
  if (d.FreeCount < 1) return IsamCorrupt("chain: free chain longer than its count");
  uint8_t raw[4];
  if (component == 0) {
    if (!ReadDataBytes(file, LinkPosition(file, 0, head), 4, raw)) return false;
  } else {
    ReadBlockAt(file->Index, LinkPosition(file, component, head), 4, raw);
    if (!IsamSucceeded) return false;
  }
  const int32_t link = LoadInt32(raw);
  if (link != -1 && (link < 1 || link > d.Allocated || link == head)) {
    return IsamCorrupt("chain: link outside 1..allocated");
  }
  if ((link == -1) != (d.FreeCount == 1)) return IsamCorrupt("chain: length disagrees with count");
  if (!JournalTakenNumber(file, component, head, link)) return false;
  d.HeaderDirty = 1;
  d.FirstFree = link;
  d.Reused = 1;
  --d.FreeCount;
  n = head;
  return true;
}

bool ExtendIndexFile(IndexedFile* file) {
  ResetIsamStatus();
  // The pages the headers in memory count; a played-back change counts
  // fewer again and needs no rows.
  int32_t rows = 0;
  for (int k = 1; k <= file->IndexCount && k < static_cast<int>(file->Descriptors.size()); ++k) {
    rows = std::max(rows, file->Descriptors[k].Allocated);
  }
  if (rows <= file->RowsInFile) return true;
  const int64_t wanted = (static_cast<int64_t>(rows) + 1) * file->RowSize;
  int64_t size = 0;
  DosFileSize(file->Index, size);
  if (!IsamSucceeded) return false;
  // Rows that another station added may lie beyond them already: they
  // stay. (A playback cuts the rows its change added.)
  if (size < wanted) {
    TruncateDosFile(file->Index, wanted);
    if (!IsamSucceeded) return false;
  }
  file->RowsInFile = rows;
  return true;
}

bool FreeNumber(IndexedFile* file, int32_t n, int component) {
  if (!ValidComponent(file, component)) return IsamCorrupt("chain: unknown component");
  IndexDescriptor& d = file->Descriptors[component];
  if (n < 1 || n > d.Allocated) return IsamCorrupt("chain: freeing a number outside 1..allocated");
  if (n == d.FirstFree) return IsamCorrupt("chain: number freed twice");
  if (!JournalHeader(file, component)) return false;
  if (component == 0 && !JournalFreedRecord(file, n)) return false;
  d.HeaderDirty = 1;
  uint8_t raw[4];
  StoreInt32(raw, d.FirstFree);
  if (component == 0) {
    if (!WriteDataBytes(file, LinkPosition(file, 0, n), 4, raw)) return false;
  } else {
    if (!WriteJournalAhead(file) || !ExtendIndexFile(file)) return false;
    WriteBlockAt(file->Index, LinkPosition(file, component, n), 4, raw);
    if (!IsamSucceeded) return false;
  }
  d.FirstFree = n;
  ++d.FreeCount;
  JournalFreedNumber(file, component, n);
  return true;
}

}  // namespace wortsieb
