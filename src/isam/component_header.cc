// The headers of the components of an indexed file as bytes: for the
// journal's header records and for reading a header again after another
// station changed it.
#include "isam/indexed_file.h"
#include "isam/status.h"

namespace wortsieb {

void EncodeComponentHeader(const IndexedFile* file, int component, uint8_t raw[28]) {
  for (int i = 0; i < kIndexHeaderSize; ++i) raw[i] = 0;
  const IndexDescriptor& d = file->Descriptors[static_cast<size_t>(component)];
  StoreInt32(raw + 0, d.FirstFree);
  StoreInt32(raw + 4, d.FreeCount);
  StoreInt32(raw + 8, d.Allocated);
  StoreInt32(raw + 12, d.Size);
  if (component == 0) {
    StoreInt32(raw + 16, file->IndexCount);
    return;
  }
  StoreInt32(raw + 16, d.Root);
  raw[20] = d.Duplicates;
  StoreInt32(raw + 22, d.Entries);
  StoreWord(raw + 26, d.ItemsPerPage);
}

bool DecodeComponentHeader(IndexedFile* file, int component, const uint8_t raw[28]) {
  if (component < 0 || component > file->IndexCount)
    return IsamCorrupt("header: unknown component");
  IndexDescriptor& d = file->Descriptors[static_cast<size_t>(component)];
  // The geometry is fixed while the file is open: row offsets and record
  // positions depend on it.
  if (LoadInt32(raw + 12) != d.Size)
    return IsamCorrupt("header: record length or page size changed");
  d.FirstFree = LoadInt32(raw + 0);
  d.FreeCount = LoadInt32(raw + 4);
  d.Allocated = LoadInt32(raw + 8);
  d.HeaderDirty = 0;
  d.Reused = 0;
  if (component == 0) return true;
  const uint16_t items = LoadWord(raw + 26);
  if ((items == 0 ? kMaxItems : items) != d.ItemsPerPage)
    return IsamCorrupt("header: items per page changed");
  d.Root = LoadInt32(raw + 16);
  d.Duplicates = raw[20];
  d.Entries = LoadInt32(raw + 22);
  d.Depth = 0;
  d.PositionValid = 0;
  if (d.Allocated < 0 || d.Root < 0 || d.Root > d.Allocated)
    return IsamCorrupt("header: root outside the index");
  return true;
}

bool ReadComponentHeader(IndexedFile* file, int component) {
  ++file->IndexChanges;
  uint8_t raw[kIndexHeaderSize] = {};
  if (component == 0) {
    ReadBlockAt(file->Data, 0, kDataHeaderSize, raw);
  } else {
    ReadBlockAt(file->Index, file->Descriptors[static_cast<size_t>(component)].RowOffset,
                kIndexHeaderSize, raw);
  }
  if (!IsamSucceeded) return false;
  if (component == 0) {
    // The data header has no root, entries or items; keep those bytes out.
    for (int i = 16; i < kIndexHeaderSize; ++i) raw[i] = 0;
  }
  return DecodeComponentHeader(file, component, raw);
}

}  // namespace wortsieb
