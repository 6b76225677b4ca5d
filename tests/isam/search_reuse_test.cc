// AddKey right after a KeyExists that missed the same key starts from the
// place the search found. The trees built that way must be the trees built
// without it, byte for byte, also when the index changed in between, when
// a key is removed and added again and when the same key is added twice.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "engine_test_support.h"
#include "isam/isam.h"
#include "isam/tree_check.h"

namespace wortsieb {
namespace {

using engine_testing::EngineTest;
using engine_testing::FileBytes;

constexpr uint8_t kKeyLength = 24;

// The bytes of an index file that carry meaning: the headers in row 0 and
// of every page its items (a free page: its link). Behind the items a page
// keeps what earlier writes left, which depends on when the pool wrote it.
std::vector<uint8_t> UsedIndexBytes(const std::vector<uint8_t>& ix) {
  constexpr size_t kPageSize = 62 * (kKeyLength + 9) + 6;
  constexpr size_t kRowSize = 2 * kPageSize;
  std::vector<uint8_t> used;
  for (size_t row = 0; (row + 1) * kRowSize <= ix.size(); ++row) {
    for (size_t k = 0; k < 2; ++k) {
      const uint8_t* page = ix.data() + row * kRowSize + k * kPageSize;
      const size_t count = LoadWord(page);
      const size_t length = row == 0 ? 28 : count <= 62 ? 6 + count * (kKeyLength + 9) : 4;
      used.insert(used.end(), page, page + length);
    }
  }
  return used;
}

class SearchReuseTest : public EngineTest {
 protected:
  // The smallest pool: the remembered pages are evicted and read again.
  SearchReuseTest() : EngineTest(kMinimumPoolRequest) {}

  IndexedFile* Make(const std::string& name) {
    // Index 1 without duplicates, index 2 with them.
    KeySpec key_specs[3] = {{kKeyLength, 0}, {kKeyLength, 1}};
    CreateIndexedFile(Path(name), 64, 2, key_specs);
    EXPECT_TRUE(IsamSucceeded) << IsamError;
    return Open(name);
  }
};

// Random keys, or runs of keys close to each other (as one user's rules
// come), so that a search starts from the leaf the last one ended in.
class SearchReuseModelTest : public SearchReuseTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SearchReuseModelTest, TreesBuiltAfterAMissedSearchAreTheTreesBuiltWithout) {
  const bool runs = GetParam();
  IndexedFile* searched = Make("searched");
  IndexedFile* plain = Make("plain");
  ASSERT_NE(searched, nullptr);
  ASSERT_NE(plain, nullptr);
  std::mt19937 random(1313);
  std::set<std::pair<int, std::string>> present;  // (index, key)
  auto key_of = [](uint32_t n) {
    return "K" + std::to_string(n % 3000) + "-" + std::string(n % 7, 'x');
  };
  uint32_t last = 0;
  for (int step = 0; step < 12000; ++step) {
    const int k = 1 + static_cast<int>(random() % 2);
    const uint32_t n =
        runs && random() % 4 != 0 ? last + random() % 60 : static_cast<uint32_t>(random());
    last = n;
    const std::string key = key_of(n);
    const int32_t ref = 1 + static_cast<int32_t>(random() % 50000);
    const int what = static_cast<int>(random() % 10);
    const bool exists = KeyExists(searched, k, 0, key);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    ASSERT_EQ(exists, present.contains({k, key})) << step;
    if (exists) {
      // Remove it; sometimes add it again at once after a missed search.
      int32_t found = 0;
      FindKey(plain, k, found, key);
      ASSERT_TRUE(IsamSucceeded) << IsamError;
      for (IndexedFile* file : {searched, plain}) {
        DeleteKey(file, k, found, key);
        ASSERT_TRUE(IsamSucceeded) << IsamError;
      }
      present.erase({k, key});
      if (what < 5) {
        ASSERT_FALSE(KeyExists(searched, k, 0, key));
        for (IndexedFile* file : {searched, plain}) AddKey(file, k, found, key);
        ASSERT_TRUE(IsamSucceeded) << IsamError;
        present.insert({k, key});
      }
      continue;
    }
    if (what == 0) {
      // Another key changes the index between the search and the add.
      const std::string other = key_of(static_cast<uint32_t>(random()));
      if (!present.contains({k, other}) && other != key) {
        for (IndexedFile* file : {searched, plain}) AddKey(file, k, ref + 1, other);
        ASSERT_TRUE(IsamSucceeded) << IsamError;
        present.insert({k, other});
      }
    }
    for (IndexedFile* file : {searched, plain}) {
      AddKey(file, k, ref, key);
      ASSERT_TRUE(IsamSucceeded) << step << ": " << IsamError;
    }
    present.insert({k, key});
    if (what == 1 && k == 1) {
      // The same key a second time: refused by the index without duplicates.
      for (IndexedFile* file : {searched, plain}) {
        AddKey(file, k, ref + 2, key);
        EXPECT_EQ(IsamError, kIsamEntryExists);
      }
    }
  }
  EXPECT_EQ(CheckAllIndexTrees(searched), "");
  EXPECT_EQ(KeyCount(searched, 1) + KeyCount(searched, 2), static_cast<int32_t>(present.size()));
  CloseIndexedFile(searched);
  CloseIndexedFile(plain);
  EXPECT_EQ(UsedIndexBytes(FileBytes(Path("searched.IX"))),
            UsedIndexBytes(FileBytes(Path("plain.IX"))));
}

INSTANTIATE_TEST_SUITE_P(Keys, SearchReuseModelTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Runs" : "Random"; });

// With duplicates the place of an entry depends on its data reference: a
// search by one reference that missed does not place an entry of another.
TEST_F(SearchReuseTest, AMissedSearchByOneReferenceDoesNotPlaceAnother) {
  IndexedFile* file = Make("references");
  ASSERT_NE(file, nullptr);
  const std::string key = "DUPLICATE";
  for (const int32_t ref : {10, 20, 30}) {
    AddKey(file, 2, ref, key);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
  }
  struct Case {
    int32_t Searched;
    int32_t Added;
  };
  for (const Case c : {Case{15, 35}, Case{25, 5}, Case{40, 12}}) {
    SCOPED_TRACE(std::to_string(c.Searched) + " then " + std::to_string(c.Added));
    EXPECT_FALSE(KeyExists(file, 2, c.Searched, key));
    AddKey(file, 2, c.Added, key);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    EXPECT_EQ(CheckIndexTree(file, 2), "");
  }
  for (const int32_t ref : {5, 10, 12, 20, 30, 35})
    EXPECT_TRUE(KeyExists(file, 2, ref, key)) << ref;
  EXPECT_EQ(KeyCount(file, 2), 6);
  CloseIndexedFile(file);
}

}  // namespace
}  // namespace wortsieb
