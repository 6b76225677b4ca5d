// Checked access to the pages of one B-tree index. Every byte of a page
// comes from a file and is untrusted: FetchTreePage hands out a page only
// after its item count, key lengths and child numbers have been found to
// fit the index and its items have been found in ascending order, so that
// callers may index items 1..Count() and read keys without further checks.
// A page that does not fit is kIsamDamaged.
#pragma once

#include <cstdint>

#include "isam/indexed_file.h"
#include "isam/page.h"
#include "isam/page_pool.h"

namespace wortsieb {

// The facts of one index that the tree code needs, taken from its
// descriptor once per call.
struct TreeIndex {
  IndexedFile* File = nullptr;
  int Number = 0;  // 1..3
  IndexDescriptor* Descriptor = nullptr;
  int Items = 0;      // items per page, a
  int Half = 0;       // a div 2, the least fill outside the root
  int KeyLength = 0;  // Lk
  bool Duplicates = false;
};

// Fills `index` for index k of the file (k already checked by the call
// guard). Fails with kIsamDamaged when the descriptor's items per page, key
// length or root contradict the format.
bool OpenTreeIndex(IndexedFile* file, int k, TreeIndex& index);

// Page `page` of the index, checked: 1 <= count <= items, every key length
// <= Lk, the items strictly ascending, the leftmost child and the item
// children either all 0 (a leaf) or all within 1..allocated pages.
// allow_empty admits a count of 0, which only a page that the running
// operation has just emptied may hold.
bool FetchTreePage(const TreeIndex& index, int32_t page, PageBuffer*& buffer,
                   bool allow_empty = false);

inline bool IsLeaf(const PageView& page) { return page.LeftmostChild() == 0; }

}  // namespace wortsieb
