// Key order, the searches and the walk through an index.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "isam/key_order.h"
#include "tree_fixture.h"

namespace wortsieb::tree_testing {
namespace {

TEST(KeyOrderTest, ComparesUnsignedBytesThenLengthThenReference) {
  struct Case {
    std::string A;
    int32_t RefA;
    std::string B;
    int32_t RefB;
    bool References;
    int Expected;
  };
  const std::vector<Case> cases = {
      {"AB", 0, "ABC", 0, false, -1},
      {"ABC", 0, "AB", 0, false, 1},
      {"", 0, "A", 0, false, -1},
      {"", 0, "", 0, false, 0},
      {"\x80", 0, "\x7f", 0, false, 1},  // unsigned bytes
      {"a", 0, "B", 0, false, 1},        // no case folding
      {std::string("A\0", 2), 0, "A", 0, false, 1},
      {"K", 3, "K", 7, true, -1},
      {"K", 7, "K", 3, true, 1},
      {"K", 7, "K", 3, false, 0},
      {"K", 5, "K", 5, true, 0},
      {"J", 9, "K", 1, true, -1},            // the key decides first
      {"K", -1, "K", 0x7fffffff, true, -1},  // an order for any reference
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.A + " / " + c.B);
    EXPECT_EQ(CompareEntries(c.A, c.RefA, c.B, c.RefB, c.References), c.Expected);
    EXPECT_EQ(CompareEntries(c.B, c.RefB, c.A, c.RefA, c.References), -c.Expected);
  }
}

// A page of items in order and the keys to search it for: each item's own
// entry, its neighbours by reference, keys one byte longer or shorter, and
// keys about the prefix the items share.
TEST(KeyOrderTest, TheSearchAidTakesTheStepsOfThePlainSearch) {
  using Entry = std::pair<std::string, int32_t>;
  const std::string zero(1, '\0');
  const std::string user = "ANDREA BAUER" + std::string(18, ' ');
  const std::string blanks(8, ' ');
  const std::vector<std::vector<Entry>> pages = {
      // equal in their first eight bytes
      {{"ABCDEFGH", 1},
       {"ABCDEFGH" + zero, 1},
       {"ABCDEFGH1", 1},
       {"ABCDEFGH2", 1},
       {"ABCDEFGHZZ", 1},
       {"ABCDEFGI", 1}},
      // shorter than eight, prefixes of each other, zero bytes and the top byte
      {{"", 1},
       {zero, 1},
       {"A", 1},
       {"A" + zero, 1},
       {"A" + zero + zero, 1},
       {"AB", 1},
       {"AB" + std::string(7, '\0'), 1},
       {"ABC", 1},
       {"\xff", 1},
       {std::string(9, '\xff'), 1}},
      // duplicates told apart by reference
      {{"K", -5},
       {"K", 1},
       {"K", 5},
       {"K", 9},
       {"KEYKEYKEY", 2},
       {"KEYKEYKEY", 3},
       {"KEYKEYKEZ", 1},
       {"L", 0x7ffffffe}},
      // a long shared prefix, one item equal to it, keys that differ only
      // behind the eighth byte after it, blank padding and the top byte
      {{user, 1},
       {user + zero, 1},
       {user + blanks + "A", 1},
       {user + blanks + "B", 1},
       {user + blanks + "B" + blanks, 1},
       {user + "RECHNER.", 1},
       {user + "RECHNER." + zero, 1},
       {user + "RECHNER.ALLGEMEIN", 1},
       {user + "\xff", 1}},
      // the same with duplicates
      {{user + "X", -3},
       {user + "X", 4},
       {user + "X" + blanks + "Y", 1},
       {user + "X" + blanks + "Y", 2}},
      // one item
      {{"ONLY", 4}},
      {{user + "ONLY", 4}},
  };
  std::vector<uint8_t> bytes(kExpandedPageSize);
  PageView page(bytes.data());
  for (const auto& items : pages) {
    const int count = static_cast<int>(items.size());
    for (int i = 1; i <= count; ++i) {
      page.SetKey(i, items[i - 1].first);
      page.SetRef(i, items[i - 1].second);
    }
    page.SetCount(static_cast<uint16_t>(count));
    const std::string& first = items.front().first;
    const std::string& last = items.back().first;
    size_t shared = 0;
    while (shared < std::min(first.size(), last.size()) && first[shared] == last[shared]) ++shared;
    const std::string common = first.substr(0, shared);

    std::vector<Entry> probes = {{"", 0}, {std::string(12, '\xff'), 0}};
    for (const Entry& e : items) {
      for (int32_t d = -1; d <= 1; ++d) probes.emplace_back(e.first, e.second + d);
      probes.emplace_back(e.first + zero, e.second);
      probes.emplace_back(e.first + "\xff", e.second);
      if (!e.first.empty()) probes.emplace_back(e.first.substr(0, e.first.size() - 1), e.second);
    }
    for (size_t at = 0; at < common.size(); ++at) {
      // Below and above every item within the shared bytes, and shorter.
      for (const int step : {-1, 1}) {
        std::string near = common;
        near[at] = static_cast<char>(static_cast<unsigned char>(near[at]) + step);
        probes.emplace_back(near + "ZZZZZZZZZZ", 0);
      }
      probes.emplace_back(common.substr(0, at), 0);
    }
    probes.emplace_back(common, 0);
    probes.emplace_back(common + std::string(9, ' ') + "Q", 0);

    std::vector<uint64_t> aid(kMaxItems);
    BuildSearchAid(page, count, aid.data());
    for (const Entry& probe : probes) {
      for (const bool references : {false, true}) {
        SCOPED_TRACE(::testing::PrintToString(probe.first) + " " + std::to_string(probe.second) +
                     (references ? " by reference" : ""));
        const PageSearch plain =
            SearchPageItems(page, count, probe.first, probe.second, references);
        const PageSearch aided =
            SearchPageItems(page, count, probe.first, probe.second, references, aid.data());
        EXPECT_EQ(aided.Found, plain.Found);
        EXPECT_EQ(aided.Position, plain.Position);
        if (!references) continue;
        // And the answer is the place of the entry among the items.
        const auto at = std::lower_bound(
            items.begin(), items.end(), probe, [](const Entry& item, const Entry& key) {
              return CompareEntries(item.first, item.second, key.first, key.second, true) < 0;
            });
        const int below = static_cast<int>(at - items.begin());
        const bool hit =
            at != items.end() && at->first == probe.first && at->second == probe.second;
        EXPECT_EQ(aided.Found, hit ? below + 1 : 0);
        EXPECT_EQ(aided.Position, below);
      }
    }
  }
}

class KeySearchTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    CreateAndOpen({{10, 0}, {10, 1}, {3, 0}});
  }
};

TEST_F(KeySearchTest, EmptyIndexMissesEverySearch) {
  int32_t ref = 5;
  FindKey(file_, 1, ref, "A");
  EXPECT_EQ(IsamError, kIsamKeyNotFound);
  std::string key = "A";
  SearchKey(file_, 1, ref, key);
  EXPECT_EQ(IsamError, kIsamNoKeyAtOrAfter);
  SearchKeyGreater(file_, 1, ref, key);
  EXPECT_EQ(IsamError, kIsamNoKeyAfter);
  EXPECT_FALSE(KeyExists(file_, 1, 0, "A"));
  EXPECT_TRUE(IsamSucceeded);
  FindKey(file_, 2, ref, "A");
  EXPECT_EQ(IsamError, kIsamKeyNotFound);
}

TEST_F(KeySearchTest, ShorterKeySortsFirstAndGreaterStepsOverIt) {
  Add(1, 1, "ABC");
  Add(1, 2, "AB");
  std::string key = "AB";
  int32_t ref = 0;
  SearchKeyGreater(file_, 1, ref, key);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(key, "ABC");
  EXPECT_EQ(ref, 1);
  key = "";
  SearchKey(file_, 1, ref, key);
  EXPECT_EQ(key, "AB");
  EXPECT_EQ(ref, 2);
  key = "ABD";
  SearchKey(file_, 1, ref, key);
  EXPECT_EQ(IsamError, kIsamNoKeyAtOrAfter);
  key = "ABC";
  SearchKeyGreater(file_, 1, ref, key);
  EXPECT_EQ(IsamError, kIsamNoKeyAfter);
}

TEST_F(KeySearchTest, DuplicatesAreFoundInReferenceOrder) {
  Add(2, 7, "K");
  Add(2, 3, "K");
  Add(2, 1, "L");
  int32_t ref = 99;
  FindKey(file_, 2, ref, "K");
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(ref, 3);
  std::string key = "K";
  SearchKey(file_, 2, ref, key);
  EXPECT_EQ(key, "K");
  EXPECT_EQ(ref, 3);
  SearchKeyGreater(file_, 2, ref, key);
  EXPECT_EQ(key, "L");
  EXPECT_EQ(ref, 1);
  EXPECT_TRUE(KeyExists(file_, 2, 7, "K"));
  EXPECT_FALSE(KeyExists(file_, 2, 5, "K"));
  EXPECT_TRUE(KeyExists(file_, 2, 0, "K"));
  FindKey(file_, 2, ref, "J");
  EXPECT_EQ(IsamError, kIsamKeyNotFound);
  FindKey(file_, 2, ref, "M");
  EXPECT_EQ(IsamError, kIsamKeyNotFound);
}

TEST_F(KeySearchTest, WithoutDuplicatesKeyExistsIgnoresTheReference) {
  Add(1, 4, "K");
  EXPECT_TRUE(KeyExists(file_, 1, 4, "K"));
  EXPECT_TRUE(KeyExists(file_, 1, 77, "K"));
  EXPECT_FALSE(KeyExists(file_, 1, 4, "L"));
  int32_t ref = 0;
  FindKey(file_, 1, ref, "K");
  EXPECT_EQ(ref, 4);
}

TEST_F(KeySearchTest, GreaterCountsAFullLengthKeyUp) {
  // Index 3 has key length 3.
  for (const std::string key : {"AB\xff", "AC", "AC\x01", "B"}) Add(3, 1, key);
  struct Case {
    std::string From;
    std::string Expected;  // "" = kIsamNoKeyAfter
  };
  const std::vector<Case> cases = {
      {"AB", "AB\xff"},
      {"AB\xfe", "AB\xff"},
      {"AB\xff", "AC"},    // the carry; "AC" itself is the next entry
      {"AB\xffZZ", "AC"},  // only the first Lk bytes count
      {"AC", "AC\x01"},
      {"A\xff\xff", "B"},
      {"B", ""},
      {"\xff\xff\xff", ""},  // every byte wraps
      {"\xff\xff\xff\xff", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.From);
    std::string key = c.From;
    int32_t ref = 0;
    SearchKeyGreater(file_, 3, ref, key);
    if (c.Expected.empty()) {
      EXPECT_EQ(IsamError, kIsamNoKeyAfter);
    } else {
      ASSERT_TRUE(IsamSucceeded) << IsamError;
      EXPECT_EQ(key, c.Expected);
    }
  }
}

TEST_F(KeySearchTest, FindKeyCutsTheKeyTo145Characters) {
  CloseIndexedFile(file_);
  name_ += "145";
  CreateAndOpen({{145, 0}});
  const std::string key(145, 'k');
  Add(1, 12, key);
  int32_t ref = 0;
  FindKey(file_, 1, ref, key + "beyond");
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(ref, 12);
  EXPECT_TRUE(KeyExists(file_, 1, 0, key + "beyond"));
}

TEST_F(KeySearchTest, BadKeyNumbersAreRefused) {
  int32_t ref = 0;
  std::string key = "A";
  for (int k : {0, 4, -1}) {
    SCOPED_TRACE(k);
    FindKey(file_, k, ref, key);
    EXPECT_EQ(IsamError, kIsamBadKeyNumber);
    SearchKey(file_, k, ref, key);
    EXPECT_EQ(IsamError, kIsamBadKeyNumber);
    SearchKeyGreater(file_, k, ref, key);
    EXPECT_EQ(IsamError, kIsamBadKeyNumber);
    EXPECT_FALSE(KeyExists(file_, k, 0, key));
    EXPECT_EQ(IsamError, kIsamBadKeyNumber);
  }
}

// A walk with SearchKey and SearchKeyGreater over a three-level tree meets
// every key once, in order, whatever page boundaries lie between them.
TEST_F(KeySearchTest, WalkThroughAThreeLevelTree) {
  const int count = 4000;
  for (int i = 0; i < count; ++i) {
    const int n = (i * 7919) % count;  // a scattered order of insertion
    Add(1, n + 1, NumberKey(n, 8));
  }
  EXPECT_GE(file_->Descriptors[1].Root, 1);
  int depth = 0;
  for (int32_t p = file_->Descriptors[1].Root; p != 0; p = ReadTreePage(file_, 1, p).Leftmost) {
    ++depth;
  }
  ASSERT_EQ(depth, 3);
  EXPECT_EQ(CheckIndexTree(file_, 1), "");

  std::string key;
  int32_t ref = 0;
  SearchKey(file_, 1, ref, key);
  for (int n = 0; n < count; ++n) {
    ASSERT_TRUE(IsamSucceeded) << n << ": " << IsamError;
    ASSERT_EQ(key, NumberKey(n, 8));
    ASSERT_EQ(ref, n + 1);
    SearchKeyGreater(file_, 1, ref, key);
  }
  EXPECT_EQ(IsamError, kIsamNoKeyAfter);

  for (int n : {0, 1, 61, 62, 63, 1999, 3998, 3999}) {
    SCOPED_TRACE(n);
    FindKey(file_, 1, ref, NumberKey(n, 8));
    EXPECT_EQ(ref, n + 1);
    key = NumberKey(n, 8) + "5";  // just after n
    SearchKey(file_, 1, ref, key);
    if (n == count - 1) {
      EXPECT_EQ(IsamError, kIsamNoKeyAtOrAfter);
    } else {
      EXPECT_EQ(key, NumberKey(n + 1, 8));
    }
  }
}

TEST_F(KeySearchTest, SearchesBetweenTheStepsOfAWalkFindWhatTheIndexHolds) {
  // 300 keys over several leaves: in index 1 one reference each, in index
  // 2 (duplicates) three each. Between two steps of the walk another search
  // starts from the position the step left: it must give what a search
  // from the root gives, and the next step must go on from the key it is
  // given.
  const int keys = 300;
  for (int i = 0; i < keys * 3; ++i) {
    const int n = (i * 7919) % (keys * 3);
    Add(2, 100 + n, NumberKey(n / 3, 8));
    if (n % 3 == 0) Add(1, 100 + n, NumberKey(n / 3, 8));
  }
  struct Between {
    const char* What;
    int Offset;          // key n + Offset ...
    const char* Suffix;  // ... followed by this
    bool Exact;          // FindKey (true) or SearchKey
  };
  const Between searches[] = {
      {"find the next key", 1, "", true},           {"find the key just returned", 0, "", true},
      {"search the next key", 1, "", false},        {"search between two keys", 0, "5", false},
      {"search after the next key", 1, "5", false}, {"find a missing key", 0, "5", true},
  };
  for (int k : {1, 2}) {
    for (const Between& b : searches) {
      SCOPED_TRACE(std::string(b.What) + " in index " + std::to_string(k));
      std::string key;
      int32_t ref = 0;
      SearchKey(file_, k, ref, key);
      for (int n = 0; n < keys; ++n) {
        ASSERT_TRUE(IsamSucceeded) << n << ": " << IsamError;
        ASSERT_EQ(key, NumberKey(n, 8));
        ASSERT_EQ(ref, 100 + 3 * n) << "the smallest reference of the key";
        const int m = n + b.Offset;
        std::string other = NumberKey(m, 8) + b.Suffix;
        int32_t other_ref = 0;
        if (b.Exact) {
          FindKey(file_, k, other_ref, other);
          if (*b.Suffix != 0 || m >= keys) {
            EXPECT_EQ(IsamError, kIsamKeyNotFound) << n;
          } else {
            EXPECT_EQ(other_ref, 100 + 3 * m) << n;
          }
        } else {
          SearchKey(file_, k, other_ref, other);
          const int at = *b.Suffix != 0 ? m + 1 : m;
          if (at >= keys) {
            EXPECT_EQ(IsamError, kIsamNoKeyAtOrAfter) << n;
          } else {
            EXPECT_EQ(other, NumberKey(at, 8)) << n;
            EXPECT_EQ(other_ref, 100 + 3 * at) << n;
          }
        }
        SearchKeyGreater(file_, k, ref, key);
      }
      EXPECT_EQ(IsamError, kIsamNoKeyAfter);
    }
  }
}

// Searches fill the pages' aids; the changes that follow (items put in,
// taken out, moved between pages and replaced in place by a deletion in a
// branch) must not leave an aid behind its page.
TEST_F(KeySearchTest, SearchesAfterChangesOfSearchedPagesFindWhatTheIndexHolds) {
  std::vector<std::pair<std::string, int32_t>> entries;
  for (int n = 0; n < 900; ++n) {
    // Keys equal in their first eight bytes, shorter ones, and some that
    // differ early, so that a moved or replaced item changes the aid.
    std::string key = n % 5 == 0 ? "SAME" : "SAMEPFX8";
    if (n % 5 > 1) key += static_cast<char>('A' + n % 7);
    if (n % 2 == 1) key = NumberKey(n * 37 % 900, 3) + "-APART";
    entries.emplace_back(key, n + 1);
  }
  for (const auto& [key, ref] : entries) Add(2, ref, key);
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const bool held = round == 0 || i % (round + 2) != 0;
      SCOPED_TRACE(entries[i].first + " " + std::to_string(entries[i].second));
      EXPECT_EQ(KeyExists(file_, 2, entries[i].second, entries[i].first), held);
      EXPECT_FALSE(KeyExists(file_, 2, entries[i].second + 1000, entries[i].first));
    }
    ASSERT_EQ(CheckAllIndexTrees(file_), "") << "round " << round;
    // Takes out what the next round misses and puts back what it holds.
    for (size_t i = 0; i < entries.size(); ++i) {
      const bool held_now = round == 0 || i % (round + 2) != 0;
      const bool held_next = i % (round + 3) != 0;
      if (held_now && !held_next) Delete(2, entries[i].second, entries[i].first);
      if (!held_now && held_next) Add(2, entries[i].second, entries[i].first);
    }
  }
}

}  // namespace
}  // namespace wortsieb::tree_testing
