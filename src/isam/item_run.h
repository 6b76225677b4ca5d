// A run of index items taken out of one page or a pair of neighbouring
// pages with their separator, in key order, and spread back. Splits,
// passes, borrows and merges all regroup the same run: the left page keeps
// its leftmost child and takes the first items, the next item goes up as
// the separator, the right page takes the rest and, as its leftmost child,
// the former child of the separator, which then points to the right page.
//
// A run lives in fixed storage of its own, uninitialised but for its
// counts: it is laid out like a page's slots, so pieces of a page move in
// and out of it as single copies, and the slot that a split or a pass puts
// an item in is left free while collecting instead of being opened later.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "isam/page.h"

namespace wortsieb {

using ItemSlot = std::array<uint8_t, kSlotSize>;

inline int32_t SlotChild(const ItemSlot& slot) { return LoadInt32(slot.data() + 4); }
inline void SetSlotChild(ItemSlot& slot, int32_t child) { StoreInt32(slot.data() + 4, child); }

// Writes a fresh item (ref, child 0, key) to the slot at `to`; the slot's
// unused bytes are zero. The key holds at most kMaxKeyLength bytes.
void BuildItem(uint8_t* to, int32_t ref, std::string_view key);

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

// Room for two full pages, their separator and one more item.
inline constexpr int kRunCapacity = 2 * kMaxItems + 2;

struct ItemRun {
  int Count = 0;
  // The slot left free for an item of the caller's, or -1.
  int Gap = -1;
  // How many items came from the left page (or the only one): those before
  // the gap still stand in that page's slots of the same number.
  int FromLeft = 0;
  ItemSlot Items[kRunCapacity];
};

// Items 1..count of `page`, with slot `gap` of the run left free (-1:
// none). The page's count has been checked against its index.
void CollectPage(ItemRun& run, const PageView& page, int gap);

// The items of left, parent item `separator` (its child replaced by the
// right page's leftmost child), the items of right; slot `gap` of the run
// is left free (-1: none).
void CollectPair(ItemRun& run, const PageView& left, const PageView& parent, int separator,
                 const PageView& right, int gap);

// Writes run items 0..count-1 to items 1..count of the page the run was
// collected from (the left one of a pair), skipping those that still stand
// there. Does not set the page's count.
void WriteLeft(const ItemRun& run, int count, PageView& left);

// Writes run items from..from+count-1 to items 1..count of `page`.
void WriteSlots(const ItemRun& run, int from, int count, PageView& page);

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
