#include "isam/item_run.h"

#include <algorithm>

namespace wortsieb {

static_assert(sizeof(ItemSlot) == kSlotSize, "a run's items lie as a page's slots do");
static_assert(sizeof(ItemRun::Items) == static_cast<size_t>(kRunCapacity) * kSlotSize,
              "a run's items lie end to end");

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

namespace {

// Appends `count` slots lying end to end at `from`, stepping over the gap.
void AppendSlots(ItemRun& run, const uint8_t* from, int count) {
  if (count <= 0) return;
  int before = count;
  if (run.Gap >= run.Count && run.Gap < run.Count + count) before = run.Gap - run.Count;
  std::memcpy(run.Items[run.Count].data(), from, static_cast<size_t>(before) * kSlotSize);
  run.Count += before;
  if (before == count) return;
  ++run.Count;
  std::memcpy(run.Items[run.Count].data(), from + static_cast<size_t>(before) * kSlotSize,
              static_cast<size_t>(count - before) * kSlotSize);
  run.Count += count - before;
}

// A gap behind the last item collected.
void CloseRun(ItemRun& run) {
  if (run.Gap == run.Count) ++run.Count;
}

}  // namespace

void CollectPage(ItemRun& run, const PageView& page, int gap) {
  run.Count = 0;
  run.Gap = gap;
  run.FromLeft = page.Count();
  AppendSlots(run, page.Slot(1), page.Count());
  CloseRun(run);
}

void CollectPair(ItemRun& run, const PageView& left, const PageView& parent, int separator,
                 const PageView& right, int gap) {
  run.Count = 0;
  run.Gap = gap;
  run.FromLeft = left.Count();
  AppendSlots(run, left.Slot(1), left.Count());
  ItemSlot middle = ReadItem(parent, separator);
  SetSlotChild(middle, right.LeftmostChild());
  AppendSlots(run, middle.data(), 1);
  AppendSlots(run, right.Slot(1), right.Count());
  CloseRun(run);
}

void WriteSlots(const ItemRun& run, int from, int count, PageView& page) {
  if (count <= 0) return;
  std::memcpy(page.Slot(1), run.Items[from].data(), static_cast<size_t>(count) * kSlotSize);
}

void WriteLeft(const ItemRun& run, int count, PageView& left) {
  int standing = std::min(run.FromLeft, count);
  if (run.Gap >= 0) standing = std::min(standing, run.Gap);
  if (count <= standing) return;
  std::memcpy(left.Slot(standing + 1), run.Items[standing].data(),
              static_cast<size_t>(count - standing) * kSlotSize);
}

void SpreadPair(const ItemRun& run, int left_count, PageView& left, PageView& parent, int separator,
                PageView& right, int32_t right_page) {
  WriteLeft(run, left_count, left);
  left.SetCount(static_cast<uint16_t>(left_count));
  ItemSlot middle = run.Items[left_count];
  right.SetLeftmostChild(SlotChild(middle));
  SetSlotChild(middle, right_page);
  WriteItem(parent, separator, middle);
  const int right_count = run.Count - left_count - 1;
  WriteSlots(run, left_count + 1, right_count, right);
  right.SetCount(static_cast<uint16_t>(right_count));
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
