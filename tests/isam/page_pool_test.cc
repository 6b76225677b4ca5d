#include "isam/page_pool.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <numeric>

#include "engine_test_support.h"
#include "isam/isam.h"
#include "isam/page.h"

namespace wortsieb {
namespace {

using engine_testing::EngineTest;
using engine_testing::FileBytes;
using engine_testing::FileSize;
using engine_testing::Int32At;
using engine_testing::Int32Bytes;
using engine_testing::PatchFile;

TEST(PageLayoutTest, PackAndUnpackAreInverseForEveryKeyLength) {
  for (int key_length : {1, 6, 30, 144, 145}) {
    for (int items : {1, 2, 31, 62}) {
      std::vector<uint8_t> expanded(kExpandedPageSize, 0xEE);
      PageView view(expanded.data());
      view.SetCount(static_cast<uint16_t>(items));
      view.SetLeftmostChild(77);
      for (int i = 1; i <= items; ++i) {
        view.SetRef(i, i * 10);
        view.SetChild(i, i + 1000);
        view.SetKey(i,
                    std::string(static_cast<size_t>(key_length), static_cast<char>('A' + i % 26)));
      }
      std::vector<uint8_t> buffer = expanded;
      PackPage(buffer.data(), key_length, items);
      // Packed: item i at 6 + (i - 1) * (L + 9).
      for (int i = 1; i <= items; ++i) {
        const uint8_t* item =
            buffer.data() + 6 + static_cast<ptrdiff_t>((i - 1) * (key_length + 9));
        ASSERT_EQ(LoadInt32(item), i * 10) << key_length << "/" << items << "/" << i;
        ASSERT_EQ(LoadInt32(item + 4), i + 1000);
        ASSERT_EQ(item[8], key_length);
        ASSERT_EQ(item[9 + key_length - 1], static_cast<uint8_t>('A' + i % 26));
      }
      UnpackPage(buffer.data(), key_length, items);
      PageView back(buffer.data());
      ASSERT_EQ(back.Count(), items);
      ASSERT_EQ(back.LeftmostChild(), 77);
      for (int i = 1; i <= items; ++i) {
        ASSERT_EQ(std::memcmp(back.Slot(i), view.Slot(i), 9 + key_length), 0)
            << key_length << "/" << i;
      }
    }
  }
}

class PagePoolTest : public EngineTest {
 protected:
  // A pool of eight buffers that may grow up to `cap` (8: a fixed pool).
  explicit PagePoolTest(int32_t cap = kMinimumPageBuffers)
      : EngineTest(kMinimumPoolRequest), cap_(cap) {}

  void SetUp() override {
    EngineTest::SetUp();
    if (cap_ > kMinimumPageBuffers) {
      ASSERT_EQ(CreatePagePool(kMinimumPageBuffers, cap_), 8);
    }
    Create("pool", 30, {10, 20});
    file_ = Open("pool");
    ASSERT_NE(file_, nullptr);
  }

  // A new page of index k holding one item with the given reference.
  int32_t MakePage(int k, int32_t ref) {
    int32_t page = 0;
    PageBuffer* buffer = nullptr;
    EXPECT_TRUE(NewPage(file_, page, buffer, k)) << IsamError;
    PageView view(PageData(buffer));
    view.SetCount(1);
    view.SetLeftmostChild(0);
    view.SetRef(1, ref);
    view.SetChild(1, 0);
    view.SetKey(1, "K" + std::to_string(ref));
    MarkDirty(buffer);
    return page;
  }

  int32_t RefOf(int k, int32_t page) {
    PageBuffer* buffer = nullptr;
    if (!FetchPage(file_, page, k, buffer)) return -IsamError;
    return PageView(PageData(buffer)).Ref(1);
  }

  int64_t PageOffset(int k, int32_t page) const {
    return int64_t{page} * file_->RowSize + file_->Descriptors[k].RowOffset;
  }

  // Whether page `page` of index k has reached the file.
  bool Written(int k, int32_t page) {
    const auto ix = FileBytes(Path("pool.IX"));
    const auto at = static_cast<size_t>(PageOffset(k, page));
    return at + 2 <= ix.size() && LoadWord(ix.data() + at) != 0;
  }

  int32_t cap_;
  IndexedFile* file_ = nullptr;
};

// New pages get their rows in the file at the write-back, all in one step
// and whole, also where only the first bytes of a page are written.
TEST_F(PagePoolTest, FirstPageLiesInRowOneAndTheWriteBackGrowsTheFileByItsRows) {
  const int64_t row = file_->RowSize;
  EXPECT_EQ(row, 1184 + 1804);
  EXPECT_EQ(FileSize(Path("pool.IX")), row);
  EXPECT_EQ(MakePage(1, 5), 1);
  EXPECT_EQ(MakePage(2, 6), 1) << "page numbers of the indexes are independent";
  EXPECT_EQ(MakePage(2, 7), 2);
  EXPECT_EQ(FileSize(Path("pool.IX")), row) << "no row before the write-back";
  ASSERT_TRUE(WriteBackFile(file_, false));
  EXPECT_EQ(FileSize(Path("pool.IX")), 3 * row);
  const auto ix = FileBytes(Path("pool.IX"));
  EXPECT_EQ(LoadWord(ix.data() + row), 1);
  EXPECT_EQ(Int32At(ix, static_cast<size_t>(row + 6)), 5);
  EXPECT_EQ(Int32At(ix, static_cast<size_t>(row + 1184 + 6)), 6);
  EXPECT_EQ(ix[static_cast<size_t>(row + 6 + 8)], 2) << "key length";
}

TEST_F(PagePoolTest, EvictionTakesTheLeastRecentlyUsedPage) {
  // Eight buffers. Pages 1..8, then 1 is fetched again: 2 is now the least
  // recently used and the ninth page evicts it, writing it back.
  for (int32_t ref = 1; ref <= 8; ++ref) EXPECT_EQ(MakePage(1, ref), ref);
  PageBuffer* first = nullptr;
  ASSERT_TRUE(FetchPage(file_, 1, 1, first));
  EXPECT_EQ(MakePage(1, 9), 9);
  const auto ix = FileBytes(Path("pool.IX"));
  EXPECT_EQ(LoadWord(ix.data() + PageOffset(1, 2)), 1) << "page 2 written at eviction";
  EXPECT_EQ(LoadWord(ix.data() + PageOffset(1, 1)), 0) << "page 1 still only in memory";
  // Every page reads back with its contents, from memory or disk.
  for (int32_t page = 1; page <= 9; ++page) EXPECT_EQ(RefOf(1, page), page);
}

TEST_F(PagePoolTest, RepeatedFetchKeepsTheOrder) {
  for (int32_t ref = 1; ref <= 8; ++ref) MakePage(1, ref);
  PageBuffer* a = nullptr;
  PageBuffer* b = nullptr;
  ASSERT_TRUE(FetchPage(file_, 3, 1, a));
  ASSERT_TRUE(FetchPage(file_, 3, 1, b));
  EXPECT_EQ(a, b);
  // Page 1 is the least recently used and goes first.
  MakePage(1, 9);
  PageBuffer* c = nullptr;
  ASSERT_TRUE(FetchPage(file_, 3, 1, c));
  EXPECT_EQ(c, a) << "page 3 was not evicted";
}

TEST_F(PagePoolTest, FreedAndReleasedBuffersAreReusedFirst) {
  for (int32_t ref = 1; ref <= 8; ++ref) MakePage(1, ref);
  PageBuffer* newest = nullptr;
  ASSERT_TRUE(FetchPage(file_, 8, 1, newest));
  ASSERT_TRUE(FreePage(newest));
  // The next new page reuses the freed page number and its buffer, and no
  // page that is still held is written out.
  const auto before = FileBytes(Path("pool.IX"));
  int32_t page = 0;
  PageBuffer* buffer = nullptr;
  ASSERT_TRUE(NewPage(file_, page, buffer, 1));
  EXPECT_EQ(page, 8);
  EXPECT_EQ(buffer, newest);
  EXPECT_EQ(FileBytes(Path("pool.IX")), before);
}

TEST_F(PagePoolTest, FreeChainOfPagesIsLastInFirstOut) {
  for (int32_t ref = 1; ref <= 5; ++ref) MakePage(1, ref);
  PageBuffer* five = nullptr;
  ASSERT_TRUE(FetchPage(file_, 5, 1, five));
  ASSERT_TRUE(FreePage(five));
  const IndexDescriptor& d = file_->Descriptors[1];
  EXPECT_EQ(d.FirstFree, 5);
  EXPECT_EQ(d.FreeCount, 1);
  EXPECT_EQ(Int32At(FileBytes(Path("pool.IX")), static_cast<size_t>(PageOffset(1, 5))), -1);
  PageBuffer* three = nullptr;
  ASSERT_TRUE(FetchPage(file_, 3, 1, three));
  ASSERT_TRUE(FreePage(three));
  EXPECT_EQ(Int32At(FileBytes(Path("pool.IX")), static_cast<size_t>(PageOffset(1, 3))), 5);
  int32_t n = 0;
  ASSERT_TRUE(AllocateNumber(file_, n, 1));
  EXPECT_EQ(n, 3);
  ASSERT_TRUE(AllocateNumber(file_, n, 1));
  EXPECT_EQ(n, 5);
  EXPECT_EQ(d.FirstFree, -1);
  EXPECT_EQ(d.FreeCount, 0);
  ASSERT_TRUE(AllocateNumber(file_, n, 1));
  EXPECT_EQ(n, 6);
}

TEST_F(PagePoolTest, DamagedChainsHandOutNothing) {
  for (int32_t ref = 1; ref <= 4; ++ref) MakePage(1, ref);
  ASSERT_TRUE(WriteBackFile(file_, true));
  struct Case {
    const char* What;
    int32_t FirstFree;
    int32_t FreeCount;
    int32_t Link;  // written into page 2
  };
  const Case cases[] = {
      {"head beyond allocated", 9, 1, -1},
      {"head zero", 0, 1, -1},
      {"link zero", 2, 2, 0},
      {"link below -1", 2, 2, -7},
      {"link beyond allocated", 2, 2, 5},
      {"link to itself", 2, 2, 2},
      {"count too small for the chain", 2, 1, 3},
      {"count too large for the chain", 2, 3, -1},
      {"no count", 2, 0, -1},
  };
  IndexDescriptor& d = file_->Descriptors[1];
  for (const Case& c : cases) {
    PatchFile(Path("pool.IX"), PageOffset(1, 2), Int32Bytes(c.Link));
    d.FirstFree = c.FirstFree;
    d.FreeCount = c.FreeCount;
    int32_t n = -5;
    EXPECT_FALSE(AllocateNumber(file_, n, 1)) << c.What;
    EXPECT_EQ(IsamError, kIsamDamaged) << c.What;
    EXPECT_EQ(n, -5) << c.What;
    EXPECT_EQ(d.FirstFree, c.FirstFree) << c.What;
    EXPECT_EQ(d.FreeCount, c.FreeCount) << c.What;
  }
}

TEST_F(PagePoolTest, ACycleInTheChainEndsAsDamage) {
  for (int32_t ref = 1; ref <= 3; ++ref) MakePage(1, ref);
  ASSERT_TRUE(WriteBackFile(file_, true));
  // 2 -> 3 -> 2 ..., with a count that claims far more.
  PatchFile(Path("pool.IX"), PageOffset(1, 2), Int32Bytes(3));
  PatchFile(Path("pool.IX"), PageOffset(1, 3), Int32Bytes(2));
  IndexDescriptor& d = file_->Descriptors[1];
  d.FirstFree = 2;
  d.FreeCount = 1000;
  int rounds = 0;
  int32_t n = 0;
  while (AllocateNumber(file_, n, 1)) ASSERT_LT(++rounds, 1000);
  EXPECT_EQ(IsamError, kIsamDamaged);
  EXPECT_GE(d.FreeCount, 0);
}

TEST_F(PagePoolTest, FetchRefusesPagesOutsideTheIndexAndBadCounts) {
  MakePage(1, 1);
  MakePage(1, 2);
  ASSERT_TRUE(WriteBackFile(file_, true));
  PageBuffer* buffer = nullptr;
  for (int32_t page : {0, -1, 3, 1 << 30}) {
    EXPECT_FALSE(FetchPage(file_, page, 1, buffer)) << page;
    EXPECT_EQ(IsamError, kIsamDamaged) << page;
  }
  EXPECT_FALSE(FetchPage(file_, 1, 3, buffer));
  EXPECT_EQ(IsamError, kIsamDamaged) << "no index 3";
  PatchFile(Path("pool.IX"), PageOffset(1, 2), {63, 0});
  EXPECT_FALSE(FetchPage(file_, 2, 1, buffer));
  EXPECT_EQ(IsamError, kIsamDamaged);
  EXPECT_EQ(RefOf(1, 1), 1) << "page 1 still reads";
}

TEST_F(PagePoolTest, FailedReadReleasesTheBuffer) {
  MakePage(1, 1);
  ASSERT_TRUE(WriteBackFile(file_, true));
  // The header claims a page the file does not hold.
  file_->Descriptors[1].Allocated = 5;
  PageBuffer* buffer = nullptr;
  EXPECT_FALSE(FetchPage(file_, 5, 1, buffer));
  EXPECT_EQ(IsamError, kIsamShortRead);
  EXPECT_EQ(RefOf(1, 1), 1);
  file_->Descriptors[1].Allocated = 1;
}

TEST_F(PagePoolTest, ForgetDropsChangesWithoutWriting) {
  const int32_t one = MakePage(1, 1);
  const int32_t two = MakePage(2, 2);
  ASSERT_TRUE(WriteBackFile(file_, false));
  PageBuffer* buffer = nullptr;
  ASSERT_TRUE(FetchPage(file_, one, 1, buffer));
  PageView(PageData(buffer)).SetRef(1, 99);
  MarkDirty(buffer);
  ASSERT_TRUE(FetchPage(file_, two, 2, buffer));
  PageView(PageData(buffer)).SetRef(1, 98);
  MarkDirty(buffer);
  ForgetIndex(file_, 1);
  EXPECT_EQ(RefOf(1, one), 1);
  EXPECT_EQ(RefOf(2, two), 98);
  ForgetFile(file_);
  EXPECT_EQ(RefOf(2, two), 2);
}

TEST_F(PagePoolTest, PagesOfManyFilesAreFoundInTheirBuffers) {
  // Nine files of two indexes: more indexes than the pool keeps page
  // tables for, so some pages are found through the hash table alone.
  // Pages that never reached a file must come back from their buffers,
  // also after others were forgotten.
  ASSERT_EQ(CreatePagePool(64), 64);
  ForgetFile(file_);
  std::vector<IndexedFile*> files = {file_};
  for (int n = 1; n < 9; ++n) {
    Create("many" + std::to_string(n), 30, {10, 20});
    files.push_back(Open("many" + std::to_string(n)));
    ASSERT_NE(files.back(), nullptr);
  }
  auto ref_of = [](int n, int k, int p) { return n * 100 + k * 10 + p; };
  for (int n = 0; n < 9; ++n) {
    for (int k = 1; k <= 2; ++k) {
      for (int p = 1; p <= 2; ++p) {
        file_ = files[static_cast<size_t>(n)];
        ASSERT_EQ(MakePage(k, ref_of(n, k, p)), p);
      }
    }
  }
  ForgetIndex(files[3], 1);
  for (int n = 0; n < 9; ++n) {
    file_ = files[static_cast<size_t>(n)];
    for (int k = 1; k <= 2; ++k) {
      for (int p = 1; p <= 2; ++p) {
        if (n == 3 && k == 1) {
          EXPECT_NE(RefOf(k, p), ref_of(n, k, p)) << "forgotten " << p;
        } else {
          EXPECT_EQ(RefOf(k, p), ref_of(n, k, p)) << n << "/" << k << "/" << p;
        }
      }
    }
  }
  for (size_t n = 1; n < files.size(); ++n) ForgetFile(files[n]);
  file_ = files[0];
}

class GrowingPoolTest : public PagePoolTest {
 protected:
  GrowingPoolTest() : PagePoolTest(16) {}

  void TearDown() override {
    AllocateBufferBlock = saved_allocator_;
    PagePoolTest::TearDown();
  }

  void* (*saved_allocator_)(size_t, size_t) = AllocateBufferBlock;
};

TEST_F(GrowingPoolTest, GrowsInsteadOfEvictingAndKeepsTheOrderOfUse) {
  for (int32_t ref = 1; ref <= 8; ++ref) MakePage(1, ref);
  PageBuffer* first = nullptr;
  ASSERT_TRUE(FetchPage(file_, 1, 1, first));
  // The ninth page of an index of more pages than buffers: the pool
  // doubles instead of writing a page out.
  MakePage(1, 9);
  EXPECT_EQ(PagePoolSize(), 16);
  for (int32_t ref = 10; ref <= 16; ++ref) MakePage(1, ref);
  for (int32_t page = 1; page <= 16; ++page) EXPECT_FALSE(Written(1, page)) << page;
  // At the cap the least recently used pages go, in their order of use
  // from before the growth: 2 and 3, not 1.
  MakePage(1, 17);
  MakePage(1, 18);
  EXPECT_EQ(PagePoolSize(), 16);
  EXPECT_TRUE(Written(1, 2));
  EXPECT_TRUE(Written(1, 3));
  EXPECT_FALSE(Written(1, 1));
  EXPECT_FALSE(Written(1, 4));
  for (int32_t page = 1; page <= 18; ++page) EXPECT_EQ(RefOf(1, page), page);
}

TEST_F(GrowingPoolTest, IndexesThatFitTheirPoolDoNotGrowIt) {
  // Twelve pages in all, but no index has more than the eight buffers:
  // eviction as in a pool of fixed size.
  for (int32_t ref = 1; ref <= 6; ++ref) MakePage(1, ref);
  for (int32_t ref = 1; ref <= 6; ++ref) MakePage(2, ref + 100);
  EXPECT_EQ(PagePoolSize(), 8);
  EXPECT_TRUE(Written(1, 1));
  EXPECT_TRUE(Written(1, 4));
  EXPECT_FALSE(Written(1, 5));
  for (int32_t page = 1; page <= 6; ++page) EXPECT_EQ(RefOf(2, page), page + 100);
}

TEST_F(GrowingPoolTest, TheCapIsHonoured) {
  ASSERT_EQ(CreatePagePool(kMinimumPageBuffers, 12), 8);
  ForgetFile(file_);
  for (int32_t ref = 1; ref <= 30; ++ref) MakePage(1, ref);
  EXPECT_EQ(PagePoolSize(), 12) << "grown by what the cap leaves, not doubled";
  EXPECT_EQ(PagePoolCap(), 12);
  for (int32_t page = 1; page <= 30; ++page) EXPECT_EQ(RefOf(1, page), page);
  ForgetFile(file_);
  ASSERT_EQ(CreatePagePool(kMinimumPageBuffers, int32_t{1} << 30), 8);
  EXPECT_EQ(PagePoolCap(), kMaximumPageBuffers);
  EXPECT_GE(PageBufferCap(), kPageBufferCount);
  EXPECT_LE(PageBufferCap(), kMaximumPageBuffers);
}

TEST_F(GrowingPoolTest, AFreedPageAndItsBufferAreReusedBeforeGrowing) {
  ASSERT_EQ(CreatePagePool(kMinimumPageBuffers, 32), 8);
  ForgetFile(file_);
  for (int32_t ref = 1; ref <= 16; ++ref) MakePage(1, ref);
  ASSERT_EQ(PagePoolSize(), 16);
  // Every buffer holds a page and the index is bigger than the pool, but
  // the freed buffer comes first.
  PageBuffer* five = nullptr;
  ASSERT_TRUE(FetchPage(file_, 5, 1, five));
  ASSERT_TRUE(FreePage(five));
  const auto before = FileBytes(Path("pool.IX"));
  int32_t page = 0;
  PageBuffer* buffer = nullptr;
  ASSERT_TRUE(NewPage(file_, page, buffer, 1));
  EXPECT_EQ(page, 5);
  EXPECT_EQ(buffer, five);
  EXPECT_EQ(FileBytes(Path("pool.IX")), before) << "no page written out";
  EXPECT_EQ(PagePoolSize(), 16);
}

TEST_F(GrowingPoolTest, AFailedAllocationKeepsThePoolWorking) {
  static int calls = 0;
  calls = 0;
  AllocateBufferBlock = [](size_t, size_t) -> void* {
    ++calls;
    return nullptr;
  };
  for (int32_t ref = 1; ref <= 20; ++ref) MakePage(1, ref);
  EXPECT_EQ(calls, 1) << "no second try";
  EXPECT_EQ(PagePoolSize(), 8);
  EXPECT_EQ(PagePoolCap(), 8);
  EXPECT_TRUE(Written(1, 12)) << "evicted as in a fixed pool";
  EXPECT_FALSE(Written(1, 13));
  for (int32_t page = 1; page <= 20; ++page) EXPECT_EQ(RefOf(1, page), page);
  ASSERT_TRUE(WriteBackFile(file_, true));
  for (int32_t page = 1; page <= 20; ++page) EXPECT_TRUE(Written(1, page)) << page;
}

// The write-back puts adjacent dirty pages (page n of both indexes, then
// page n + 1) into one write of at most 128 KB, each with the bytes behind
// its last item: pages of every fill, runs broken by clean pages or by
// their length, and a second write-back of a few of them all read back
// whole from the file.
TEST_F(GrowingPoolTest, AdjacentPagesWrittenTogetherReadBackWhole) {
  // Room for every page: nothing is written before the write-back.
  ASSERT_EQ(CreatePagePool(256, 256), 256);
  ForgetFile(file_);
  auto fill = [this](int k, int32_t page, int items, int32_t base) {
    PageBuffer* buffer = nullptr;
    ASSERT_TRUE(FetchPage(file_, page, k, buffer)) << IsamError;
    PageView view(PageData(buffer));
    view.SetCount(static_cast<uint16_t>(items));
    view.SetLeftmostChild(base);
    for (int i = 1; i <= items; ++i) {
      view.SetRef(i, base + i);
      view.SetChild(i, 0);
      view.SetKey(
          i, std::string(static_cast<size_t>(k == 1 ? 10 : 20), static_cast<char>('a' + i % 26)));
    }
    MarkDirty(buffer);
  };
  constexpr int32_t kPages = 60;  // rows of 2,988 bytes: 179 KB
  const int most = file_->Descriptors[1].ItemsPerPage;
  std::map<std::pair<int, int32_t>, std::pair<int, int32_t>> want;  // (k, page) -> (items, base)
  for (int32_t n = 1; n <= kPages; ++n) {
    for (int k : {1, 2}) {
      EXPECT_EQ(MakePage(k, 1), n);
      const int items = 1 + static_cast<int>((n * 7 + k * 3) % most);
      fill(k, n, items, n * 1000 + k * 100);
      want[{k, n}] = {items, n * 1000 + k * 100};
    }
  }
  ASSERT_TRUE(WriteBackFile(file_, false));
  // Every third page of index 1 and every fourth of index 2 again, fewer
  // items or more.
  for (int32_t n = 1; n <= kPages; ++n) {
    for (int k : {1, 2}) {
      if (n % (k == 1 ? 3 : 4) != 0) continue;
      const int items = 1 + static_cast<int>((n * 5 + k) % most);
      fill(k, n, items, n * 1000 + k * 100 + 50);
      want[{k, n}] = {items, n * 1000 + k * 100 + 50};
    }
  }
  ASSERT_TRUE(WriteBackFile(file_, false));
  ForgetFile(file_);
  for (const auto& [where, what] : want) {
    const auto [k, page] = where;
    const auto [items, base] = what;
    PageBuffer* buffer = nullptr;
    ASSERT_TRUE(FetchPage(file_, page, k, buffer)) << k << "/" << page;
    const PageView view(PageData(buffer));
    ASSERT_EQ(view.Count(), items) << k << "/" << page;
    EXPECT_EQ(view.LeftmostChild(), base) << k << "/" << page;
    for (int i = 1; i <= items; ++i) {
      ASSERT_EQ(view.Ref(i), base + i) << k << "/" << page << "/" << i;
      ASSERT_EQ(view.Key(i), std::string(static_cast<size_t>(k == 1 ? 10 : 20),
                                         static_cast<char>('a' + i % 26)));
    }
  }
}

TEST(PagePoolSizeTest, FewerThanEightBuffersFail) {
  EXPECT_EQ(CreatePagePool(7), 0);
  EXPECT_EQ(IsamError, kIsamTooFewBuffers);
  EXPECT_EQ(CreatePagePool(8), 8);
  FreePagePool();
}

}  // namespace
}  // namespace wortsieb
