#include "isam/item_run.h"

#include <algorithm>

namespace wortsieb {

void BuildItem(uint8_t* to, int32_t ref, std::string_view key) {
  // Cleared in pieces of 64 bytes, which take a few wide stores each: a
  // single clear of the slot becomes a string instruction, which is slow to
  // start, and an item is built for every insertion.
  constexpr size_t kPiece = 64;
  for (size_t at = 0; at + kPiece <= kSlotSize; at += kPiece) std::memset(to + at, 0, kPiece);
  std::memset(to + kSlotSize / kPiece * kPiece, 0, kSlotSize % kPiece);
  StoreInt32(to, ref);
  to[8] = static_cast<uint8_t>(key.size());
  std::memcpy(to + 9, key.data(), key.size());
}

ItemRun::ItemRun(const PageView& page, const uint8_t* item, int at) : item_(item), item_at_(at) {
  AddSlots(page.Slot(1), page.Count());
  Close();
}

ItemRun::ItemRun(const PageView& left, const PageView& parent, int separator, const PageView& right,
                 const uint8_t* item, int at)
    : item_(item), item_at_(item == nullptr ? -1 : at), separator_child_(right.LeftmostChild()) {
  AddSlots(left.Slot(1), left.Count());
  if (item_at_ == count_) AddPiece(item_, 1, Kind::kItem);
  separator_at_ = count_;
  AddPiece(parent.Slot(separator), 1, Kind::kSeparator);
  AddSlots(right.Slot(1), right.Count());
  Close();
}

void ItemRun::AddPiece(const uint8_t* from, int count, Kind of) {
  if (count <= 0) return;
  pieces_[pieces_count_++] = Piece{from, count_, count, of};
  count_ += count;
}

// The caller's item goes in where its index falls among the slots.
void ItemRun::AddSlots(const uint8_t* from, int count) {
  if (count <= 0) return;
  if (item_at_ >= count_ && item_at_ < count_ + count) {
    const int before = item_at_ - count_;
    AddPiece(from, before, Kind::kSlots);
    AddPiece(item_, 1, Kind::kItem);
    AddPiece(from + static_cast<ptrdiff_t>(before) * kSlotSize, count - before, Kind::kSlots);
    return;
  }
  AddPiece(from, count, Kind::kSlots);
}

// The caller's item behind everything collected.
void ItemRun::Close() {
  if (item_ != nullptr && item_at_ == count_) AddPiece(item_, 1, Kind::kItem);
}

void ItemRun::CopyOut(int first, int count, uint8_t* to, bool descending) const {
  for (int n = 0; n < pieces_count_; ++n) {
    const Piece& piece = pieces_[descending ? pieces_count_ - 1 - n : n];
    const int begin = std::max(piece.At, first);
    const int end = std::min(piece.At + piece.Count, first + count);
    if (begin >= end) continue;
    uint8_t* target = to + static_cast<ptrdiff_t>(begin - first) * kSlotSize;
    const uint8_t* source = piece.From + static_cast<ptrdiff_t>(begin - piece.At) * kSlotSize;
    switch (piece.Of) {
      case Kind::kSlots:
        // Items that keep their slot are not touched.
        if (target != source)
          std::memmove(target, source, static_cast<size_t>(end - begin) * kSlotSize);
        break;
      case Kind::kSeparator:
        std::memmove(target, source, kSlotSize);
        StoreInt32(target + 4, separator_child_);
        break;
      case Kind::kItem: std::memcpy(target, source, kSlotSize); break;
    }
  }
}

// Where the separator stays or goes down to the right page, the right
// page's own items keep their slots or move up and the left page gives
// (or keeps) its tail: the right page is filled first, from its end, then
// the parent, then the left page, whose items can only move up to make
// room for the caller's item. Where the separator goes down to the left
// page, that page takes its share first, again from its end, then the
// parent, then the right page, whose own items move down, from its start.
void ItemRun::SpreadPair(int left_count, PageView& left, PageView& parent, int separator,
                         PageView& right, int32_t right_page) const {
  const int right_count = count_ - left_count - 1;
  if (left_count <= separator_at_) {
    CopyOut(left_count + 1, right_count, right.Slot(1), true);
    CopyOut(left_count, 1, parent.Slot(separator), true);
    CopyOut(0, left_count, left.Slot(1), true);
  } else {
    CopyOut(0, left_count, left.Slot(1), true);
    CopyOut(left_count, 1, parent.Slot(separator), false);
    CopyOut(left_count + 1, right_count, right.Slot(1), false);
  }
  right.SetLeftmostChild(parent.Child(separator));
  parent.SetChild(separator, right_page);
  left.SetCount(static_cast<uint16_t>(left_count));
  right.SetCount(static_cast<uint16_t>(right_count));
}

// The fresh page and the middle item are taken before the page's own items
// move up behind the caller's item.
void ItemRun::SplitPage(int lower_count, PageView& page, ItemSlot& middle, PageView& upper) const {
  const int upper_count = count_ - lower_count - 1;
  CopyOut(lower_count + 1, upper_count, upper.Slot(1), true);
  CopyOut(lower_count, 1, middle.data(), true);
  upper.SetLeftmostChild(SlotChild(middle));
  CopyOut(0, lower_count, page.Slot(1), true);
  page.SetCount(static_cast<uint16_t>(lower_count));
  upper.SetCount(static_cast<uint16_t>(upper_count));
}

void ItemRun::MergeLeft(PageView& left) const {
  CopyOut(0, count_, left.Slot(1), false);
  left.SetCount(static_cast<uint16_t>(count_));
}

void OpenGap(PageView& page, int from) {
  const int count = page.Count();
  if (count >= from) {
    std::memmove(page.Slot(from + 1), page.Slot(from),
                 static_cast<size_t>(count - from + 1) * kSlotSize);
  }
  page.SetCount(static_cast<uint16_t>(count + 1));
}

void CloseGap(PageView& page, int at) {
  const int count = page.Count();
  if (count > at) {
    std::memmove(page.Slot(at), page.Slot(at + 1), static_cast<size_t>(count - at) * kSlotSize);
  }
  page.SetCount(static_cast<uint16_t>(count - 1));
}

}  // namespace wortsieb
