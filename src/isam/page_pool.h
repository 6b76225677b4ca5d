// The engine-wide pool of page buffers, shared by all open indexed files.
// Pages are read and written only through it. Each buffer holds one page in
// expanded form (page.h). Replacement is least recently used: the buffer
// of the least recently fetched or created page goes first, free buffers
// (of freed pages, forgotten or written-back-and-released files) before any
// that still holds a page. A buffered page is found in constant time.
//
// A buffer returned by FetchPage or NewPage stays valid until the next
// FetchPage/NewPage that must evict it; no operation holds more than three
// at a time and the pool never has fewer than eight.
#pragma once

#include <cstdint>

#include "isam/indexed_file.h"
#include "isam/page.h"

namespace wortsieb {

// Buffers the engine allocates at start. Eight are enough for every
// operation; more keep whole trees of a few thousand rules in memory. 512
// buffers are about 5 MB, which holds the upper levels and hot leaves of
// every index this program meets.
inline constexpr int kPageBufferCount = 512;
// The fewest buffers the pool works with.
inline constexpr int kMinimumPageBuffers = 8;

struct PageBuffer;

// The page's bytes (kExpandedPageSize, plus 8 spare for the journal).
uint8_t* PageData(PageBuffer* buffer);
int32_t PageNumber(const PageBuffer* buffer);
int PageIndex(const PageBuffer* buffer);

// The journal's mark: the page's before-image is in the journal, which
// must be committed before the page is written (journal.h).
void MarkJournaled(PageBuffer* buffer);
void ClearJournaledMarks(const IndexedFile* file);

// Creates the pool (engine start). Fails with kIsamTooFewBuffers when
// fewer than kMinimumPageBuffers are wanted. Returns the number of buffers.
int32_t CreatePagePool(int32_t buffer_count);
void FreePagePool();

// Page `page` of index `index`, read if not buffered; now most recently
// used. False with IsamError on a read failure (the buffer is released) or
// when the page number lies outside 1..allocated (kIsamDamaged).
bool FetchPage(IndexedFile* file, int32_t page, int index, PageBuffer*& buffer);

// A buffer bound to a freshly allocated page number of index `index`; its
// contents are not cleared.
bool NewPage(IndexedFile* file, int32_t& page, PageBuffer*& buffer, int index);

void MarkDirty(PageBuffer* buffer);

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
