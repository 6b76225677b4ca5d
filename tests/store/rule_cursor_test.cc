// The walk over filter rules in key order: which rules it visits, and how
// a table error, an unreadable record and a damaged index (a search that
// answers a key below the one searched) end it or are noted.
#include "store/rule_cursor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "isam/error_numbers.h"
#include "store/filter_rule.h"
#include "store/keyed_table.h"
#include "table_fixture.h"

namespace wortsieb {
namespace {

// The filter table with faults to inject into its searches and reads.
class FaultyTable : public KeyedTable {
 public:
  using KeyedTable::KeyedTable;

  int Searches = 0;
  int FailSearch = 0;  // this search (1-based) fails with fail_error
  uint16_t FailError = 0;
  int BackwardSearch = 0;  // this search answers the first key of the table
  std::string FirstKey;
  int32_t UnreadableRef = -1;  // ReadRecord of this record fails
  int WrongRefSearch = 0;      // this search answers WrongRef for its key
  int32_t WrongRef = 0;

  uint16_t LocateKey(std::string& key, int key_number, bool exact, int32_t& ref) override {
    return Tamper(key, ref, KeyedTable::LocateKey(key, key_number, exact, ref));
  }
  uint16_t FindNextKey(std::string& key, int key_number, int32_t& ref) override {
    return Tamper(key, ref, KeyedTable::FindNextKey(key, key_number, ref));
  }
  uint16_t ReadRecord(void* record, int32_t ref) override {
    const uint16_t error = KeyedTable::ReadRecord(record, ref);
    return ref == UnreadableRef ? kIsamDriveNotReady : error;
  }

 private:
  uint16_t Tamper(std::string& key, int32_t& ref, uint16_t error) {
    ++Searches;
    if (Searches == WrongRefSearch) ref = WrongRef;
    if (Searches == FailSearch) error = FailError;
    if (Searches == BackwardSearch) {
      key = FirstKey;
      error = 0;
    }
    return error;
  }
};

class RuleCursorTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    table_ = std::make_unique<FaultyTable>(Base(), kFilterRuleSize, &keys_);
    table_->OpenTable();
    ASSERT_EQ(table_->LastError, 0);
    for (const FilterRule& rule :
         {Rule("HANS", "", "A"), Rule("HANS", "G", "B"), Rule("HANS", "G", "C", "GA"),
          Rule("HANSI", "", "D"), Rule(" HANS", "", "E"), Rule("OTTO", "", "F")}) {
      FilterRule copy = rule;
      uint16_t error = table_->StoreRecord(copy.data());
      ASSERT_EQ(error, 0);
    }
    Faulty().FirstKey = Faulty().BuildKey(Rule(" HANS", "", "E").data(), kRuleKey);
  }
  FaultyTable& Faulty() { return static_cast<FaultyTable&>(*table_); }

  // The senders of the rules the walk visits, in order.
  std::string Senders(RuleCursor& rules) {
    std::string senders;
    FilterRule rule;
    for (int guard = 0; rules.AtRule() && guard < 100; ++guard, rules.Next()) {
      if (rules.Read(rule)) senders += rule.SenderPattern();
    }
    EXPECT_FALSE(rules.AtRule());
    return senders;
  }

  std::string KeyOf(const char* user, const char* group = "") {
    return table_->BuildKey(Rule(user, group, "").data(), kRuleKey);
  }
};

TEST_F(RuleCursorTest, VisitsTheRulesOfItsRangeInKeyOrder) {
  struct Case {
    const char* Name;
    std::function<RuleCursor()> Make;
    std::string Senders;
  };
  KeyedTable& table = *table_;
  const std::vector<Case> cases = {
      {"a user", [&] { return RuleCursor::OfUser(table, "HANS"); }, "ABC"},
      {"a user in lower case", [&] { return RuleCursor::OfUser(table, "hans"); }, "ABC"},
      {"a user without rules", [&] { return RuleCursor::OfUser(table, "NIEMAND"); }, ""},
      {"a user behind the last key", [&] { return RuleCursor::OfUser(table, "ZORA"); }, ""},
      {"every rule", [&] { return RuleCursor::All(table); }, "EABCDF"},
      // HANSI only extends HANS's key, but is a user of its own.
      {"the first rule of every user", [&] { return RuleCursor::FirstOfEachUser(table); }, "EADF"},
      {"a user and group, behind the key",
       [&] {
         return RuleCursor::WithPrefix(table, KeyOf("HANS", "G"), 60, RuleCursor::Step::kBehindKey);
       },
       "BC"},
      {"a user's entries, each in turn",
       [&] {
         return RuleCursor::WithPrefix(table, KeyOf("HANS").substr(0, 30), 30,
                                       RuleCursor::Step::kNextEntry);
       },
       "ABC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RuleCursor rules = c.Make();
    EXPECT_EQ(Senders(rules), c.Senders);
    EXPECT_EQ(rules.Error(), 0) << "the end of the rules is no error";
  }
}

// Behind a key of characters 255 only there is no key; the step wraps to
// a key below it, and a walk that searched from there would start over for
// ever (the fuzzer's scan with such a user name hung).
TEST_F(RuleCursorTest, AWalkEndsAtAKeyOfHighCharactersOnly) {
  FilterRule highest = Rule(std::string(30, '\xFF').c_str(), std::string(30, '\xFF').c_str(),
                            std::string(50, '\xFF').c_str());
  highest.SetSubjectPattern(std::string(30, '\xFF'));
  uint16_t error = table_->StoreRecord(highest.data());
  ASSERT_EQ(error, 0);
  ASSERT_EQ(table_->BuildKey(highest.data(), kRuleKey), std::string(140, '\xFF'));

  RuleCursor all = RuleCursor::All(*table_);
  EXPECT_EQ(Senders(all), "EABCDF" + std::string(50, '\xFF'));
  EXPECT_EQ(all.Error(), 0);
  RuleCursor users = RuleCursor::FirstOfEachUser(*table_);
  EXPECT_EQ(Senders(users), "EADF" + std::string(50, '\xFF'));
  EXPECT_EQ(users.Error(), 0);
  RuleCursor user = RuleCursor::OfUser(*table_, std::string(30, '\xFF'));
  EXPECT_EQ(Senders(user), std::string(50, '\xFF'));
  EXPECT_EQ(user.Error(), 0);
}

TEST_F(RuleCursorTest, FailuresAndDamageAreNoted) {
  struct Case {
    const char* Name;
    RuleCursor::Step Step;
    int FailSearch, BackwardSearch;
    bool UnreadableSecond;
    std::string Senders;
    uint16_t Error;
  };
  const Case cases[] = {
      {"a failing search ends the walk", RuleCursor::Step::kBehindKey, 2, 0, false, "A",
       kIsamDriveNotReady},
      {"a failing first search", RuleCursor::Step::kNextEntry, 1, 0, false, "", kIsamDriveNotReady},
      {"a key that does not increase, behind the key", RuleCursor::Step::kBehindKey, 0, 3, false,
       "AB", kIsamDamaged},
      {"a key that does not increase, next entry", RuleCursor::Step::kNextEntry, 0, 3, false, "AB",
       kIsamDamaged},
      {"a first answer below the start", RuleCursor::Step::kBehindKey, 0, 1, false, "",
       kIsamDamaged},
      {"an unreadable record is passed over", RuleCursor::Step::kBehindKey, 0, 0, true, "AC",
       kIsamDriveNotReady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultyTable& table = Faulty();
    table.Searches = 0;
    table.FailSearch = c.FailSearch;
    table.FailError = kIsamDriveNotReady;
    table.BackwardSearch = c.BackwardSearch;
    table.UnreadableRef = -1;
    if (c.UnreadableSecond) {
      std::string key = KeyOf("HANS", "G");
      uint16_t error = table.LocateKey(key, kRuleKey, false, table.UnreadableRef);
      ASSERT_EQ(error, 0);
      table.Searches = 0;
    }
    RuleCursor rules = RuleCursor::WithPrefix(table, KeyOf("HANS").substr(0, 30), 30, c.Step);
    EXPECT_EQ(Senders(rules), c.Senders);
    EXPECT_EQ(rules.Error(), c.Error);
  }
}

// An index entry that does not lead to a rule of its own key, as in an
// index of another table or one whose references were damaged: the walk
// ends there with kIsamDamaged, whatever way it steps.
TEST_F(RuleCursorTest, AnEntryThatDoesNotLeadToItsRuleEndsTheWalk) {
  FaultyTable& table = Faulty();
  auto ref_of = [&](const char* user, const char* group, const char* sender) {
    std::string key = table.BuildKey(Rule(user, group, sender).data(), kRuleKey);
    int32_t ref = 0;
    uint16_t error = table.LocateKey(key, kRuleKey, true, ref);
    EXPECT_EQ(error, 0);
    return ref;
  };
  const int32_t otto = ref_of("OTTO", "", "F");
  // A free record keeps its rule but for the status word.
  FilterRule spare = Rule("HANS", "X", "Z");
  uint16_t error = table.StoreRecord(spare.data());
  ASSERT_EQ(error, 0);
  const int32_t freed = ref_of("HANS", "X", "Z");
  error = table.RemoveRecordOf(spare.data());
  ASSERT_EQ(error, 0);
  struct Case {
    const char* Name;
    int32_t Ref;
  };
  const Case cases[] = {
      {"the rule of another key", otto},
      {"a record beyond the data file", 5000},
      {"record 0, the header", 0},
      {"a free record", freed},
  };
  for (const Case& c : cases) {
    for (const RuleCursor::Step step :
         {RuleCursor::Step::kBehindKey, RuleCursor::Step::kNextEntry}) {
      SCOPED_TRACE(c.Name);
      table.Searches = 0;
      table.WrongRefSearch = 2;
      table.WrongRef = c.Ref;
      RuleCursor rules = RuleCursor::WithPrefix(table, KeyOf("HANS").substr(0, 30), 30, step);
      EXPECT_EQ(Senders(rules), "A");
      EXPECT_EQ(rules.Error(), kIsamDamaged);
      EXPECT_EQ(table.Searches, 2) << "the walk searched on";
    }
  }
  table.WrongRefSearch = 0;
}

}  // namespace
}  // namespace wortsieb
