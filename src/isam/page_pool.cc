#include "isam/page_pool.h"

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "isam/journal.h"
#include "isam/status.h"

namespace wortsieb {

struct PageBuffer {
  PageBuffer* newer = nullptr;   // towards the most recently used end
  PageBuffer* older = nullptr;   // towards the least recently used end
  IndexedFile* owner = nullptr;  // nil while free
  int32_t page = 0;
  uint16_t index = 0;
  uint8_t dirty = 0;
  uint8_t journaled = 0;
  uint8_t checked = 0;
  // Apart from the entry, so that the entries, which lookups and the order
  // of use touch, lie close together.
  uint8_t* data = nullptr;
};

namespace {

// The bound buffers by (file, index, page): open addressing with linear
// probing in a table of at least four slots per buffer, so that a lookup
// meets one or two slots.
class BufferIndex {
 public:
  void Reset(size_t buffers) {
    size_t size = 16;
    while (size < buffers * 4) size *= 2;
    slots_.assign(size, nullptr);
    mask_ = size - 1;
  }
  void Clear() { slots_.clear(); mask_ = 0; }

  PageBuffer* Find(const IndexedFile* file, int32_t page, int index) const {
    for (size_t i = Home(file, page, index);; i = (i + 1) & mask_) {
      PageBuffer* b = slots_[i];
      if (!b) return nullptr;
      if (b->page == page && b->owner == file && b->index == index) return b;
    }
  }

  void Insert(PageBuffer* b) {
    size_t i = Home(b->owner, b->page, b->index);
    while (slots_[i]) i = (i + 1) & mask_;
    slots_[i] = b;
  }

  // Removes b, moving later members of its probe run back so that no
  // lookup stops early.
  void Erase(const PageBuffer* b) {
    size_t i = Home(b->owner, b->page, b->index);
    while (slots_[i] != b) {
      if (!slots_[i]) return;
      i = (i + 1) & mask_;
    }
    size_t hole = i;
    for (size_t j = (i + 1) & mask_; slots_[j]; j = (j + 1) & mask_) {
      const size_t home = Home(slots_[j]->owner, slots_[j]->page, slots_[j]->index);
      // Move slots_[j] into the hole unless its home lies cyclically in (hole, j].
      const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (!stays) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = nullptr;
  }

 private:
  size_t Home(const IndexedFile* file, int32_t page, int index) const {
    uint64_t h = reinterpret_cast<uintptr_t>(file) >> 4;
    h ^= static_cast<uint64_t>(static_cast<uint32_t>(page)) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(index) << 56;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(h >> 32) & mask_;
  }

  std::vector<PageBuffer*> slots_;
  size_t mask_ = 0;
};

// The buffers in order of use: a doubly linked list from the least recently
// used (lru) to the most recently used (mru) entry, and the index of the
// bound ones.
struct PagePool {
  PageBuffer* entries = nullptr;
  uint8_t* arena = nullptr;  // the buffers' bytes, when they came in one block
  std::vector<PageBuffer*> buffers;
  PageBuffer* lru = nullptr;
  PageBuffer* mru = nullptr;
  BufferIndex bound;
};

PagePool pool;


void Unlink(PageBuffer* b) {
  if (b->older) b->older->newer = b->newer; else pool.lru = b->newer;
  if (b->newer) b->newer->older = b->older; else pool.mru = b->older;
  b->newer = b->older = nullptr;
}

void LinkAsMostRecent(PageBuffer* b) {
  b->older = pool.mru;
  b->newer = nullptr;
  if (pool.mru) pool.mru->newer = b; else pool.lru = b;
  pool.mru = b;
}

void LinkAsLeastRecent(PageBuffer* b) {
  b->newer = pool.lru;
  b->older = nullptr;
  if (pool.lru) pool.lru->older = b; else pool.mru = b;
  pool.lru = b;
}

void MoveToMostRecent(PageBuffer* b) {
  if (pool.mru == b) return;
  Unlink(b);
  LinkAsMostRecent(b);
}

// A released buffer goes to the least recently used end, so that it is
// reused before any buffer that still holds a page.
void Release(PageBuffer* b) {
  if (b->owner) pool.bound.Erase(b);
  b->owner = nullptr;
  b->dirty = 0;
  b->journaled = 0;
  b->checked = 0;
  if (pool.lru != b) {
    Unlink(b);
    LinkAsLeastRecent(b);
  }
}

void Bind(PageBuffer* b, IndexedFile* file, int32_t page, int index) {
  if (b->owner) pool.bound.Erase(b);
  b->owner = file;
  b->page = page;
  b->index = static_cast<uint16_t>(index);
  b->dirty = 0;
  b->journaled = 0;
  b->checked = 0;
  pool.bound.Insert(b);
}

int ItemsPerPage(const IndexDescriptor& d) { return d.items_per_page == 0 ? kMaxItems : d.items_per_page; }

int64_t PagePosition(const IndexedFile* file, const IndexDescriptor& d, int32_t page) {
  return static_cast<int64_t>(page) * file->row_size + d.row_offset;
}

bool ValidIndex(const IndexedFile* file, int index) {
  return index >= 1 && index <= file->index_count &&
         index < static_cast<int>(file->descriptors.size());
}

// Writes one buffer to its page. With release the buffer is left packed
// for the caller to free; otherwise, and after a failed write, it holds the
// expanded page again.
bool WriteBack(PageBuffer* b, bool release) {
  IndexedFile* file = b->owner;
  if (b->journaled && !CommitJournalBeforePageWrite(file)) return false;
  b->dirty = 0;
  if (!ValidIndex(file, b->index)) return IsamCorrupt("pool: buffer of an unknown index");
  const IndexDescriptor& d = file->descriptors[b->index];
  const int count = PageView(b->data).Count();
  if (count > ItemsPerPage(d)) return IsamCorrupt("pool: item count above items per page at write");
  PackPage(b->data, d.key_length, count);
  WriteBlockAt(file->index, PagePosition(file, d, b->page),
               kPageHeaderSize + static_cast<int64_t>(count) * (d.key_length + 9), b->data);
  const bool ok = IsamSucceeded;
  if (!release || !ok) UnpackPage(b->data, d.key_length, count);
  return ok;
}

// The least recently used buffer, written back if dirty; nil on a failed
// write-back (IsamError set).
PageBuffer* TakeLeastRecent() {
  PageBuffer* b = pool.lru;
  // A failed write-back leaves the buffer bound and clean.
  if (b->owner && b->dirty && !WriteBack(b, true)) return nullptr;
  return b;
}

}  // namespace

uint8_t* PageData(PageBuffer* buffer) { return buffer->data; }
int32_t PageNumber(const PageBuffer* buffer) { return buffer->page; }
int PageIndex(const PageBuffer* buffer) { return buffer->index; }

void MarkJournaled(PageBuffer* buffer) { buffer->journaled = 1; }

void ClearJournaledMarks(const IndexedFile* file) {
  for (PageBuffer* b : pool.buffers) {
    if (b->owner == file) b->journaled = 0;
  }
}

int32_t CreatePagePool(int32_t buffer_count) {
  FreePagePool();
  if (buffer_count < kMinimumPageBuffers) {
    IsamFail(kIsamTooFewBuffers);
    return 0;
  }
  pool.entries = new (std::nothrow) PageBuffer[static_cast<size_t>(buffer_count)];
  if (!pool.entries) {
    IsamFail(kIsamTooFewBuffers);
    return 0;
  }
  pool.buffers.reserve(static_cast<size_t>(buffer_count));
  // One zeroed block for all buffers: the system hands out its pages as
  // they are first used, so a pool that is mostly idle costs little.
  constexpr size_t kStride = kExpandedPageSize + 8;
  pool.arena = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(buffer_count), kStride));
  for (int32_t i = 0; i < buffer_count; ++i) {
    PageBuffer* b = &pool.entries[i];
    b->data = pool.arena ? pool.arena + static_cast<size_t>(i) * kStride
                         : new (std::nothrow) uint8_t[kStride]();
    if (!b->data) break;
    pool.buffers.push_back(b);
    LinkAsLeastRecent(b);
  }
  if (pool.buffers.size() < static_cast<size_t>(kMinimumPageBuffers)) {
    FreePagePool();
    IsamFail(kIsamTooFewBuffers);
    return 0;
  }
  pool.bound.Reset(pool.buffers.size());
  return static_cast<int32_t>(pool.buffers.size());
}

void FreePagePool() {
  if (pool.arena) {
    std::free(pool.arena);
    pool.arena = nullptr;
  } else {
    for (PageBuffer* b : pool.buffers) delete[] b->data;
  }
  pool.buffers.clear();
  delete[] pool.entries;
  pool.entries = nullptr;
  pool.bound.Clear();
  pool.lru = pool.mru = nullptr;
}

bool FetchPage(IndexedFile* file, int32_t page, int index, PageBuffer*& buffer) {
  PageBuffer* recent = pool.mru;
  if (!recent) return IsamFail(kIsamNotRunning);
  if (!ValidIndex(file, index)) return IsamCorrupt("pool: fetch of an unknown index");
  const IndexDescriptor& d = file->descriptors[index];
  if (page < 1 || page > d.allocated) return IsamCorrupt("pool: page number outside 1..allocated");
  if (recent->owner == file && recent->page == page && recent->index == index) {
    buffer = recent;
    return true;
  }
  if (PageBuffer* found = pool.bound.Find(file, page, index)) {
    buffer = found;
    MoveToMostRecent(buffer);
    return true;
  }
  PageBuffer* b = TakeLeastRecent();
  if (!b) return false;
  // The buffer's old page is gone from here on, whatever the read brings.
  Release(b);
  const int items = ItemsPerPage(d);
  const int64_t page_size = kPageHeaderSize + static_cast<int64_t>(items) * (d.key_length + 9);
  if (d.key_length < 1 || d.key_length > kMaxKeyLength || items > kMaxItems) {
    return IsamCorrupt("pool: index geometry outside the format");
  }
  ReadBlockAt(file->index, PagePosition(file, d, page), page_size, b->data);
  if (!IsamSucceeded) return false;
  const int count = PageView(b->data).Count();
  if (count > items) return IsamCorrupt("pool: item count above items per page");
  UnpackPage(b->data, d.key_length, count);
  Bind(b, file, page, index);
  MoveToMostRecent(b);
  buffer = b;
  return true;
}

bool NewPage(IndexedFile* file, int32_t& page, PageBuffer*& buffer, int index) {
  ResetIsamStatus();
  if (pool.buffers.empty()) return IsamFail(kIsamNotRunning);
  if (!ValidIndex(file, index)) return IsamCorrupt("pool: new page of an unknown index");
  PageBuffer* b = TakeLeastRecent();
  if (!b) return false;
  int32_t n = 0;
  if (!AllocateNumber(file, n, index)) {
    // Its page was written back packed; the buffer is free now.
    Release(b);
    return false;
  }
  Bind(b, file, n, index);
  MoveToMostRecent(b);
  page = n;
  buffer = b;
  return true;
}

void MarkDirty(PageBuffer* buffer) { buffer->dirty = 1; }

bool PageChecked(const PageBuffer* buffer) { return buffer->checked != 0; }
void MarkPageChecked(PageBuffer* buffer) { buffer->checked = 1; }

bool FreePage(PageBuffer* buffer) {
  if (!buffer->owner) return IsamCorrupt("pool: free of a buffer without page");
  if (!FreeNumber(buffer->owner, buffer->page, buffer->index)) return false;
  Release(buffer);
  return true;
}

bool WriteBackFile(IndexedFile* file, bool release) {
  for (PageBuffer* b : pool.buffers) {
    if (b->owner != file) continue;
    if (b->dirty && !WriteBack(b, release)) return false;
    if (release) Release(b);
  }
  for (int k = 1; k <= file->index_count && k < static_cast<int>(file->descriptors.size()); ++k) {
    IndexDescriptor& d = file->descriptors[k];
    if (!d.header_dirty) continue;
    d.header_dirty = 0;
    d.header_written = 1;
    if (!WriteIndexHeader(file, k)) return false;
  }
  return true;
}

void ForgetFile(const IndexedFile* file) {
  for (PageBuffer* b : pool.buffers) {
    if (b->owner == file) Release(b);
  }
}

void ForgetIndex(const IndexedFile* file, int index) {
  for (PageBuffer* b : pool.buffers) {
    if (b->owner == file && b->index == index) Release(b);
  }
}

}  // namespace wortsieb
