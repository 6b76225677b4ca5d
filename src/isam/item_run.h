// A run of index items taken out of one page or a pair of neighbouring
// pages with their separator, in key order, and spread back. Splits,
// passes, borrows and merges all regroup the same run: the left page keeps
// its leftmost child and takes the first items, the next item goes up as
// the separator, the right page takes the rest and, as its leftmost child,
// the former child of the separator, which then points to the right page.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "isam/page.h"

namespace wortsieb {

using ItemSlot = std::array<uint8_t, kSlotSize>;

inline int32_t SlotChild(const ItemSlot& slot) { return LoadInt32(slot.data() + 4); }
inline void SetSlotChild(ItemSlot& slot, int32_t child) { StoreInt32(slot.data() + 4, child); }

// A fresh item (ref, child 0, key); the slot's unused bytes are zero.
ItemSlot MakeItem(int32_t ref, std::string_view key);

inline ItemSlot ReadItem(const PageView& page, int i) {
  ItemSlot slot;
  std::memcpy(slot.data(), page.Slot(i), kSlotSize);
  return slot;
}
// The page is written through its view, so the view is not const.
// cppcheck-suppress constParameter
inline void WriteItem(PageView& page, int i, const ItemSlot& slot) {
  std::memcpy(page.Slot(i), slot.data(), kSlotSize);
}

using ItemRun = std::vector<ItemSlot>;

// Items 1..count of a page.
void AppendItems(ItemRun& run, const PageView& page);

// The items of left, parent item `separator` (its child replaced by the
// right page's leftmost child), the items of right.
ItemRun CollectPair(const PageView& left, const PageView& parent, int separator,
                    const PageView& right);

// Spreads `run` over the pair: left gets items 1..left_count, run item
// left_count + 1 becomes parent item `separator`, right gets the rest.
// `run` must have at least left_count + 1 items and fit both pages.
void SpreadPair(const ItemRun& run, int left_count, PageView& left, PageView& parent, int separator,
                PageView& right, int32_t right_page);

// Moves items from..count of a page one slot up (room at `from`) or
// closes the gap at `from` by moving the items after it one slot down.
void OpenGap(PageView& page, int from);
void CloseGap(PageView& page, int at);

}  // namespace wortsieb
