// The engine-wide pool of page buffers, shared by all open indexed files.
// Pages are read and written only through it. Each buffer holds one page in
// expanded form (page.h). Replacement is least recently used: the buffer
// of the least recently fetched or created page goes first, free buffers
// (of freed pages, forgotten or written-back-and-released files, or just
// added) before any that still holds a page. A buffered page is found in
// constant time.
//
// The pool starts with a fixed number of buffers and may grow up to its
// cap: when a page must be read or created, every buffer holds a page and
// the page's index has more pages than the pool has buffers, a block of
// new free buffers is added instead of evicting. A table whose indexes fit
// into the starting pool never makes it grow. A failed allocation leaves
// the pool as it is, and it grows no further.
//
// A buffer returned by FetchPage or NewPage stays valid until the next
// FetchPage/NewPage that must evict it; no operation holds more than three
// at a time and the pool never has fewer than eight.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isam/indexed_file.h"
#include "isam/page.h"

namespace wortsieb {

// Buffers the engine allocates at start. Eight are enough for every
// operation; more keep whole trees of a few thousand rules in memory. 512
// buffers are about 5 MB, which hold every index of up to 25,000 rules;
// an index of a million rules takes about 22,000 pages, some 230 MB, far
// more than the usual cap (kPoolCapBytes).
inline constexpr int kPageBufferCount = 512;
// The fewest buffers the pool works with.
inline constexpr int kMinimumPageBuffers = 8;
// The bytes of a buffer in its block: its search aid, that is the child
// page numbers of the positions 0..count and one number per item, then the
// expanded page and 8 spare bytes. The aid lies just before the page's
// header, which every search reads too.
inline constexpr int kSearchChildBytes = ((kMaxItems + 1) * 4 + 63) / 64 * 64;              // 256
inline constexpr int kSearchAidBytes = kSearchChildBytes + (kMaxItems * 8 + 63) / 64 * 64;  // 768
inline constexpr int kPageBufferStride =
    kSearchAidBytes + (kExpandedPageSize + 8 + 63) / 64 * 64;  // 10,368
// The bytes one buffer takes: its block bytes, and its entry in the order
// of use and the slots of the lookup table (10,464).
inline constexpr int kPageBufferBytes = kPageBufferStride + 96;
// The most a pool may ever grow to: this many buffers (686 MB) ...
inline constexpr int32_t kMaximumPageBuffers = 65535;
// ... and at most this share of the machine's physical memory (1/8).
inline constexpr int kPoolShareOfMemory = 8;
// The cap of the usual pool: this many bytes of buffers (24 MB, some 2,400
// pages), whatever the table, so that a walk over a whole table or a long
// run of changes keeps its memory bounded. The inner pages of an index of
// two million rules take a fifth of it; of its leaves, those last used
// stay, and the others are read again (and a changed one written back
// first) when they are needed.
inline constexpr int64_t kPoolCapBytes = int64_t{24} << 20;

// The cap of the usual pool (StartEngine): kPoolCapBytes in buffers of
// kPageBufferBytes, within kPageBufferCount..MachinePageBufferCap().
int32_t PageBufferCap();
// The most the machine gives a pool: physical memory / kPoolShareOfMemory
// in buffers of kPageBufferBytes, within kPageBufferCount..
// kMaximumPageBuffers. For a program that keeps whole large indexes in
// memory on purpose (SetPagePoolCap).
int32_t MachinePageBufferCap();

struct PageBuffer;

// The page's bytes (kExpandedPageSize, plus 8 spare for the journal).
uint8_t* PageData(PageBuffer* buffer);
int32_t PageNumber(const PageBuffer* buffer);
int PageIndex(const PageBuffer* buffer);

// The journal's mark: the page's before-image is in the journal, which
// must be committed before the page is written (journal.h).
void MarkJournaled(PageBuffer* buffer);
void ClearJournaledMarks(const IndexedFile* file);

// Creates the pool (engine start) with buffer_count buffers, growing up to
// cap buffers (a cap at or below buffer_count keeps the size fixed). Fails
// with kIsamTooFewBuffers when fewer than kMinimumPageBuffers are wanted or
// can be had. Returns the number of buffers.
int32_t CreatePagePool(int32_t buffer_count, int32_t cap = 0);
void FreePagePool();

// The number of buffers now, and the most the pool may grow to.
int32_t PagePoolSize();
int32_t PagePoolCap();

// Sets the most the pool may grow to, not below its size now (it never
// shrinks) and not above kMaximumPageBuffers; returns the cap it had. A
// job that walks an index once, such as its rebuild, holds the pool at its
// size, so that its memory does not grow with the table.
int32_t SetPagePoolCap(int32_t cap);

// Allocates the zeroed bytes of a block of buffers: calloc unless a test
// puts its own in place (to make growth fail). Null when memory is short.
extern void* (*AllocateBufferBlock)(size_t count, size_t size);

// Page `page` of index `index`, read if not buffered; now most recently
// used. False with IsamError on a read failure (the buffer is released) or
// when the page number lies outside 1..allocated (kIsamDamaged).
bool FetchPage(IndexedFile* file, int32_t page, int index, PageBuffer*& buffer);

// A buffer bound to a freshly allocated page number of index `index`; its
// contents are not cleared.
bool NewPage(IndexedFile* file, int32_t& page, PageBuffer*& buffer, int index);

// Marks the buffer to be written back. Every change of a buffer's page is
// followed by this before the page is searched again: it drops the
// buffer's search aid.
void MarkDirty(PageBuffer* buffer);

// MarkDirty after the one change named, which keeps a search aid built
// before it: an item put in at `at` (the later ones moved up), the item
// at `at` taken out (the later ones moved down), the item at `at`
// replaced. An aid built for another count than the change leaves is
// dropped.
void MarkDirtyAfterInsertion(PageBuffer* buffer, int at);
// MarkDirty after the items of the page were regrouped (a split, pass,
// borrow or merge), which builds the aid anew while the page's bytes are
// still at hand, rather than at the next search.
void MarkDirtyRegrouped(PageBuffer* buffer);
void MarkDirtyAfterRemoval(PageBuffer* buffer, int at);
void MarkDirtyAfterReplacement(PageBuffer* buffer, int at);

// The search aid of the buffer's page (key_order.h), for its items
// 1..count, with the child page numbers of its positions 0..count: built on first use after the
// page was read, bound to the buffer or marked dirty, and kept until then. Count is the page's item
// count, at most kMaxItems.
const uint64_t* SearchAid(PageBuffer* buffer, int count);

// The search aid of the buffer's page when one is built for `count`
// items, else nil (SearchAid builds it).
const uint64_t* BuiltSearchAid(const PageBuffer* buffer, int count);

// The child page at position r (0..count) of the buffer's page: from the
// search aid when it is built, which spares a search of an inner page the
// cache line of the item; else from the page. The page must be checked
// (tree_page.h) and r within 0..Count().
int32_t SearchChild(const PageBuffer* buffer, int r);

// Whether every search aid that a buffer of the file holds matches its
// page as it is now (for tests).
bool SearchAidsMatch(const IndexedFile* file);

// Whether the tree code has checked the buffer's page against its index
// since the page was read or the buffer was bound to a new page. The tree
// code changes checked pages only in ways that keep them fit, so the check
// of the bytes from the file is needed once per read.
bool PageChecked(const PageBuffer* buffer);
void MarkPageChecked(PageBuffer* buffer);

// Gives the page back to its index's free chain and releases the buffer.
bool FreePage(PageBuffer* buffer);

// Writes every dirty buffer of the file (releasing them if asked) and every
// dirty IndexHeader.
bool WriteBackFile(IndexedFile* file, bool release);

// Releases the buffers of a file, or of one index of it, without writing.
void ForgetFile(const IndexedFile* file);
void ForgetIndex(const IndexedFile* file, int index);

}  // namespace wortsieb
