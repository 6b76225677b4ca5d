// Damaged index and data files: bytes of real files are overwritten (many
// seeded variants), then the file is opened, searched and changed. Every
// call may fail with an engine error or succeed; none may crash, hang or
// touch memory outside its buffers (run under AddressSanitizer).

#include <random>
#include <string>
#include <vector>

#include "tree_fixture.h"

namespace wortsieb::tree_testing {
namespace {

constexpr int kRecordLength = 24;
constexpr size_t kSecondHeader = 62 * 15 + 6;  // the page size of index 1

class CorruptionTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    // Three levels in index 1, two in index 2, and free chains in both the
    // data file and the indexes.
    CreateAndOpen({{6, 0}, {30, 1}}, kRecordLength);
    std::vector<uint8_t> record(kRecordLength, 0);
    for (int i = 0; i < 4000; ++i) {
      int32_t ref = 0;
      AddRecord(file_, ref, record.data());
      ASSERT_TRUE(IsamSucceeded);
      Add(1, ref, NumberKey((i * 7919) % 4000));
      if (i % 4 == 0) Add(2, ref, "GROUP" + std::to_string(i % 97));
    }
    for (int i = 0; i < 4000; i += 3) Delete(1, 0, NumberKey(i));
    for (int32_t ref = 1; ref < 300; ref += 2) DeleteRecord(file_, ref);
    ASSERT_EQ(CheckAllIndexTrees(file_), "");
    CloseIndexedFile(file_);
    ASSERT_TRUE(IsamSucceeded);
    dat_ = ReadWholeFile(DatPath());
    ix_ = ReadWholeFile(IxPath());
    row_size_ = LoadInt32(ix_.data() + 12) + LoadInt32(ix_.data() + kSecondHeader + 12);
    ASSERT_EQ(row_size_, kSecondHeader + size_t{62} * 39 + 6);
  }

  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  int32_t Nasty(int32_t near) {
    static const int32_t kValues[] = {0,  1,  -1,  -2,     2,          62,
                                      63, 64, 255, 0xffff, 0x7fffffff, INT32_MIN};
    switch (Uniform(0, 3)) {
      case 0: return kValues[Uniform(0, static_cast<int>(std::size(kValues)) - 1)];
      case 1: return near + Uniform(-2, 2);
      case 2: return static_cast<int32_t>(random_());
      default: return Uniform(0, 200);
    }
  }

  void PutInt32(std::vector<uint8_t>& bytes, size_t at, int32_t value) {
    if (at + 4 <= bytes.size()) StoreInt32(bytes.data() + at, value);
  }

  // One kind of damage per variant, chosen by the seed.
  void Damage(std::vector<uint8_t>& dat, std::vector<uint8_t>& ix) {
    const int index = Uniform(0, 1);
    const size_t header = index == 0 ? 0 : kSecondHeader;
    const int item_size = index == 0 ? 15 : 39;
    const int32_t pages = LoadInt32(ix.data() + header + 8);
    const size_t page = static_cast<size_t>(Uniform(1, pages)) * row_size_ + header;
    const size_t item = page + 6 + static_cast<size_t>(Uniform(0, 61)) * item_size;
    switch (Uniform(0, 9)) {
      case 0:  // bytes anywhere in the index file
        for (int i = Uniform(1, 8); i > 0; --i)
          ix[Uniform(0, static_cast<int>(ix.size()) - 1)] ^= 1u << Uniform(0, 7);
        break;
      case 1:  // item count
        StoreWord(ix.data() + page, static_cast<uint16_t>(Nasty(LoadWord(ix.data() + page))));
        break;
      case 2:  // leftmost child
        PutInt32(ix, page + 2, Nasty(LoadInt32(ix.data() + page + 2)));
        break;
      case 3:  // an item's child
        PutInt32(ix, item + 4, Nasty(LoadInt32(ix.data() + item + 4)));
        break;
      case 4:  // an item's key length
        if (item + 8 < ix.size()) ix[item + 8] = static_cast<uint8_t>(Nasty(ix[item + 8]));
        break;
      case 5:  // a child that points back to the page itself or to the root
        PutInt32(ix, item + 4,
                 Uniform(0, 1) ? static_cast<int32_t>((page - header) / row_size_)
                               : LoadInt32(ix.data() + header + 16));
        break;
      case 6:  // an index header field: free chain, allocated, root, entries
        PutInt32(ix, header + (Uniform(0, 5) == 5 ? 22 : 4 * static_cast<size_t>(Uniform(0, 4))),
                 Nasty(pages));
        break;
      case 7:  // items per page or the duplicates flag
        if (Uniform(0, 1)) {
          StoreWord(ix.data() + header + 26, static_cast<uint16_t>(Nasty(62)));
        } else {
          ix[header + 20] ^= 1;
        }
        break;
      case 8:  // the data file's header or free chain
        PutInt32(dat, 4 * static_cast<size_t>(Uniform(0, 3)), Nasty(4000));
        PutInt32(dat, static_cast<size_t>(Uniform(1, 300)) * kRecordLength, Nasty(100));
        break;
      default:  // the index file cut short
        ix.resize(ix.size() - static_cast<size_t>(Uniform(1, 3 * row_size_)));
    }
  }

  // Searches and changes; their results do not matter, only that they end.
  void Exercise(bool check) {
    for (int k = 1; k <= 2; ++k) {
      std::string key;
      int32_t ref = 0;
      SearchKey(file_, k, ref, key);
      for (int steps = 0; IsamSucceeded && steps < 300; ++steps) {
        SearchKeyGreater(file_, k, ref, key);
      }
      for (int i = 0; i < 20; ++i) {
        const std::string probe =
            k == 1 ? NumberKey(Uniform(0, 4100)) : "GROUP" + std::to_string(Uniform(0, 99));
        FindKey(file_, k, ref, probe);
        KeyExists(file_, k, Uniform(0, 4000), probe);
        std::string at = probe;
        SearchKey(file_, k, ref, at);
      }
    }
    std::vector<uint8_t> record(kRecordLength, 0);
    for (int i = 0; i < 150; ++i) {
      const int k = Uniform(1, 2);
      const std::string key =
          k == 1 ? NumberKey(Uniform(0, 4100)) : "GROUP" + std::to_string(Uniform(0, 99));
      switch (Uniform(0, 3)) {
        case 0: AddKey(file_, k, Uniform(1, 4000), key); break;
        case 1: DeleteKey(file_, k, Uniform(1, 4000), key); break;
        case 2: {
          int32_t ref = 0;
          AddRecord(file_, ref, record.data());
          break;
        }
        default: DeleteRecord(file_, Uniform(0, 4100));
      }
    }
    if (check) CheckAllIndexTrees(file_);
  }

  std::mt19937 random_;
  std::vector<uint8_t> dat_;
  std::vector<uint8_t> ix_;
  int32_t row_size_ = 0;
};

TEST_F(CorruptionTest, DamagedFilesGiveErrorsNotCrashes) {
  int opened = 0;
  for (uint32_t seed = 1; seed <= 250; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    random_.seed(seed);
    std::vector<uint8_t> dat = dat_;
    std::vector<uint8_t> ix = ix_;
    Damage(dat, ix);
    WriteWholeFile(DatPath(), dat);
    WriteWholeFile(IxPath(), ix);
    OpenIndexedFile(file_, name_);
    if (!IsamSucceeded) {
      continue;
    }
    ++opened;
    Exercise(seed % 4 == 0);
    CloseIndexedFile(file_);
    if (file_ != nullptr) {
      // A write-back that keeps failing leaves the file open; let it go.
      ForgetFile(file_);
      CloseIndexedFile(file_);
    }
    ASSERT_EQ(file_, nullptr) << IsamError;
  }
  EXPECT_GT(opened, 160) << "most damage is met only while working with the file";
}

// Damage that the searches meet is named: kIsamDamaged.
TEST_F(CorruptionTest, DamagedPagesAreReportedAs10170) {
  struct Case {
    const char* Name;
    size_t Offset;  // within the root page of index 1
    int Width;
    int32_t Value;
  };
  const int32_t root = LoadInt32(ix_.data() + 16);
  const size_t page = static_cast<size_t>(root) * row_size_;
  const std::vector<Case> cases = {
      {"count above items per page", 0, 2, 63},
      {"count zero", 0, 2, 0},
      {"leftmost child beyond allocated", 2, 4, 100000},
      {"leftmost child negative", 2, 4, -5},
      {"child of item 1 is the root itself", 6 + 4, 4, root},
      {"key length above the index's", 6 + 8, 1, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> ix = ix_;
    if (c.Width == 1) ix[page + c.Offset] = static_cast<uint8_t>(c.Value);
    if (c.Width == 2) StoreWord(ix.data() + page + c.Offset, static_cast<uint16_t>(c.Value));
    if (c.Width == 4) StoreInt32(ix.data() + page + c.Offset, c.Value);
    WriteWholeFile(DatPath(), dat_);
    WriteWholeFile(IxPath(), ix);
    Open();
    // The first item's child is walked only by keys after item 1.
    const std::string last = "999999";
    int32_t ref = 0;
    FindKey(file_, 1, ref, last);
    EXPECT_EQ(IsamError, kIsamDamaged);
    std::string key = last;
    SearchKey(file_, 1, ref, key);
    EXPECT_EQ(IsamError, kIsamDamaged);
    AddKey(file_, 1, 5000, last);
    EXPECT_EQ(IsamError, kIsamDamaged);
    EXPECT_NE(CheckIndexTree(file_, 1), "");
    CloseIndexedFile(file_);
  }
}

// Damage that leaves every page fit on its own, but the tree not: a walk
// in key order over it either meets every entry or stops with
// kIsamDamaged, never ends early as if the index were shorter.
TEST_F(CorruptionTest, AWalkOverAMisshapenTreeStopsWithTheDamage) {
  const int32_t root = LoadInt32(ix_.data() + 16);
  const size_t root_at = static_cast<size_t>(root) * row_size_;
  const int32_t left = LoadInt32(ix_.data() + root_at + 2);
  const size_t left_at = static_cast<size_t>(left) * row_size_;
  const int32_t entries = LoadInt32(ix_.data() + 22);
  constexpr size_t kItem = 6 + 9;  // item size of index 1 on disk
  struct Case {
    const char* Name;
    size_t At;
    int Width;
    int32_t Value;
  };
  const std::vector<Case> cases = {
      {"the child of root item 1 is the leftmost child", root_at + 6 + 4, 4, left},
      {"item 2 of a page has the empty key", left_at + 6 + kItem + 8, 1, 0},
      {"a page below the root holds 5 items", left_at, 2, 5},
      {"a separator's key above the entries after it", root_at + 6 + 9, 1, '9' + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> ix = ix_;
    if (c.Width == 1) ix[c.At] = static_cast<uint8_t>(c.Value);
    if (c.Width == 2) StoreWord(ix.data() + c.At, static_cast<uint16_t>(c.Value));
    if (c.Width == 4) StoreInt32(ix.data() + c.At, c.Value);
    WriteWholeFile(DatPath(), dat_);
    WriteWholeFile(IxPath(), ix);
    Open();
    std::string key;
    int32_t ref = 0;
    int32_t walked = 0;
    for (SearchKey(file_, 1, ref, key); IsamSucceeded; SearchKeyGreater(file_, 1, ref, key)) {
      ++walked;
    }
    if (walked != entries) {
      EXPECT_EQ(IsamError, kIsamDamaged) << walked << " of " << entries << " entries";
    }
    EXPECT_NE(CheckIndexTree(file_, 1), "");
    CloseIndexedFile(file_);
  }
}

}  // namespace
}  // namespace wortsieb::tree_testing
