#include "isam/page_pool.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "isam/journal.h"
#include "isam/key_order.h"
#include "isam/status.h"
#include "util/machine_memory.h"

namespace wortsieb {

struct PageBuffer {
  PageBuffer* Newer = nullptr;   // towards the most recently used end
  PageBuffer* Older = nullptr;   // towards the least recently used end
  IndexedFile* Owner = nullptr;  // nil while free
  int32_t Page = 0;
  uint16_t Index = 0;
  uint8_t Dirty = 0;
  uint8_t Journaled = 0;
  uint8_t Checked = 0;
  uint8_t Marked = 0;    // in the pool's list of marked buffers
  uint8_t AidItems = 0;  // the items the search aid was built for, 0 = none
  // Apart from the entry, so that the entries, which lookups and the order
  // of use touch, lie close together.
  uint8_t* Data = nullptr;
};

namespace {

// The bound buffers by (file, index, page), in two forms. The hash table
// holds every one: open addressing with linear probing in a table of at
// least four slots per buffer, so that a lookup meets one or two slots.
// Beside it each index of an open file may have a page table, one slot per
// page number with the buffer and its bytes: a few bytes per page of the
// index, small enough to stay in the processor's nearer caches when the
// pool is large, so that a buffered page is found with one cache line and
// its bytes can be asked for before the buffer's entry arrives. A page
// table that could not be had or grown leaves its pages to the hash table
// alone.
class BufferIndex {
 public:
  struct PageSlot {
    PageBuffer* Buffer = nullptr;
    uint8_t* Data = nullptr;
  };

  void Reset(size_t buffers) {
    size_t size = 16;
    while (size < buffers * 4) size *= 2;
    slots_.assign(size, nullptr);
    mask_ = size - 1;
    ClearPageTables();
  }
  void Clear() {
    slots_.clear();
    mask_ = 0;
    ClearPageTables();
  }

  // The page's slot in a page table, nil when it has none there (it may
  // still be in the hash table).
  const PageSlot* FindInPageTable(const IndexedFile* file, int32_t page, int index) {
    PageTable* t = last_;
    if (!t || t->File != file || t->Index != index) {
      t = TableOf(file, index);
      if (!t) return nullptr;
      last_ = t;
    }
    if (static_cast<uint32_t>(page) >= t->Size) return nullptr;
    const PageSlot* slot = &t->Slots[page];
    return slot->Buffer ? slot : nullptr;
  }

  PageBuffer* Find(const IndexedFile* file, int32_t page, int index) const {
    for (size_t i = Home(file, page, index);; i = (i + 1) & mask_) {
      PageBuffer* b = slots_[i];
      if (!b) return nullptr;
      if (b->Page == page && b->Owner == file && b->Index == index) return b;
    }
  }

  void Insert(PageBuffer* b) {
    size_t i = Home(b->Owner, b->Page, b->Index);
    while (slots_[i]) i = (i + 1) & mask_;
    slots_[i] = b;
    PutInPageTable(b);
  }

  // Removes b, moving later members of its probe run back so that no
  // lookup stops early.
  void Erase(const PageBuffer* b) {
    TakeFromPageTable(b);
    size_t i = Home(b->Owner, b->Page, b->Index);
    while (slots_[i] != b) {
      if (!slots_[i]) return;
      i = (i + 1) & mask_;
    }
    size_t hole = i;
    for (size_t j = (i + 1) & mask_; slots_[j]; j = (j + 1) & mask_) {
      const size_t home = Home(slots_[j]->Owner, slots_[j]->Page, slots_[j]->Index);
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
  // The page table of one index of one file; freed when its last buffer
  // goes.
  struct PageTable {
    const IndexedFile* File = nullptr;
    int Index = 0;
    uint32_t Size = 0;   // slots for the page numbers 0..Size - 1
    uint32_t Bound = 0;  // buffers in the table
    std::unique_ptr<PageSlot[]> Slots;
  };
  // More indexes of open files than this share the hash table only.
  static constexpr int kPageTables = 16;

  size_t Home(const IndexedFile* file, int32_t page, int index) const {
    uint64_t h = reinterpret_cast<uintptr_t>(file) >> 4;
    h ^= static_cast<uint64_t>(static_cast<uint32_t>(page)) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(index) << 56;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(h >> 32) & mask_;
  }

  PageTable* TableOf(const IndexedFile* file, int index) {
    for (PageTable& t : tables_) {
      if (t.File == file && t.Index == index && t.Slots) return &t;
    }
    return nullptr;
  }

  void ClearPageTables() {
    for (PageTable& t : tables_) t = PageTable();
    last_ = nullptr;
  }

  void PutInPageTable(PageBuffer* b) {
    if (b->Page < 0) return;
    PageTable* t = TableOf(b->Owner, b->Index);
    if (!t) {
      for (PageTable& free : tables_) {
        if (!free.Slots) {
          t = &free;
          break;
        }
      }
      if (!t) return;
      t->File = b->Owner;
      t->Index = b->Index;
      t->Size = 0;
      t->Bound = 0;
    }
    const auto page = static_cast<uint32_t>(b->Page);
    if (page >= t->Size) {
      // Room for half as many pages again, so that an index that grows
      // page by page moves its table seldom.
      const uint64_t wanted = std::max<uint64_t>(uint64_t{page} + 1 + page / 2, 64);
      if (wanted > kMaxPageTableSlots) return;
      std::unique_ptr<PageSlot[]> grown(new (std::nothrow) PageSlot[wanted]);
      if (!grown) return;
      for (uint32_t i = 0; i < t->Size; ++i) grown[i] = t->Slots[i];
      t->Slots = std::move(grown);
      t->Size = static_cast<uint32_t>(wanted);
    }
    if (!t->Slots[page].Buffer) ++t->Bound;
    t->Slots[page] = PageSlot{b, b->Data};
  }

  void TakeFromPageTable(const PageBuffer* b) {
    PageTable* t = TableOf(b->Owner, b->Index);
    if (!t || static_cast<uint32_t>(b->Page) >= t->Size) return;
    PageSlot& slot = t->Slots[static_cast<uint32_t>(b->Page)];
    if (slot.Buffer != b) return;
    slot = PageSlot();
    if (--t->Bound == 0) {
      if (last_ == t) last_ = nullptr;
      *t = PageTable();
    }
  }

  // A page table covers at most this many page numbers (64 MB of slots).
  static constexpr uint64_t kMaxPageTableSlots = uint64_t{1} << 22;

  std::vector<PageBuffer*> slots_;
  size_t mask_ = 0;
  PageTable tables_[kPageTables];
  PageTable* last_ = nullptr;
};

// Buffers allocated together: their entries, and their bytes in one block
// (or, for the first block when that could not be had, one by one).
struct BufferBlock {
  PageBuffer* Entries = nullptr;
  uint8_t* Bytes = nullptr;
  size_t Count = 0;
};

// The buffers in order of use: a doubly linked list from the least recently
// used (lru) to the most recently used (mru) entry, and the index of the
// bound ones. Marked holds every buffer that is dirty or journaled (and
// some that were and are no longer), so that write-back and the journal's
// marks need not walk the whole pool.
struct PagePool {
  std::vector<BufferBlock> Blocks;
  std::vector<PageBuffer*> Buffers;
  std::vector<PageBuffer*> Marked;
  PageBuffer* Lru = nullptr;
  PageBuffer* Mru = nullptr;
  BufferIndex Bound;
  int32_t Cap = 0;
};

PagePool pool;

constexpr size_t kBufferStride = kPageBufferStride;
// The key prefixes of the aid lie just before the page, the child numbers
// before them.
constexpr int kSearchPrefixBytes = kSearchAidBytes - kSearchChildBytes;

uint64_t* AidOf(const PageBuffer* b) {
  return reinterpret_cast<uint64_t*>(b->Data - kSearchPrefixBytes);
}
int32_t* ChildrenOf(const PageBuffer* b) {
  return reinterpret_cast<int32_t*>(b->Data - kSearchAidBytes);
}

// The child numbers of positions 0..count of a page.
void BuildChildren(const PageView& page, int count, int32_t* children) {
  children[0] = page.LeftmostChild();
  for (int i = 1; i <= count; ++i) children[i] = page.Child(i);
}

// The block's memory takes whatever page size the system's own policy
// gives. Asking it for whole 2 MB pages made a large pool slower: the
// first use of each such page waits while the system finds (or compacts)
// and clears 2 MB, which cost inserts at a million records a tenth to a
// fifth of their time and made lookups no faster.
void* CallocBlock(size_t count, size_t size) { return std::calloc(count, size); }

// Asks for the cache lines of a buffer's search aid and of its page header
// at once: a search reads the header first and then the aid, each line in
// turn, which would otherwise wait for one line after the other.
void PrefetchPage(const uint8_t* data) {
  for (int offset = kSearchAidBytes; offset > 0; offset -= 64) __builtin_prefetch(data - offset);
  __builtin_prefetch(data);
}

void Mark(PageBuffer* b) {
  if (b->Marked) return;
  b->Marked = 1;
  pool.Marked.push_back(b);
}

// Drops the buffers that are neither dirty nor journaled from the list.
void SettleMarked() {
  size_t kept = 0;
  for (PageBuffer* b : pool.Marked) {
    if (b->Owner && (b->Dirty || b->Journaled)) {
      pool.Marked[kept++] = b;
    } else {
      b->Marked = 0;
    }
  }
  pool.Marked.resize(kept);
}

void Unlink(PageBuffer* b) {
  if (b->Older)
    b->Older->Newer = b->Newer;
  else
    pool.Lru = b->Newer;
  if (b->Newer)
    b->Newer->Older = b->Older;
  else
    pool.Mru = b->Older;
  b->Newer = b->Older = nullptr;
}

void LinkAsMostRecent(PageBuffer* b) {
  b->Older = pool.Mru;
  b->Newer = nullptr;
  if (pool.Mru)
    pool.Mru->Newer = b;
  else
    pool.Lru = b;
  pool.Mru = b;
}

void LinkAsLeastRecent(PageBuffer* b) {
  b->Newer = pool.Lru;
  b->Older = nullptr;
  if (pool.Lru)
    pool.Lru->Older = b;
  else
    pool.Mru = b;
  pool.Lru = b;
}

void MoveToMostRecent(PageBuffer* b) {
  if (pool.Mru == b) return;
  Unlink(b);
  LinkAsMostRecent(b);
}

// A released buffer goes to the least recently used end, so that it is
// reused before any buffer that still holds a page.
void Release(PageBuffer* b) {
  if (b->Owner) pool.Bound.Erase(b);
  b->Owner = nullptr;
  b->Dirty = 0;
  b->Journaled = 0;
  b->Checked = 0;
  b->AidItems = 0;
  if (pool.Lru != b) {
    Unlink(b);
    LinkAsLeastRecent(b);
  }
}

void Bind(PageBuffer* b, IndexedFile* file, int32_t page, int index) {
  if (b->Owner) pool.Bound.Erase(b);
  b->Owner = file;
  b->Page = page;
  b->Index = static_cast<uint16_t>(index);
  b->Dirty = 0;
  b->Journaled = 0;
  b->Checked = 0;
  b->AidItems = 0;
  pool.Bound.Insert(b);
}

int ItemsPerPage(const IndexDescriptor& d) {
  return d.ItemsPerPage == 0 ? kMaxItems : d.ItemsPerPage;
}

int64_t PagePosition(const IndexedFile* file, const IndexDescriptor& d, int32_t page) {
  return static_cast<int64_t>(page) * file->RowSize + d.RowOffset;
}

bool ValidIndex(const IndexedFile* file, int index) {
  return index >= 1 && index <= file->IndexCount &&
         index < static_cast<int>(file->Descriptors.size());
}

// Writes one buffer to its page. With release the buffer is left packed
// for the caller to free; otherwise, and after a failed write, it holds the
// expanded page again.
bool WriteBack(PageBuffer* b, bool release) {
  IndexedFile* file = b->Owner;
  if (b->Journaled && !CommitJournalBeforePageWrite(file)) return false;
  b->Dirty = 0;
  if (!ValidIndex(file, b->Index)) return IsamCorrupt("pool: buffer of an unknown index");
  const IndexDescriptor& d = file->Descriptors[b->Index];
  const int count = PageView(b->Data).Count();
  if (count > ItemsPerPage(d)) return IsamCorrupt("pool: item count above items per page at write");
  if (!ExtendIndexFile(file)) return false;
  PackPage(b->Data, d.KeyLength, count);
  WriteBlockAt(file->Index, PagePosition(file, d, b->Page),
               kPageHeaderSize + static_cast<int64_t>(count) * (d.KeyLength + 9), b->Data);
  const bool ok = IsamSucceeded;
  if (!release || !ok) UnpackPage(b->Data, d.KeyLength, count);
  return ok;
}

// Dirty pages that lie one after the other in the index file go out in one
// write of at most this many bytes.
constexpr int64_t kWriteRunBytes = int64_t{128} << 10;

int64_t BufferPosition(const IndexedFile* file, const PageBuffer* b) {
  return PagePosition(file, file->Descriptors[b->Index], b->Page);
}

// Writes the file's dirty buffers `dirty`, which are in the order of their
// pages in the file. Each run of adjacent pages is packed into one piece
// and written at once: every page but the last with the bytes behind its
// last item (which no reader looks at). A buffer stays expanded; like
// WriteBack, a failed write leaves the buffers of its run clean, and the
// later ones dirty.
bool WriteInRuns(IndexedFile* file, const std::vector<PageBuffer*>& dirty) {
  static std::vector<uint8_t> piece;
  size_t next = 0;
  while (next < dirty.size()) {
    const int64_t start = BufferPosition(file, dirty[next]);
    int64_t length = 0;  // up to the last item of the run's last page
    int64_t end = start;
    size_t i = next;
    for (; i < dirty.size(); ++i) {
      PageBuffer* b = dirty[i];
      const IndexDescriptor& d = file->Descriptors[b->Index];
      const int64_t position = BufferPosition(file, b);
      const int64_t page_size =
          kPageHeaderSize + static_cast<int64_t>(ItemsPerPage(d)) * (d.KeyLength + 9);
      if (i > next && (position != end || end + page_size - start > kWriteRunBytes)) break;
      if (b->Journaled && !CommitJournalBeforePageWrite(file)) return false;
      b->Dirty = 0;
      const int count = PageView(b->Data).Count();
      if (count > ItemsPerPage(d))
        return IsamCorrupt("pool: item count above items per page at write");
      const int64_t room = position + page_size + kPackSpill - start;
      if (piece.size() < static_cast<size_t>(room)) {
        piece.resize(static_cast<size_t>(std::max(room, int64_t{1} << 16)));
      }
      PackPageInto(piece.data() + (position - start), b->Data, d.KeyLength, count);
      length = position - start + kPageHeaderSize + static_cast<int64_t>(count) * (d.KeyLength + 9);
      end = position + page_size;
    }
    if (!ExtendIndexFile(file)) return false;
    WriteBlockAt(file->Index, start, length, piece.data());
    if (!IsamSucceeded) return false;
    next = i;
  }
  return true;
}

// Adds count free buffers at the least recently used end, in one block.
// False when the memory cannot be had; the pool is unchanged then.
bool AddBuffers(size_t count, bool one_by_one_allowed) {
  BufferBlock block;
  block.Entries = new (std::nothrow) PageBuffer[count];
  if (!block.Entries) return false;
  block.Bytes = static_cast<uint8_t*>(AllocateBufferBlock(count, kBufferStride));
  if (!block.Bytes && !one_by_one_allowed) {
    delete[] block.Entries;
    return false;
  }
  pool.Blocks.reserve(pool.Blocks.size() + 1);
  pool.Buffers.reserve(pool.Buffers.size() + count);
  pool.Marked.reserve(pool.Buffers.size() + count);
  for (size_t i = 0; i < count; ++i) {
    PageBuffer* b = &block.Entries[i];
    // The system hands out the pages of a zeroed block as they are first
    // used, so buffers that stay idle cost little.
    uint8_t* bytes =
        block.Bytes ? block.Bytes + i * kBufferStride : new (std::nothrow) uint8_t[kBufferStride]();
    if (!bytes) break;
    b->Data = bytes + kSearchAidBytes;
    pool.Buffers.push_back(b);
    LinkAsLeastRecent(b);
    ++block.Count;
  }
  pool.Blocks.push_back(block);
  pool.Bound.Reset(pool.Buffers.size());
  for (PageBuffer* b : pool.Buffers) {
    if (b->Owner) pool.Bound.Insert(b);
  }
  return true;
}

// Whether the pool should grow for a page of an index of `index_pages`
// pages: no buffer is free, the index has more pages than the pool has
// buffers, and the cap allows more.
bool WantsGrowth(int32_t index_pages) {
  const int32_t size = static_cast<int32_t>(pool.Buffers.size());
  return size < pool.Cap && index_pages > size && pool.Lru->Owner != nullptr;
}

// Grows the pool by up to its own size, within the cap. A failure stops
// all further growth, so that a short memory is not asked again at every
// page.
void Grow() {
  const size_t size = pool.Buffers.size();
  const size_t count = std::min(size, static_cast<size_t>(pool.Cap) - size);
  if (count == 0 || !AddBuffers(count, false)) pool.Cap = static_cast<int32_t>(size);
}

// The buffers at the least recently used end that a write-back for room
// looks at: a share of the pool, at most kColdBuffers (a pool of fewer
// than 64 buffers writes only the buffer it takes).
constexpr size_t kColdBuffers = 64;
constexpr size_t kColdShareOfPool = 32;

// Writes back the dirty buffer b that must make room together with the
// other dirty buffers of its file among the kColdBuffers least recently
// used, which are the next to go: in runs of adjacent pages, with one
// extension of the index file and at most one commit of the journal for
// all of them, where a pool that holds less than the index would write
// them one by one. They stay bound and clean; a failure leaves them as
// WriteInRuns does.
bool WriteBackColdest(PageBuffer* b) {
  static std::vector<PageBuffer*> cold;
  cold.clear();
  IndexedFile* file = b->Owner;
  if (!ValidIndex(file, b->Index)) return IsamCorrupt("pool: buffer of an unknown index");
  const size_t looked_at =
      std::clamp<size_t>(pool.Buffers.size() / kColdShareOfPool, 1, kColdBuffers);
  size_t seen = 0;
  for (PageBuffer* c = pool.Lru; c != nullptr && seen < looked_at; c = c->Newer, ++seen) {
    if (c->Owner == file && c->Dirty && ValidIndex(file, c->Index)) cold.push_back(c);
  }
  std::sort(cold.begin(), cold.end(), [file](const PageBuffer* x, const PageBuffer* y) {
    return BufferPosition(file, x) < BufferPosition(file, y);
  });
  return WriteInRuns(file, cold);
}

// The buffer for a page that is not buffered, of an index of index_pages
// pages: a new one when
// the pool grows, else the least recently used, written back if dirty; nil
// on a failed write-back (IsamError set).
PageBuffer* TakeLeastRecent(int32_t index_pages) {
  if (WantsGrowth(index_pages)) Grow();
  PageBuffer* b = pool.Lru;
  // A failed write-back leaves the buffer bound and clean.
  if (b->Owner && b->Dirty && !WriteBackColdest(b)) return nullptr;
  return b;
}

}  // namespace

uint8_t* PageData(PageBuffer* buffer) { return buffer->Data; }
int32_t PageNumber(const PageBuffer* buffer) { return buffer->Page; }
int PageIndex(const PageBuffer* buffer) { return buffer->Index; }

void MarkJournaled(PageBuffer* buffer) {
  buffer->Journaled = 1;
  Mark(buffer);
}

void ClearJournaledMarks(const IndexedFile* file) {
  for (PageBuffer* b : pool.Marked) {
    if (b->Owner == file) b->Journaled = 0;
  }
  SettleMarked();
}

int32_t MachinePageBufferCap() {
  const int64_t share = PhysicalMemoryBytes() / kPoolShareOfMemory / kPageBufferBytes;
  return static_cast<int32_t>(std::clamp<int64_t>(share, kPageBufferCount, kMaximumPageBuffers));
}

int32_t PageBufferCap() {
  return static_cast<int32_t>(std::clamp<int64_t>(kPoolCapBytes / kPageBufferBytes,
                                                  kPageBufferCount, MachinePageBufferCap()));
}

int32_t CreatePagePool(int32_t buffer_count, int32_t cap) {
  FreePagePool();
  if (buffer_count < kMinimumPageBuffers || !AddBuffers(static_cast<size_t>(buffer_count), true) ||
      pool.Buffers.size() < static_cast<size_t>(kMinimumPageBuffers)) {
    FreePagePool();
    IsamFail(kIsamTooFewBuffers);
    return 0;
  }
  pool.Cap =
      std::max(static_cast<int32_t>(pool.Buffers.size()), std::min(cap, kMaximumPageBuffers));
  return static_cast<int32_t>(pool.Buffers.size());
}

void FreePagePool() {
  for (BufferBlock& block : pool.Blocks) {
    if (block.Bytes) {
      std::free(block.Bytes);
    } else {
      for (size_t i = 0; i < block.Count; ++i) delete[](block.Entries[i].Data - kSearchAidBytes);
    }
    delete[] block.Entries;
  }
  pool.Blocks.clear();
  pool.Buffers.clear();
  pool.Marked.clear();
  pool.Bound.Clear();
  pool.Lru = pool.Mru = nullptr;
  pool.Cap = 0;
}

int32_t PagePoolSize() { return static_cast<int32_t>(pool.Buffers.size()); }
int32_t PagePoolCap() { return pool.Cap; }

int32_t SetPagePoolCap(int32_t cap) {
  const int32_t had = pool.Cap;
  pool.Cap =
      std::max(static_cast<int32_t>(pool.Buffers.size()), std::min(cap, kMaximumPageBuffers));
  return had;
}

void* (*AllocateBufferBlock)(size_t count, size_t size) = CallocBlock;

bool FetchPage(IndexedFile* file, int32_t page, int index, PageBuffer*& buffer) {
  PageBuffer* recent = pool.Mru;
  if (!recent) return IsamFail(kIsamNotRunning);
  if (!ValidIndex(file, index)) return IsamCorrupt("pool: fetch of an unknown index");
  const IndexDescriptor& d = file->Descriptors[index];
  if (page < 1 || page > d.Allocated) return IsamCorrupt("pool: page number outside 1..allocated");
  if (recent->Owner == file && recent->Page == page && recent->Index == index) {
    buffer = recent;
    return true;
  }
  if (const BufferIndex::PageSlot* slot = pool.Bound.FindInPageTable(file, page, index)) {
    PrefetchPage(slot->Data);
    buffer = slot->Buffer;
    MoveToMostRecent(buffer);
    return true;
  }
  if (PageBuffer* found = pool.Bound.Find(file, page, index)) {
    buffer = found;
    MoveToMostRecent(buffer);
    return true;
  }
  PageBuffer* b = TakeLeastRecent(d.Allocated);
  if (!b) return false;
  // The buffer's old page is gone from here on, whatever the read brings.
  Release(b);
  const int items = ItemsPerPage(d);
  const int64_t page_size = kPageHeaderSize + static_cast<int64_t>(items) * (d.KeyLength + 9);
  if (d.KeyLength < 1 || d.KeyLength > kMaxKeyLength || items > kMaxItems) {
    return IsamCorrupt("pool: index geometry outside the format");
  }
  ReadBlockAt(file->Index, PagePosition(file, d, page), page_size, b->Data);
  if (!IsamSucceeded) return false;
  const int count = PageView(b->Data).Count();
  if (count > items) return IsamCorrupt("pool: item count above items per page");
  UnpackPage(b->Data, d.KeyLength, count);
  Bind(b, file, page, index);
  MoveToMostRecent(b);
  buffer = b;
  return true;
}

bool NewPage(IndexedFile* file, int32_t& page, PageBuffer*& buffer, int index) {
  ResetIsamStatus();
  if (pool.Buffers.empty()) return IsamFail(kIsamNotRunning);
  if (!ValidIndex(file, index)) return IsamCorrupt("pool: new page of an unknown index");
  PageBuffer* b = TakeLeastRecent(file->Descriptors[index].Allocated + 1);
  if (!b) return false;
  int32_t n = 0;
  if (!AllocateNumber(file, n, index)) {
    // Its page was written back packed; the buffer is free now.
    Release(b);
    return false;
  }
  Bind(b, file, n, index);
  // A page taken from the free chain gets its link back from the journal
  // on playback: the journal is committed before the page is written.
  if (file->Descriptors[index].Reused && file->JournalState && file->JournalState->Active) {
    MarkJournaled(b);
  }
  MoveToMostRecent(b);
  page = n;
  buffer = b;
  return true;
}

void MarkDirty(PageBuffer* buffer) {
  buffer->Dirty = 1;
  buffer->AidItems = 0;
  Mark(buffer);
}

void MarkDirtyRegrouped(PageBuffer* buffer) {
  MarkDirty(buffer);
  const int count = PageView(buffer->Data).Count();
  if (count >= 1 && count <= kMaxItems) SearchAid(buffer, count);
}

void MarkDirtyAfterInsertion(PageBuffer* buffer, int at) {
  const int items = buffer->AidItems;
  const PageView page(buffer->Data);
  const int count = page.Count();
  MarkDirty(buffer);
  if (items == 0 || count != items + 1 || count > kMaxItems || at < 1 || at > count) return;
  uint64_t* aid = AidOf(buffer);
  std::memmove(aid + at, aid + at - 1, sizeof(uint64_t) * static_cast<size_t>(count - at));
  aid[at - 1] = ItemPrefix(page, at);
  int32_t* children = ChildrenOf(buffer);
  std::memmove(children + at + 1, children + at, sizeof(int32_t) * static_cast<size_t>(count - at));
  children[at] = page.Child(at);
  buffer->AidItems = static_cast<uint8_t>(count);
}

void MarkDirtyAfterRemoval(PageBuffer* buffer, int at) {
  const int items = buffer->AidItems;
  const int count = PageView(buffer->Data).Count();
  MarkDirty(buffer);
  if (items == 0 || count != items - 1 || count == 0 || at < 1 || at > items) return;
  uint64_t* aid = AidOf(buffer);
  std::memmove(aid + at - 1, aid + at, sizeof(uint64_t) * static_cast<size_t>(items - at));
  int32_t* children = ChildrenOf(buffer);
  std::memmove(children + at, children + at + 1, sizeof(int32_t) * static_cast<size_t>(items - at));
  buffer->AidItems = static_cast<uint8_t>(count);
}

void MarkDirtyAfterReplacement(PageBuffer* buffer, int at) {
  const int items = buffer->AidItems;
  const PageView page(buffer->Data);
  MarkDirty(buffer);
  if (items == 0 || page.Count() != items || at < 1 || at > items) return;
  AidOf(buffer)[at - 1] = ItemPrefix(page, at);
  ChildrenOf(buffer)[at] = page.Child(at);
  buffer->AidItems = static_cast<uint8_t>(items);
}

const uint64_t* SearchAid(PageBuffer* buffer, int count) {
  if (buffer->AidItems != count) {
    const PageView page(buffer->Data);
    BuildSearchAid(page, count, AidOf(buffer));
    BuildChildren(page, count, ChildrenOf(buffer));
    buffer->AidItems = static_cast<uint8_t>(count);
  }
  return AidOf(buffer);
}

int32_t SearchChild(const PageBuffer* buffer, int r) {
  const PageView page(buffer->Data);
  if (buffer->AidItems != 0 && buffer->AidItems == page.Count()) return ChildrenOf(buffer)[r];
  return page.ChildAt(r);
}

const uint64_t* BuiltSearchAid(const PageBuffer* buffer, int count) {
  return count > 0 && buffer->AidItems == count ? AidOf(buffer) : nullptr;
}

bool SearchAidsMatch(const IndexedFile* file) {
  uint64_t fresh[kMaxItems];
  int32_t children[kMaxItems + 1];
  for (const PageBuffer* b : pool.Buffers) {
    if (b->Owner != file || b->AidItems == 0) continue;
    const PageView page(b->Data);
    if (page.Count() != b->AidItems) return false;
    BuildSearchAid(page, b->AidItems, fresh);
    if (std::memcmp(fresh, AidOf(b), sizeof(uint64_t) * b->AidItems) != 0) return false;
    BuildChildren(page, b->AidItems, children);
    if (std::memcmp(children, ChildrenOf(b), sizeof(int32_t) * (b->AidItems + 1u)) != 0) {
      return false;
    }
  }
  return true;
}

bool PageChecked(const PageBuffer* buffer) { return buffer->Checked != 0; }
void MarkPageChecked(PageBuffer* buffer) { buffer->Checked = 1; }

bool FreePage(PageBuffer* buffer) {
  if (!buffer->Owner) return IsamCorrupt("pool: free of a buffer without page");
  if (!FreeNumber(buffer->Owner, buffer->Page, buffer->Index)) return false;
  Release(buffer);
  return true;
}

bool WriteBackFile(IndexedFile* file, bool release) {
  if (release) {
    for (PageBuffer* b : pool.Buffers) {
      if (b->Owner != file) continue;
      if (b->Dirty && !WriteBack(b, release)) return false;
      Release(b);
    }
  } else {
    // The file's dirty buffers, in the order of their pages in the file.
    static std::vector<PageBuffer*> dirty;
    dirty.clear();
    SettleMarked();
    for (PageBuffer* b : pool.Marked) {
      if (b->Owner != file || !b->Dirty) continue;
      if (!ValidIndex(file, b->Index)) return IsamCorrupt("pool: buffer of an unknown index");
      dirty.push_back(b);
    }
    std::sort(dirty.begin(), dirty.end(), [file](const PageBuffer* a, const PageBuffer* b) {
      return BufferPosition(file, a) < BufferPosition(file, b);
    });
    if (!WriteInRuns(file, dirty)) return false;
  }
  for (int k = 1; k <= file->IndexCount && k < static_cast<int>(file->Descriptors.size()); ++k) {
    IndexDescriptor& d = file->Descriptors[k];
    if (!d.HeaderDirty) continue;
    d.HeaderDirty = 0;
    d.HeaderWritten = 1;
    if (!WriteIndexHeader(file, k)) return false;
  }
  return true;
}

void ForgetFile(const IndexedFile* file) {
  for (PageBuffer* b : pool.Buffers) {
    if (b->Owner == file) Release(b);
  }
}

void ForgetIndex(const IndexedFile* file, int index) {
  for (PageBuffer* b : pool.Buffers) {
    if (b->Owner == file && b->Index == index) Release(b);
  }
}

}  // namespace wortsieb
