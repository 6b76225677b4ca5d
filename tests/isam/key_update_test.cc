// Page contents after the insertions and deletions that reshape an index:
// they are part of the file format, so the tests name exact pages.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tree_fixture.h"

namespace wortsieb::tree_testing {
namespace {

// Both ends are included: Keys(2, 62, 2) gives the 31 keys of the even numbers 2 to 62.
std::vector<std::string> Keys(int from, int to, int step) {
  std::vector<std::string> keys;
  for (int n = from; n <= to; n += step) keys.push_back(NumberKey(n));
  return keys;
}

class KeyUpdateTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    // Keys of up to 6 bytes in both. Index 1 refuses a second entry for a key, index 2 takes
    // duplicates and tells them apart by reference.
    CreateAndOpen({{6, 0}, {6, 1}});
  }

  // Keys 2, 4, ..., 2 * count into index 1, reference = number.
  void AddEvens(int from, int to) {
    for (int n = from; n <= to; n += 2) Add(1, n, NumberKey(n));
  }

  // Root 3 over leaves 1 (keys 2..62) and 2 (keys 66..126), separator 64;
  // then extra_left odd keys 1, 3, ... into the left leaf and extra_right
  // even keys from 128 on into the right one.
  void BuildTwoLeaves(int extra_left, int extra_right) {
    // Key 126 is the 63rd and splits the root, which fixes the leaves at 31 items each before the
    // extras arrive. Each leaf then has room for 31 more; with larger arguments a leaf would
    // overflow and the layout above would no longer hold.
    AddEvens(2, 126);
    AddEvens(128, 126 + 2 * extra_right);
    for (int i = 0; i < extra_left; ++i) Add(1, 2 * i + 1, NumberKey(2 * i + 1));
  }

  // The walk starts from the empty key, which sorts before all others. SearchKeyGreater steps over
  // the whole key, so in an index with duplicates a key is listed once. The loop ends at the first
  // call that fails, at the end of the index with kIsamNoKeyAfter, and so returns with
  // IsamSucceeded false.
  std::vector<std::string> AllKeysInOrder(int k) {
    std::vector<std::string> keys;
    std::string key;
    int32_t ref = 0;
    SearchKey(file_, k, ref, key);
    while (IsamSucceeded) {
      keys.push_back(key);
      SearchKeyGreater(file_, k, ref, key);
    }
    return keys;
  }

  // Indexes count from 1. The descriptor is looked up through file_ at each call, so it shows the
  // current state even after the file was closed and opened again.
  const IndexDescriptor& Index(int k) const { return file_->Descriptors[k]; }
};

TEST_F(KeyUpdateTest, FirstKeyMakesPageOneTheRoot) {
  Add(1, 7, "ABC");
  EXPECT_EQ(Index(1).Root, 1);
  const PageDump root = ReadTreePage(file_, 1, 1);
  EXPECT_EQ(root.Count, 1);
  // Leftmost and Child are 0 in a leaf; a branch holds page numbers there.
  EXPECT_EQ(root.Leftmost, 0);
  EXPECT_EQ(root.Items[0].Key, "ABC");
  EXPECT_EQ(root.Items[0].Ref, 7);
  EXPECT_EQ(root.Items[0].Child, 0);
  EXPECT_EQ(KeyCount(file_, 1), 1);
}

// A page holds 62 items. Of the 63, the lower 31 stay in page 1, the 32nd (key 64) goes up and the
// upper 31 move to the new page 2. The new root is taken after that and becomes page 3.
TEST_F(KeyUpdateTest, SixtyThirdKeySplitsTheRoot) {
  AddEvens(2, 124);
  ASSERT_EQ(ReadTreePage(file_, 1, 1).Count, 62);
  Add(1, 126, NumberKey(126));

  EXPECT_EQ(Index(1).Root, 3);
  const PageDump root = ReadTreePage(file_, 1, 3);
  ASSERT_EQ(root.Count, 1);
  EXPECT_EQ(root.Leftmost, 1);
  EXPECT_EQ(root.Items[0].Key, NumberKey(64));
  EXPECT_EQ(root.Items[0].Ref, 64);
  EXPECT_EQ(root.Items[0].Child, 2);
  const PageDump left = ReadTreePage(file_, 1, 1);
  const PageDump right = ReadTreePage(file_, 1, 2);
  EXPECT_EQ(left.Keys(), Keys(2, 62, 2));
  EXPECT_EQ(right.Keys(), Keys(66, 126, 2));
  EXPECT_EQ(left.Leftmost, 0);
  EXPECT_EQ(right.Leftmost, 0);
  EXPECT_EQ(CheckIndexTree(file_, 1), "");
}

// The full left leaf, the new key, the separator and the 40 items on the right make a run of 62 +
// 1 + 1 + 40 = 104. The left leaf keeps 52 (1 to 52), 53 goes up as the new separator, and the old
// separator 64 moves down among the 51 items on the right.
TEST_F(KeyUpdateTest, FullLeafPassesItemsToItsNeighbour) {
  BuildTwoLeaves(31, 9);
  ASSERT_EQ(ReadTreePage(file_, 1, 1).Count, 62);
  ASSERT_EQ(ReadTreePage(file_, 1, 2).Count, 40);
  Add(1, 63, NumberKey(63));

  EXPECT_EQ(Index(1).Allocated, 3) << "a pass takes no new page";
  const PageDump left = ReadTreePage(file_, 1, 1);
  const PageDump right = ReadTreePage(file_, 1, 2);
  const PageDump root = ReadTreePage(file_, 1, 3);
  EXPECT_EQ(left.Keys(), Keys(1, 52, 1));
  ASSERT_EQ(root.Count, 1);
  EXPECT_EQ(root.Items[0].Key, NumberKey(53));
  EXPECT_EQ(root.Items[0].Child, 2);
  std::vector<std::string> expected_right = Keys(54, 64, 1);
  for (const auto& key : Keys(66, 144, 2)) expected_right.push_back(key);
  EXPECT_EQ(right.Keys(), expected_right);
  EXPECT_EQ(right.Count, 51);
  EXPECT_EQ(CheckIndexTree(file_, 1), "");
}

TEST_F(KeyUpdateTest, AnOddRunLeavesTheOverflowingPageTheSmallerHalf) {
  BuildTwoLeaves(31, 10);  // T = 62 + 1 + 1 + 41 = 105
  Add(1, 63, NumberKey(63));
  EXPECT_EQ(ReadTreePage(file_, 1, 1).Count, 52);
  EXPECT_EQ(ReadTreePage(file_, 1, 2).Count, 52);
  // 105 items give 52 + 1 + 52. The left leaf still keeps the keys 1 to 52, so the separator is 53
  // as with a run of 104; the one item more ends up on the right.
  EXPECT_EQ(ReadTreePage(file_, 1, 3).Items.at(0).Key, NumberKey(53));
  EXPECT_EQ(CheckIndexTree(file_, 1), "");
}

TEST_F(KeyUpdateTest, FullRightLeafPassesToTheLeft) {
  // The right leaf is the last child, so its neighbour is on the left.
  BuildTwoLeaves(0, 31);
  // Its keys are 66 to 188, so 190 goes in behind them as the largest key of the index.
  ASSERT_EQ(ReadTreePage(file_, 1, 2).Count, 62);
  Add(1, 190, NumberKey(190));  // lies among the right leaf's keys
  const PageDump left = ReadTreePage(file_, 1, 1);
  const PageDump right = ReadTreePage(file_, 1, 2);
  // T = 31 + 1 + 62 + 1 = 95: the right page (the overflowing one) keeps
  // 47, the left one 47, one item goes up.
  EXPECT_EQ(left.Count, 47);
  // The left leaf takes the old separator 64 and the keys 66 to 94, 96 goes up, and the right leaf
  // is left with 98 to 190.
  EXPECT_EQ(right.Count, 47);
  EXPECT_EQ(ReadTreePage(file_, 1, 3).Count, 1);
  EXPECT_EQ(CheckIndexTree(file_, 1), "");
}

struct RepairCase {
  const char* Name;
  int ExtraLeft;
  int ExtraRight;
  int DeleteKey;
  int LeftCount;  // afterwards; 0 when the pair merged into the root
  int RightCount;
};

// GoogleTest finds this by argument type and prints the case name in messages instead of the bytes
// of the struct.
void PrintTo(const RepairCase& c, std::ostream* out) { *out << c.Name; }

class RepairTest : public KeyUpdateTest, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(RepairTest, UnderflowBorrowsOrMerges) {
  const RepairCase& c = GetParam();
  BuildTwoLeaves(c.ExtraLeft, c.ExtraRight);
  // Taken before the deletion. DeleteKey must be among the keys built, because erase() on end() is
  // undefined.
  std::vector<std::string> expected = AllKeysInOrder(1);
  expected.erase(std::find(expected.begin(), expected.end(), NumberKey(c.DeleteKey)));
  Delete(1, c.DeleteKey, NumberKey(c.DeleteKey));

  // A zero LeftCount marks a merge: 30 items, the separator and 31 items fill one page with
  // exactly 62. The root loses its last item and the merged page 1 takes its place.
  if (c.LeftCount == 0) {
    EXPECT_EQ(Index(1).Root, 1);
    const PageDump root = ReadTreePage(file_, 1, 1);
    EXPECT_EQ(root.Count, 62);
    EXPECT_EQ(root.Leftmost, 0);
    EXPECT_EQ(root.Keys(), expected);
    // Page 2 was freed by the merge, then the old root page 3.
    EXPECT_EQ(Index(1).FirstFree, 3);
    EXPECT_EQ(Index(1).FreeCount, 2);
  } else {
    EXPECT_EQ(Index(1).Root, 3);
    const PageDump left = ReadTreePage(file_, 1, 1);
    const PageDump root = ReadTreePage(file_, 1, 3);
    const PageDump right = ReadTreePage(file_, 1, 2);
    EXPECT_EQ(left.Count, c.LeftCount);
    EXPECT_EQ(right.Count, c.RightCount);
    ASSERT_EQ(root.Count, 1);
    EXPECT_EQ(root.Items[0].Child, 2);
    // The separator is an entry of its own with no copy in a leaf, so left leaf, separator and
    // right leaf together must give every key once.
    std::vector<std::string> joined = left.Keys();
    joined.push_back(root.Items[0].Key);
    for (const auto& key : right.Keys()) joined.push_back(key);
    EXPECT_EQ(joined, expected);
  }
  EXPECT_EQ(AllKeysInOrder(1), expected);
  EXPECT_EQ(CheckIndexTree(file_, 1), "");
}

// A leaf needs 31 items, so a deletion from one with 31 calls for a repair. If the neighbour has
// 31 too, they merge. Otherwise the run is shared out anew: 30 + 1 + 40 = 71 gives 35 + 1 + 35,
// and 30 + 1 + 32 = 63 gives 31 + 1 + 31. NoUnderflow takes one from 40 and leaves the neighbour
// alone.
INSTANTIATE_TEST_SUITE_P(Pairs, RepairTest,
                         ::testing::Values(RepairCase{"MergeLeftIntoRoot", 0, 0, 2, 0, 0},
                                           RepairCase{"MergeRightIntoRoot", 0, 0, 126, 0, 0},
                                           RepairCase{"BorrowOneFromRight", 0, 1, 2, 31, 31},
                                           RepairCase{"BorrowFiveFromRight", 0, 9, 2, 35, 35},
                                           RepairCase{"BorrowFiveFromLeft", 9, 0, 126, 35, 35},
                                           RepairCase{"NoUnderflow", 0, 9, 144, 31, 39}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(KeyUpdateTest, MergedRootPagesGoToTheFreeChainOnDisk) {
  BuildTwoLeaves(0, 0);
  Delete(1, 2, NumberKey(2));
  FlushIndexedFile(file_);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  const std::vector<uint8_t> ix = ReadWholeFile(IxPath());
  const int64_t row = file_->RowSize;
  // Row 0 holds the descriptors and page n lies at n * row, so pages up to 3 need four rows. A
  // free page holds the number of the next free one in its first four bytes.
  ASSERT_GE(static_cast<int64_t>(ix.size()), 4 * row);
  EXPECT_EQ(LoadInt32(ix.data() + 0), 3);         // first free page of index 1
  EXPECT_EQ(LoadInt32(ix.data() + 4), 2);         // free count
  EXPECT_EQ(LoadInt32(ix.data() + 16), 1);        // root
  EXPECT_EQ(LoadInt32(ix.data() + 3 * row), 2);   // page 3 -> 2
  EXPECT_EQ(LoadInt32(ix.data() + 2 * row), -1);  // page 2 ends the chain
  // The freed pages are used again, newest first.
  Add(1, 1, NumberKey(1));
  Add(1, 3, NumberKey(3));
  // Page 1 was full after the merge, so key 1 splits it. The new right leaf takes page 3 from the
  // head of the chain, and the new root gets page 2. Key 3 then fits without a split.
  EXPECT_EQ(Index(1).Root, 2);
  EXPECT_EQ(Index(1).FreeCount, 0);
  EXPECT_EQ(CheckIndexTree(file_, 1), "");
}

// Deletes merge the two leaves and shrink the root: both pages go to the
// free chain. The split that follows needs two pages and takes both from
// the chain, with and without the journal, and the file does not grow.
TEST_F(KeyUpdateTest, ASplitTakesEveryFreedPageBeforeTheFileGrows) {
  for (const bool journal : {false, true}) {
    SCOPED_TRACE(journal ? "journal" : "no journal");
    CloseIndexedFile(file_);
    // The array is a temporary that lives until the end of this statement. Its first element
    // describes the one index; the other two stay value-initialized.
    CreateIndexedFile(name_, 32, 1, std::array<KeySpec, 3>{KeySpec{6, 0}}.data());
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    OpenIndexedFile(file_, name_, {.Journal = journal});
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    BuildTwoLeaves(0, 0);
    Delete(1, 2, NumberKey(2));
    ASSERT_EQ(Index(1).FreeCount, 2);
    ASSERT_EQ(Index(1).Allocated, 3);
    // The root, page 1, holds 62 items: the next key splits it.
    Add(1, 1, NumberKey(1));
    EXPECT_EQ(Index(1).FreeCount, 0);
    EXPECT_EQ(Index(1).FirstFree, -1);
    EXPECT_EQ(Index(1).Allocated, 3) << "a page was appended while the chain held one";
    EXPECT_EQ(CheckIndexTree(file_, 1), "");
    FlushIndexedFile(file_);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    // The descriptor row and pages 1 to 3, the same as before the deletion.
    EXPECT_EQ(static_cast<int64_t>(ReadWholeFile(IxPath()).size()), 4 * int64_t{file_->RowSize});
    // Checks the tree once more as it is read back from the files.
    Reopen();
    EXPECT_EQ(CheckIndexTree(file_, 1), "");
  }
}

// The item 62 moves up with its reference, while the root's child pointer stays on page 2. The
// nine extra keys keep the left leaf at 39 items, above the 31 it needs, so no merge or borrowing
// follows and the move shows by itself.
TEST_F(KeyUpdateTest, DeletingAnInnerKeyTakesTheLargestKeyOfItsLeftSubtree) {
  BuildTwoLeaves(9, 0);  // left leaf 40 items, its largest key 62
  Delete(1, 64, NumberKey(64));
  const PageDump root = ReadTreePage(file_, 1, 3);
  ASSERT_EQ(root.Count, 1);
  EXPECT_EQ(root.Items[0].Key, NumberKey(62));
  EXPECT_EQ(root.Items[0].Ref, 62);
  EXPECT_EQ(root.Items[0].Child, 2);
  const PageDump left = ReadTreePage(file_, 1, 1);
  EXPECT_EQ(left.Count, 39);
  EXPECT_EQ(left.Items.back().Key, NumberKey(60));
  EXPECT_EQ(CheckIndexTree(file_, 1), "");
}

TEST_F(KeyUpdateTest, EmptyingTheIndexFreesTheRoot) {
  Add(1, 1, "A");
  Delete(1, 1, "A");
  // Root 0 stands for an index without pages. The next key takes page 1 back from the free chain.
  EXPECT_EQ(Index(1).Root, 0);
  EXPECT_EQ(Index(1).FirstFree, 1);
  EXPECT_EQ(KeyCount(file_, 1), 0);
  EXPECT_EQ(CheckIndexTree(file_, 1), "");
  Add(1, 2, "B");
  EXPECT_EQ(Index(1).Root, 1);
}

TEST_F(KeyUpdateTest, DuplicatesAreToldApartByReference) {
  for (int32_t ref : {7, 3, 5}) Add(2, ref, "K");
  EXPECT_EQ(KeyCount(file_, 2), 3);
  Delete(2, 5, "K");
  const PageDump root = ReadTreePage(file_, 2, Index(2).Root);
  ASSERT_EQ(root.Count, 2);
  EXPECT_EQ(root.Items[0].Ref, 3);
  EXPECT_EQ(root.Items[1].Ref, 7);
  // The key is still there under 3 and 7, but in an index with duplicates the reference must match
  // as well.
  DeleteKey(file_, 2, 5, "K");
  EXPECT_EQ(IsamError, kIsamEntryMissing);
  AddKey(file_, 2, 3, "K");
  EXPECT_EQ(IsamError, kIsamEntryExists);
}

// The reference takes no part in the comparison here: adding K under 2 collides with the entry
// under 1, and deleting it under 99 removes that entry.
TEST_F(KeyUpdateTest, WithoutDuplicatesTheKeyAloneCounts) {
  Add(1, 1, "K");
  AddKey(file_, 1, 2, "K");
  EXPECT_EQ(IsamError, kIsamEntryExists);
  Delete(1, 99, "K");
  EXPECT_EQ(KeyCount(file_, 1), 0);
}

struct RefusalCase {
  const char* Name;
  bool Add;  // AddKey, else DeleteKey
  int KeyNumber;
  std::string Key;
  uint16_t Error;
  uint8_t InUpdate;  // the byte on disk afterwards
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.Name; }

class RefusalTest : public KeyUpdateTest, public ::testing::WithParamInterface<RefusalCase> {};

// A wrong key number or length is refused with the update byte still 0. A key found present or
// missing is refused after the byte was set to 1 in the data file. The flush after the first Add
// matters, since the cases that expect 0 need the byte clear before the call.
TEST_P(RefusalTest, RefusedBeforeAnyPageChanges) {
  const RefusalCase& c = GetParam();
  Add(1, 1, "THERE");
  FlushIndexedFile(file_);
  const PageDump before = ReadTreePage(file_, 1, 1);
  if (c.Add) {
    AddKey(file_, c.KeyNumber, 9, c.Key);
  } else {
    DeleteKey(file_, c.KeyNumber, 9, c.Key);
  }
  EXPECT_FALSE(IsamSucceeded);
  EXPECT_EQ(IsamError, c.Error);
  EXPECT_EQ(ReadWholeFile(DatPath()).at(20), c.InUpdate);
  const PageDump after = ReadTreePage(file_, 1, 1);
  EXPECT_EQ(after.Keys(), before.Keys());
  EXPECT_EQ(KeyCount(file_, 1), 1);
}

// ABCDEFG has 7 bytes where the index takes 6. THERE is refused although it is stored under
// reference 1 and added under 9. Key number 3 is one past the last index.
INSTANTIATE_TEST_SUITE_P(
    Errors, RefusalTest,
    ::testing::Values(RefusalCase{"KeyTooLong", true, 1, "ABCDEFG", kIsamKeyTooLong, 0},
                      RefusalCase{"KeyPresent", true, 1, "THERE", kIsamEntryExists, 1},
                      RefusalCase{"KeyMissing", false, 1, "ABSENT", kIsamEntryMissing, 1},
                      RefusalCase{"KeyNumberZero", true, 0, "A", kIsamBadKeyNumber, 0},
                      RefusalCase{"KeyNumberThree", false, 3, "A", kIsamBadKeyNumber, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// The cut to 145 comes before the length check, so a key of 149 characters is accepted where the
// index takes 145. Deletion cuts in the same way and finds the entry despite the different tail.
TEST_F(KeyUpdateTest, KeysAreCutTo145Characters) {
  CloseIndexedFile(file_);
  name_ += "145";
  CreateAndOpen({{145, 0}});
  const std::string key(145, 'x');
  Add(1, 1, key + "tail");
  EXPECT_EQ(ReadTreePage(file_, 1, 1).Items[0].Key, key);
  Delete(1, 1, key + "other tail");
  EXPECT_EQ(KeyCount(file_, 1), 0);
}

// A search leaves a position in the pages for the next one to start from. Insertions and deletions
// can move items, so a position kept across them could point at another entry.
TEST_F(KeyUpdateTest, ChangesClearThePosition) {
  Add(1, 1, "A");
  int32_t ref = 0;
  FindKey(file_, 1, ref, "A");
  EXPECT_EQ(Index(1).PositionValid, 1);
  Add(1, 2, "B");
  EXPECT_EQ(Index(1).PositionValid, 0);
  // Sets the position again; otherwise the check after Delete would pass on the 0 that Add left.
  FindKey(file_, 1, ref, "A");
  Delete(1, 2, "B");
  EXPECT_EQ(Index(1).PositionValid, 0);
}

TEST_F(KeyUpdateTest, ReadOnlyFileRefusesChanges) {
  Add(1, 1, "A");
  CloseIndexedFile(file_);
  OpenIndexedFile(file_, name_, {.ReadOnly = true});
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  AddKey(file_, 1, 2, "B");
  EXPECT_EQ(IsamError, kIsamReadOnly);
  DeleteKey(file_, 1, 1, "A");
  EXPECT_EQ(IsamError, kIsamReadOnly);
  int32_t ref = 0;
  FindKey(file_, 1, ref, "A");
  EXPECT_TRUE(IsamSucceeded);
  EXPECT_EQ(ref, 1);
}

}  // namespace
}  // namespace wortsieb::tree_testing

namespace wortsieb::tree_testing {
namespace {

// A file may declare fewer than 62 items per page. The same rules then work
// with odd halves and pages of two items.
class SmallPageTest : public TreeTest, public ::testing::WithParamInterface<int> {};

TEST_P(SmallPageTest, InsertAndDeleteKeepTheTreeSound) {
  const int items = GetParam();
  CreateAndOpen({{6, 0}});
  CloseIndexedFile(file_);
  // The descriptor is changed in the closed file and takes effect when Open reads it. Page size
  // and item count must agree: 2 items give 36 bytes, 7 give 111.
  std::vector<uint8_t> ix = ReadWholeFile(IxPath());
  StoreInt32(ix.data() + 12, items * 15 + 6);  // page size
  StoreWord(ix.data() + 26, static_cast<uint16_t>(items));
  WriteWholeFile(IxPath(), ix);
  Open();
  ASSERT_EQ(file_->Descriptors[1].KeyLength, 6);

  const int count = items == 2 ? 120 : 240;
  std::vector<int> order;
  // 37 has no common factor with 120 or 240, so each number comes up once, in scattered order: 0,
  // 37, 74, 111, 28 for 120. The 11 used for the deletions does the same with the positions in
  // this list. A factor in common would repeat keys.
  for (int i = 0; i < count; ++i) order.push_back((i * 37) % count);
  for (int i = 0; i < count; ++i) {
    Add(1, order[i] + 1, NumberKey(order[i]));
    if (i % 3 == 0) {
      ASSERT_EQ(CheckIndexTree(file_, 1), "") << "after adding " << i + 1;
    }
  }
  Reopen();
  ASSERT_EQ(CheckIndexTree(file_, 1), "");
  for (int i = 0; i < count; ++i) {
    const int n = order[(i * 11) % count];
    Delete(1, n + 1, NumberKey(n));
    if (i % 3 == 0) {
      ASSERT_EQ(CheckIndexTree(file_, 1), "") << "after deleting " << i + 1;
    }
    int32_t ref = 0;
    FindKey(file_, 1, ref, NumberKey(n));
    ASSERT_EQ(IsamError, kIsamKeyNotFound);
  }
  // With the last key gone no page is left in the tree.
  EXPECT_EQ(file_->Descriptors[1].Root, 0);
}

// With 2 items an overflow splits three into 1 + 1 + 1, the smallest pages possible. With an odd
// number the halves differ: 3 gives four items, one goes up and the pages get 2 and 1 between
// them.
INSTANTIATE_TEST_SUITE_P(ItemsPerPage, SmallPageTest, ::testing::Values(2, 3, 5, 7));

}  // namespace
}  // namespace wortsieb::tree_testing
