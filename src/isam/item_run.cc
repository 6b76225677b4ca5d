#include "isam/item_run.h"

namespace wortsieb {

static_assert(sizeof(ItemSlot) == kSlotSize, "a run's items lie as a page's slots do");

ItemSlot MakeItem(int32_t ref, std::string_view key) {
  ItemSlot slot{};
  StoreInt32(slot.data(), ref);
  slot[8] = static_cast<uint8_t>(key.size());
  std::memcpy(slot.data() + 9, key.data(), key.size());
  return slot;
}

void AppendItems(ItemRun& run, const PageView& page) {
  const int count = page.Count();
  if (count <= 0) return;
  // The slots of an expanded page lie one after the other, as the items of
  // a run do. One more item fits without moving the run: the one that a
  // split or a pass puts in.
  const size_t at = run.size();
  run.reserve(at + static_cast<size_t>(count) + 1);
  run.resize(at + static_cast<size_t>(count));
  std::memcpy(run[at].data(), page.Slot(1), static_cast<size_t>(count) * kSlotSize);
}

ItemRun CollectPair(const PageView& left, const PageView& parent, int separator,
                    const PageView& right) {
  ItemRun run;
  run.reserve(static_cast<size_t>(left.Count()) + 1 + right.Count() + 1);
  AppendItems(run, left);
  ItemSlot middle = ReadItem(parent, separator);
  SetSlotChild(middle, right.LeftmostChild());
  run.push_back(middle);
  AppendItems(run, right);
  return run;
}

void SpreadPair(const ItemRun& run, int left_count, PageView& left, PageView& parent, int separator,
                PageView& right, int32_t right_page) {
  for (int i = 0; i < left_count; ++i) WriteItem(left, i + 1, run[i]);
  left.SetCount(static_cast<uint16_t>(left_count));
  ItemSlot middle = run[left_count];
  right.SetLeftmostChild(SlotChild(middle));
  SetSlotChild(middle, right_page);
  WriteItem(parent, separator, middle);
  const int right_count = static_cast<int>(run.size()) - left_count - 1;
  for (int i = 0; i < right_count; ++i) WriteItem(right, i + 1, run[left_count + 1 + i]);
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
