// A run of index items in key order, as one page or a pair of neighbouring
// pages with their separator hold them, with perhaps one item of the
// caller's put in between, and the regroupings that spread it back: the
// left page keeps its leftmost child and takes the first items, the next
// item goes up as the separator, the right page takes the rest and, as its
// leftmost child, the former child of the separator, which then points to
// the right page. Splits, passes, borrows and merges all regroup a run.
//
// A run holds no items of its own: it names the pieces of the pages they
// lie in, and a regrouping moves only the items that change their slot,
// each stretch of them in one copy straight from the slots it leaves to
// the slots it takes, in an order that reads every item before its slot is
// written over. The pages of a regrouping are journaled before it starts.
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

class ItemRun {
 public:
  // The items of `page`, with `item` (kept by the caller until the run is
  // spread) as run item `at` (0-based), after the page's first `at` items.
  ItemRun(const PageView& page, const uint8_t* item, int at);

  // The items of left, parent item `separator` (its child replaced by the
  // right page's leftmost child), the items of right; `item`, unless null,
  // as run item `at`.
  ItemRun(const PageView& left, const PageView& parent, int separator, const PageView& right,
          const uint8_t* item, int at);

  int Count() const { return count_; }

  // Spreads the run of a pair back over it: left gets run items
  // 0..left_count-1, run item left_count becomes parent item `separator`
  // with child `right_page`, right gets the rest. The run has at least
  // left_count + 1 items, and either page's share fits it.
  void SpreadPair(int left_count, PageView& left, PageView& parent, int separator, PageView& right,
                  int32_t right_page) const;

  // Splits the run of one page: the page keeps run items 0..lower_count-1,
  // `upper` (a fresh page) gets those behind run item lower_count, as its
  // leftmost child that item's child, and that item goes to `middle`.
  void SplitPage(int lower_count, PageView& page, ItemSlot& middle, PageView& upper) const;

  // Puts the whole run of a pair into the left page, which it fits; the
  // caller closes the parent's gap and frees the right page.
  void MergeLeft(PageView& left) const;

 private:
  enum class Kind : uint8_t { kSlots, kSeparator, kItem };
  // Run items at..at+count-1, lying end to end at `from`.
  struct Piece {
    const uint8_t* From;
    int At;
    int Count;
    Kind Of;
  };
  static constexpr int kMaxPieces = 5;

  void AddSlots(const uint8_t* from, int count);
  void AddPiece(const uint8_t* from, int count, Kind of);
  void Close();
  // Copies run items first..first+count-1 to the slots from `to` on, piece
  // by piece, the last piece first when `descending`.
  void CopyOut(int first, int count, uint8_t* to, bool descending) const;

  Piece pieces_[kMaxPieces] = {};
  int pieces_count_ = 0;
  int count_ = 0;
  const uint8_t* item_ = nullptr;
  int item_at_ = -1;
  int separator_at_ = -1;  // the run index of the separator, -1: none
  int32_t separator_child_ = 0;
};

// Moves items from..count of a page one slot up (room at `from`) or
// closes the gap at `from` by moving the items after it one slot down.
void OpenGap(PageView& page, int from);
void CloseGap(PageView& page, int at);

}  // namespace wortsieb
