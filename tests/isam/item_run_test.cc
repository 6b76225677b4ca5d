// Regroupings moved item by item between the pages themselves: for every
// small pair of pages, every place of an incoming item and every split
// point, the pages, the separator and the leftmost children come out as
// the items' order says, whichever page gives and whichever takes.

#include "isam/item_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wortsieb {
namespace {

// The child and page numbers lie outside the ranges MakeItem gives out, so a child that ends up in
// the wrong place can't pass for the right one.
constexpr int32_t kLeftLeftmost = 9001;
constexpr int32_t kRightLeftmost = 9002;
constexpr int32_t kRightPage = 777;
// The middle item is used so that the neighbours on both sides can be checked for damage.
constexpr int kSeparator = 2;  // of three parent items

// An item whose every byte tells it apart: reference, child and key come
// from its id, the bytes behind the key too.
ItemSlot MakeItem(int id) {
  ItemSlot slot;
  // Fills the whole slot first; the reference, the child and the key length then overwrite their
  // own bytes. For id 1, byte 8 would otherwise be 7 + 8 = 15 instead of the length 4.
  for (int i = 0; i < kSlotSize; ++i) slot[i] = static_cast<uint8_t>(id * 7 + i);
  StoreInt32(slot.data(), 1000 + id);
  SetSlotChild(slot, 5000 + id);
  slot[8] = 4;
  return slot;
}

// A page in its own buffer, prefilled with 0xEE so that bytes nobody wrote don't look like zeros.
// Bytes must stay declared before View, which is built from its address, and a copied Page would
// have a View of the original's buffer.
struct Page {
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(kExpandedPageSize, 0xEE);
  PageView View{Bytes.data()};

  Page(int32_t leftmost, const std::vector<ItemSlot>& items) {
    View.SetLeftmostChild(leftmost);
    View.SetCount(static_cast<uint16_t>(items.size()));
    // Items in a page are numbered from 1, those in the vector from 0.
    for (size_t i = 0; i < items.size(); ++i) WriteItem(View, static_cast<int>(i) + 1, items[i]);
  }
  std::vector<ItemSlot> Items() const {
    std::vector<ItemSlot> items;
    for (int i = 1; i <= View.Count(); ++i) items.push_back(ReadItem(View, i));
    return items;
  }
};

std::vector<ItemSlot> Items(int first_id, int count) {
  std::vector<ItemSlot> items;
  for (int i = 0; i < count; ++i) items.push_back(MakeItem(first_id + i));
  return items;
}

// Takes the items from index from up to but not including to, counted from 0.
std::vector<ItemSlot> Part(const std::vector<ItemSlot>& run, int from, int to) {
  return {run.begin() + from, run.begin() + to};
}

TEST(ItemRunTest, PairSpreadsAsTheOrderOfItsItemsSays) {
  const ItemSlot incoming = MakeItem(300);
  for (int left_count = 0; left_count <= 6; ++left_count) {
    for (int right_count = 0; right_count <= 6; ++right_count) {
      const int plain = left_count + 1 + right_count;
      // A place of -1 means no incoming item; plain puts it behind the last one. With 2 items on
      // the left, place 2 is just before the separator and place 3 just after it.
      for (int at = -1; at <= plain; ++at) {
        std::vector<ItemSlot> expected = Items(1, left_count);
        ItemSlot separator = MakeItem(101);
        // In the parent the separator's child is the right page itself. Once it moves down between
        // the items, it must lead to what was the right page's leftmost child.
        SetSlotChild(separator, kRightLeftmost);
        expected.push_back(separator);
        for (const ItemSlot& item : Items(201, right_count)) expected.push_back(item);
        if (at >= 0) expected.insert(expected.begin() + at, incoming);
        const int total = static_cast<int>(expected.size());
        // One item always goes up to the parent, so the left share ends at total - 1. With 5 items
        // and a share of 2, items 0 and 1 go left, 2 goes up, and 3 and 4 go right.
        for (int share = 0; share < total; ++share) {
          SCOPED_TRACE(::testing::Message() << "left " << left_count << " right " << right_count
                                            << " incoming at " << at << " left share " << share);
          // The pages are built anew for each share because SpreadPair changes them in place.
          Page left(kLeftLeftmost, Items(1, left_count));
          Page parent(4242, Items(100, 3));
          Page right(kRightLeftmost, Items(201, right_count));
          const ItemRun run(left.View, parent.View, kSeparator, right.View,
                            at >= 0 ? incoming.data() : nullptr, at);
          ASSERT_EQ(run.Count(), total);
          run.SpreadPair(share, left.View, parent.View, kSeparator, right.View, kRightPage);

          EXPECT_EQ(left.Items(), Part(expected, 0, share));
          EXPECT_EQ(left.View.LeftmostChild(), kLeftLeftmost);
          ItemSlot middle = expected[share];
          // The child of the item going up becomes the right page's leftmost child. This must be
          // checked before the next line replaces that child with the page number.
          EXPECT_EQ(right.View.LeftmostChild(), SlotChild(middle));
          SetSlotChild(middle, kRightPage);
          EXPECT_EQ(parent.Items(), (std::vector{MakeItem(100), middle, MakeItem(102)}));
          EXPECT_EQ(parent.View.LeftmostChild(), 4242);
          EXPECT_EQ(right.Items(), Part(expected, share + 1, total));
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST(ItemRunTest, SplitKeepsTheLowerPartAndSendsUpTheMiddle) {
  const ItemSlot incoming = MakeItem(300);
  for (int count = 1; count <= 8; ++count) {
    for (int at = 0; at <= count; ++at) {
      std::vector<ItemSlot> expected = Items(1, count);
      expected.insert(expected.begin() + at, incoming);
      // The run has count + 1 items, one of which goes up, so count - lower are left for the upper
      // page; either page may end up empty.
      for (int lower = 0; lower <= count; ++lower) {
        SCOPED_TRACE(::testing::Message()
                     << "count " << count << " incoming at " << at << " lower " << lower);
        Page page(kLeftLeftmost, Items(1, count));
        Page upper(0, {});
        const ItemRun run(page.View, incoming.data(), at);
        ItemSlot middle{};
        run.SplitPage(lower, page.View, middle, upper.View);
        EXPECT_EQ(page.Items(), Part(expected, 0, lower));
        EXPECT_EQ(page.View.LeftmostChild(), kLeftLeftmost);
        // The middle item still carries its old child here. SplitPage is not given the upper
        // page's number, so unlike SpreadPair it can't put it in.
        EXPECT_EQ(middle, expected[lower]);
        EXPECT_EQ(upper.View.LeftmostChild(), SlotChild(expected[lower]));
        EXPECT_EQ(upper.Items(), Part(expected, lower + 1, count + 1));
        if (HasFailure()) return;
      }
    }
  }
}

TEST(ItemRunTest, MergeJoinsBothPagesAroundTheSeparator) {
  for (int left_count = 0; left_count <= 5; ++left_count) {
    for (int right_count = 0; right_count <= 5; ++right_count) {
      SCOPED_TRACE(::testing::Message() << "left " << left_count << " right " << right_count);
      Page left(kLeftLeftmost, Items(1, left_count));
      Page parent(4242, Items(100, 3));
      Page right(kRightLeftmost, Items(201, right_count));
      // A null item with place -1 builds the run without an incoming item, so the merged page
      // holds left_count + 1 + right_count items.
      const ItemRun run(left.View, parent.View, kSeparator, right.View, nullptr, -1);
      run.MergeLeft(left.View);
      std::vector<ItemSlot> expected = Items(1, left_count);
      ItemSlot separator = MakeItem(101);
      // As in the pair test, the separator comes down with the right page's leftmost child;
      // otherwise that subtree would be lost in the merge.
      SetSlotChild(separator, kRightLeftmost);
      expected.push_back(separator);
      for (const ItemSlot& item : Items(201, right_count)) expected.push_back(item);
      EXPECT_EQ(left.Items(), expected);
      EXPECT_EQ(left.View.LeftmostChild(), kLeftLeftmost);
    }
  }
}

}  // namespace
}  // namespace wortsieb
