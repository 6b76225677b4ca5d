// Random key and record operations checked against an in-memory model:
// after every flush each index must hold exactly the model's entries, be
// structurally sound, and answer every search as the model does, also
// after closing and reopening the file.

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tree_fixture.h"

namespace wortsieb::tree_testing {
namespace {

using Entry = std::pair<std::string, int32_t>;

struct IndexModel {
  wortsieb::KeySpec KeySpec;
  std::set<Entry> Entries;

  bool duplicates() const { return KeySpec.AllowDuplicates != 0; }
  // The first entry with a key at or after `key` (references ascending).
  std::set<Entry>::const_iterator AtOrAfter(const std::string& key) const {
    return Entries.lower_bound({key, INT32_MIN});
  }
  std::set<Entry>::const_iterator After(const std::string& key) const {
    auto it = AtOrAfter(key);
    while (it != Entries.end() && it->first == key) ++it;
    return it;
  }
  bool HasKey(const std::string& key) const {
    auto it = AtOrAfter(key);
    return it != Entries.end() && it->first == key;
  }
  // What AddKey must do: the entry is new.
  bool Accepts(const Entry& e) const {
    return duplicates() ? !Entries.contains(e) : !HasKey(e.first);
  }
  // The entry DeleteKey removes, or end().
  std::set<Entry>::const_iterator Victim(const Entry& e) const {
    if (duplicates()) return Entries.find(e);
    auto it = AtOrAfter(e.first);
    return it != Entries.end() && it->first == e.first ? it : Entries.end();
  }
};

struct ModelCase {
  const char* Name;
  std::vector<KeySpec> KeySpecs;
  uint32_t Seed;
  int Operations;
  int LeastDepth;  // the run must reach it, or it tests too little
  // Keys begin with one of a few blank-padded names, as a user's rules do:
  // whole pages share long prefixes and differ far behind their first
  // eight bytes, and names that begin alike or end early lie side by side.
  bool Names = false;
};

void PrintTo(const ModelCase& c, std::ostream* out) { *out << c.Name; }

class TreeModelTest : public TreeTest, public ::testing::WithParamInterface<ModelCase> {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    const ModelCase& c = GetParam();
    CreateAndOpen(c.KeySpecs, 40);
    for (const KeySpec& key_spec : c.KeySpecs) models_.push_back(IndexModel{key_spec, {}});
    random_.seed(c.Seed);
  }

  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // Keys from a small alphabet with the extreme bytes, so that keys share
  // long prefixes, differ in their last byte or are prefixes of each other.
  std::string RandomKey(int k) {
    const IndexModel& model = models_[k - 1];
    const int lk = model.KeySpec.KeyLength;
    static const char kAlphabet[] = {'A', 'B', 'C', '\0', '\xff'};
    if (GetParam().Names && Uniform(0, 9) < 8) return NamedKey(lk);
    if (!model.Entries.empty() && Uniform(0, 9) < 3) {
      auto near = model.AtOrAfter(RandomBytes(lk));
      if (near == model.Entries.end()) near = model.Entries.begin();
      std::string key = near->first;
      switch (Uniform(0, 2)) {
        case 0:
          if (!key.empty()) key.back() = kAlphabet[Uniform(0, 4)];
          break;
        case 1:
          if (static_cast<int>(key.size()) < lk) key.push_back(kAlphabet[Uniform(0, 4)]);
          break;
        default:
          if (!key.empty()) key.pop_back();
      }
      return key;
    }
    std::string key;
    const int length = Uniform(0, 1) == 0 ? lk : Uniform(0, lk);
    for (int i = 0; i < length; ++i) key.push_back(kAlphabet[Uniform(0, 4)]);
    return key;
  }

  // A name padded to two thirds of the key length, then bytes of the
  // alphabet with blanks; some keys end within the name or at its end.
  std::string NamedKey(int lk) {
    static const char* const kNames[] = {"ANDREA BAUER", "ANDREA BAUER 1", "ANDREA BAUER 13",
                                         "ANDREA BECKER", "B"};
    static const char kTail[] = {'A', 'B', ' ', '\0', '\xff'};
    const auto width = static_cast<size_t>(lk * 2 / 3);
    std::string key = kNames[Uniform(0, 4)];
    key.resize(std::min(key.size(), width));
    key.resize(width, ' ');
    const int dice = Uniform(0, 19);
    if (dice == 0) return key.substr(0, static_cast<size_t>(Uniform(0, static_cast<int>(width))));
    if (dice == 1) return key;
    const int length = dice < 12 ? lk : Uniform(static_cast<int>(width), lk);
    while (static_cast<int>(key.size()) < length) key.push_back(kTail[Uniform(0, 4)]);
    return key;
  }

  std::string RandomBytes(int lk) {
    std::string key;
    const int length = Uniform(0, lk);
    for (int i = 0; i < length; ++i) key.push_back(static_cast<char>(Uniform(0, 255)));
    return key;
  }

  void AddEntry(int k, const Entry& e) {
    IndexModel& model = models_[k - 1];
    const bool accepted = model.Accepts(e);
    // Mostly asked first, as the store does: the add may start from the
    // place the search found.
    if (Uniform(0, 3) != 0) {
      ASSERT_EQ(KeyExists(file_, k, e.second, e.first), !accepted);
    }
    AddKey(file_, k, e.second, e.first);
    if (accepted) {
      ASSERT_TRUE(IsamSucceeded) << "AddKey: " << IsamError;
      model.Entries.insert(e);
    } else {
      ASSERT_EQ(IsamError, kIsamEntryExists);
    }
  }

  void DeleteEntry(int k, const Entry& e) {
    IndexModel& model = models_[k - 1];
    const auto victim = model.Victim(e);
    DeleteKey(file_, k, e.second, e.first);
    if (victim != model.Entries.end()) {
      ASSERT_TRUE(IsamSucceeded) << "DeleteKey: " << IsamError;
      model.Entries.erase(victim);
    } else {
      ASSERT_EQ(IsamError, kIsamEntryMissing);
    }
  }

  // A record with one key in every index, as the store keeps them.
  void AddRecordWithKeys() {
    std::vector<uint8_t> buffer(40, 0);
    int32_t ref = 0;
    AddRecord(file_, ref, buffer.data());
    ASSERT_TRUE(IsamSucceeded) << "AddRecord: " << IsamError;
    ASSERT_EQ(records_.count(ref), 0u);
    auto& keys = records_[ref];
    for (int k = 1; k <= static_cast<int>(models_.size()); ++k) {
      const Entry e{RandomKey(k), ref};
      const bool accepted = models_[k - 1].Accepts(e);
      AddEntry(k, e);
      if (accepted) keys.emplace_back(k, e.first);
    }
  }

  void DeleteRecordWithKeys() {
    if (records_.empty()) return;
    auto it = records_.lower_bound(Uniform(1, records_.rbegin()->first));
    const int32_t ref = it->first;
    for (const auto& [k, key] : it->second) DeleteEntry(k, {key, ref});
    DeleteRecord(file_, ref);
    ASSERT_TRUE(IsamSucceeded) << "DeleteRecord: " << IsamError;
    records_.erase(it);
  }

  // While growing most steps add, while shrinking most delete.
  void RandomStep(bool growing) {
    const int k = Uniform(1, static_cast<int>(models_.size()));
    const int dice = Uniform(0, 99);
    if (dice < 4) return growing ? AddRecordWithKeys() : DeleteRecordWithKeys();
    if (dice < 6) return growing ? DeleteRecordWithKeys() : AddRecordWithKeys();
    if ((dice < 88) == growing) return AddEntry(k, {RandomKey(k), Uniform(1, 400)});
    // Mostly entries that exist, some that do not.
    const IndexModel& model = models_[k - 1];
    Entry e{RandomKey(k), Uniform(1, 400)};
    if (!model.Entries.empty() && Uniform(0, 3) != 0) {
      auto it = model.AtOrAfter(e.first);
      if (it == model.Entries.end()) it = model.Entries.begin();
      e = *it;
      if (!model.duplicates() && Uniform(0, 1) == 0) e.second = Uniform(1, 400);
    }
    DeleteEntry(k, e);
  }

  void VerifyIndex(int k) {
    SCOPED_TRACE("index " + std::to_string(k));
    const IndexModel& model = models_[k - 1];
    ASSERT_EQ(CheckIndexTree(file_, k), "");
    ASSERT_EQ(KeyCount(file_, k), static_cast<int32_t>(model.Entries.size()));

    // The walk meets each key once, with its smallest reference.
    std::string key;
    int32_t ref = 0;
    SearchKey(file_, k, ref, key);
    for (auto it = model.Entries.begin(); it != model.Entries.end(); it = model.After(it->first)) {
      ASSERT_TRUE(IsamSucceeded) << IsamError;
      ASSERT_EQ(key, it->first);
      ASSERT_EQ(ref, it->second);
      SearchKeyGreater(file_, k, ref, key);
    }
    ASSERT_FALSE(IsamSucceeded);
    ASSERT_TRUE(IsamError == kIsamNoKeyAtOrAfter || IsamError == kIsamNoKeyAfter) << IsamError;

    if (model.duplicates()) {
      for (const Entry& e : model.Entries) ASSERT_TRUE(KeyExists(file_, k, e.second, e.first));
    }
    for (int probe = 0; probe < 40; ++probe) {
      const std::string wanted = probe % 2 == 0 ? RandomKey(k) : RandomBytes(kMaxKeyLength);
      SCOPED_TRACE("probe of length " + std::to_string(wanted.size()));
      const auto at = model.AtOrAfter(wanted);
      const bool present = at != model.Entries.end() && at->first == wanted;
      FindKey(file_, k, ref, wanted);
      if (present) {
        ASSERT_TRUE(IsamSucceeded) << IsamError;
        ASSERT_EQ(ref, at->second);
      } else {
        ASSERT_EQ(IsamError, kIsamKeyNotFound);
      }
      ASSERT_EQ(KeyExists(file_, k, 0, wanted), present);
      const int32_t some_ref = Uniform(1, 400);
      ASSERT_EQ(KeyExists(file_, k, some_ref, wanted),
                model.duplicates() ? model.Entries.count({wanted, some_ref}) == 1 : present);

      key = wanted;
      SearchKey(file_, k, ref, key);
      if (at == model.Entries.end()) {
        ASSERT_EQ(IsamError, kIsamNoKeyAtOrAfter);
      } else {
        ASSERT_TRUE(IsamSucceeded) << IsamError;
        ASSERT_EQ(key, at->first);
        ASSERT_EQ(ref, at->second);
      }
      key = wanted;
      SearchKeyGreater(file_, k, ref, key);
      const auto after = model.After(wanted);
      if (after == model.Entries.end()) {
        ASSERT_EQ(IsamError, kIsamNoKeyAfter);
      } else {
        ASSERT_TRUE(IsamSucceeded) << IsamError;
        ASSERT_EQ(key, after->first);
        ASSERT_EQ(ref, after->second);
      }
    }
  }

  int Depth(int k) {
    int depth = 0;
    for (int32_t p = file_->Descriptors[k].Root; p != 0 && depth <= kMaxTreeDepth;
         p = ReadTreePage(file_, k, p).Leftmost) {
      ++depth;
    }
    return depth;
  }

  void VerifyAll() {
    for (int k = 1; k <= static_cast<int>(models_.size()); ++k) {
      deepest_ = std::max(deepest_, Depth(k));
      VerifyIndex(k);
      if (HasFatalFailure()) return;
    }
    ASSERT_EQ(UsedRecords(file_), static_cast<int32_t>(records_.size()));
  }

  int deepest_ = 0;
  std::mt19937 random_;
  std::vector<IndexModel> models_;
  std::map<int32_t, std::vector<std::pair<int, std::string>>> records_;
};

TEST_P(TreeModelTest, RandomOperationsMatchTheModel) {
  const int operations = GetParam().Operations;
  for (int i = 1; i <= operations; ++i) {
    RandomStep(i < operations / 2);
    if (HasFatalFailure()) FAIL() << "after operation " << i;
    if (i % 1000 == 0) {
      FlushIndexedFile(file_);
      ASSERT_TRUE(IsamSucceeded) << IsamError;
      VerifyAll();
      if (HasFatalFailure()) FAIL() << "after operation " << i;
    }
    if (i % 3000 == 0) {
      Reopen();
      VerifyAll();
      if (HasFatalFailure()) FAIL() << "after reopening at operation " << i;
    }
  }
  // Emptying every index gives every page back.
  for (int k = 1; k <= static_cast<int>(models_.size()); ++k) {
    while (!models_[k - 1].Entries.empty()) {
      DeleteEntry(k, *models_[k - 1].Entries.begin());
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(file_->Descriptors[k].Root, 0);
    EXPECT_EQ(file_->Descriptors[k].FreeCount, file_->Descriptors[k].Allocated);
  }
  Reopen();
  VerifyAll();
  EXPECT_GE(deepest_, GetParam().LeastDepth);
}

INSTANTIATE_TEST_SUITE_P(
    Indexes, TreeModelTest,
    ::testing::Values(ModelCase{"ShortKeys", {{1, 1}, {6, 0}, {30, 1}}, 20240601u, 8000, 2},
                      ModelCase{"LongKeys", {{140, 0}, {145, 1}}, 77u, 6000, 2},
                      ModelCase{"DeepShortKeys", {{6, 1}}, 31u, 12000, 3},
                      ModelCase{"DeepLongKeys", {{145, 0}}, 5u, 15000, 3},
                      ModelCase{"ShortKeysOtherSeed", {{6, 1}, {1, 0}}, 4242u, 6000, 2},
                      ModelCase{"NamedKeys", {{140, 0}}, 13u, 15000, 3, true},
                      ModelCase{"NamedKeysWithDuplicates", {{145, 1}, {14, 1}}, 8u, 8000, 2, true}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace wortsieb::tree_testing
