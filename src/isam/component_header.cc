// The headers of the components of an indexed file as bytes: for the
// journal's header records and for reading a header again after another
// station changed it.
#include "isam/indexed_file.h"
#include "isam/status.h"

namespace wortsieb {

void EncodeComponentHeader(const IndexedFile* file, int component, uint8_t raw[28]) {
  for (int i = 0; i < kIndexHeaderSize; ++i) raw[i] = 0;
  const IndexDescriptor& d = file->descriptors[static_cast<size_t>(component)];
  StoreInt32(raw + 0, d.first_free);
  StoreInt32(raw + 4, d.free_count);
  StoreInt32(raw + 8, d.allocated);
  StoreInt32(raw + 12, d.size);
  if (component == 0) {
    StoreInt32(raw + 16, file->index_count);
    return;
  }
  StoreInt32(raw + 16, d.root);
  raw[20] = d.duplicates;
  StoreInt32(raw + 22, d.entries);
  StoreWord(raw + 26, d.items_per_page);
}

bool DecodeComponentHeader(IndexedFile* file, int component, const uint8_t raw[28]) {
  if (component < 0 || component > file->index_count)
    return IsamCorrupt("header: unknown component");
  IndexDescriptor& d = file->descriptors[static_cast<size_t>(component)];
  // The geometry is fixed while the file is open: row offsets and record
  // positions depend on it.
  if (LoadInt32(raw + 12) != d.size)
    return IsamCorrupt("header: record length or page size changed");
  d.first_free = LoadInt32(raw + 0);
  d.free_count = LoadInt32(raw + 4);
  d.allocated = LoadInt32(raw + 8);
  d.header_dirty = 0;
  d.reused = 0;
  if (component == 0) return true;
  const uint16_t items = LoadWord(raw + 26);
  if ((items == 0 ? kMaxItems : items) != d.items_per_page)
    return IsamCorrupt("header: items per page changed");
  d.root = LoadInt32(raw + 16);
  d.duplicates = raw[20];
  d.entries = LoadInt32(raw + 22);
  d.depth = 0;
  d.position_valid = 0;
  if (d.allocated < 0 || d.root < 0 || d.root > d.allocated)
    return IsamCorrupt("header: root outside the index");
  return true;
}

bool ReadComponentHeader(IndexedFile* file, int component) {
  uint8_t raw[kIndexHeaderSize] = {};
  if (component == 0) {
    ReadBlockAt(file->data, 0, kDataHeaderSize, raw);
  } else {
    ReadBlockAt(file->index, file->descriptors[static_cast<size_t>(component)].row_offset,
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
