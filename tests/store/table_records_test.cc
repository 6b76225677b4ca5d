/*
 * Exercises the record operations of a keyed table: searching by key, storing, updating, removing,
 * reading under a lock, and turning records into key text and back. The fixture opens an empty
 * filter table before each test; a test then fills it with a few rules and looks at the returned
 * error, the table's Status and the number of records and index entries left. Operations hand
 * their error back as the result, while LastError keeps the 0 from the open. LockCount is checked
 * after many steps, because a lock left behind would carry over into the next operation.
 */
#include <gtest/gtest.h>

#include <string>

#include "isam/isam.h"
#include "store/keyed_table.h"
#include "table_fixture.h"

namespace wortsieb {
namespace {

class RecordsTest : public TableTest {
 protected:
  void SetUp() override {
    // The base must run first: it starts the engine and parses the key descriptions that Open
    // hands to the table.
    TableTest::SetUp();
    Open();
  }
  KeyedTable& table() { return *table_; }

  // Takes a copy, so a test can pass a temporary and still give InsertRecord an address. A failed
  // assertion ends only this helper, not the test that called it.
  void Insert(FilterRule rule) {
    uint16_t error = table().InsertRecord(&rule);
    ASSERT_EQ(error, 0);
  }

  // Key 1 of a rule of user name only.
  std::string KeyOf(const char* user, const char* sender = "") {
    // Group and subject are blank, and each field is padded to its full width, so with the default
    // sender this key sorts ahead of the user's other rules.
    FilterRule rule = Rule(user, "", sender);
    return table().BuildKey(&rule, 1);
  }
};

// Each row is one search of key 1 in a table holding BERT/X and DORA/Y. CARL lies between them:
// the exact search fails, while the at-least search moves on to DORA and reports kStatusGreater.
TEST_F(RecordsTest, LocateKeyStatuses) {
  Insert(Rule("BERT", "", "X"));
  Insert(Rule("DORA", "", "Y"));
  struct Case {
    const char* Name;
    std::string Key;
    bool Exact;
    uint16_t Error;
    uint16_t Status;
    std::string KeyAfter;
  };
  const Case cases[] = {
      {"exact, present", KeyOf("BERT", "X"), true, 0, kStatusFound, KeyOf("BERT", "X")},
      {"exact, absent", KeyOf("CARL"), true, kIsamKeyNotFound, kStatusNotFound, KeyOf("CARL")},
      {"at least, present", KeyOf("DORA", "Y"), false, 0, kStatusFound, KeyOf("DORA", "Y")},
      {"at least, absent", KeyOf("CARL"), false, 0, kStatusGreater, KeyOf("DORA", "Y")},
      {"at least, before all", "", false, 0, kStatusGreater, KeyOf("BERT", "X")},
      {"at least, past the last", KeyOf("ERNA"), false, kIsamNoKeyAtOrAfter, kStatusNotFound,
       KeyOf("ERNA")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // LocateKey writes the key it found into its argument, so each row works on a copy. A ref of
    // -1 cannot pass for a record number.
    std::string key = c.Key;
    int32_t ref = -1;
    uint16_t error = table().LocateKey(key, 1, c.Exact, ref);
    EXPECT_EQ(error, c.Error);
    EXPECT_EQ(table().LastError, 0) << "the open's: the error is the result alone";
    EXPECT_EQ(table().Status, c.Status);
    // The key is compared only after a successful search; in the two failing rows KeyAfter plays
    // no part.
    if (c.Error == 0) {
      EXPECT_EQ(key, c.KeyAfter);
      EXPECT_GT(ref, 0);
    }
    EXPECT_EQ(table().LockCount, 0);
  }
}

// BERT/X is the only rule: AL sorts before it, ZORA after it, and no key follows BERT itself.
TEST_F(RecordsTest, FindExactFindAtLeastAndFindNextKey) {
  Insert(Rule("BERT", "", "X"));
  int32_t ref = 0;
  uint16_t error = 1;
  std::string key = KeyOf("BERT", "X");
  error = table().FindExact(key, 1, ref);
  EXPECT_EQ(table().Status, kStatusFound);
  error = table().FindExact(KeyOf("AL"), 1, ref);
  EXPECT_EQ(error, kIsamKeyNotFound);
  EXPECT_EQ(table().Status, kStatusNotFound);
  // A key number without an index ends in kStatusFailed, unlike a search that ran and found
  // nothing.
  error = table().FindExact(key, 3, ref);  // no index 3
  EXPECT_EQ(error, kIsamBadKeyNumber);
  EXPECT_EQ(table().Status, kStatusFailed);

  std::string at_least = KeyOf("AL");
  error = table().FindAtLeast(at_least, 1, ref);
  EXPECT_EQ(table().Status, kStatusGreater);
  EXPECT_EQ(at_least, key);
  std::string past = KeyOf("ZORA");
  error = table().FindAtLeast(past, 1, ref);
  EXPECT_EQ(error, kIsamNoKeyAtOrAfter);
  EXPECT_EQ(table().Status, kStatusNotFound);

  std::string next = key;
  // A marker value, so that the check below shows the call did set Status.
  table().Status = 4711;
  error = table().FindNextKey(next, 1, ref);
  EXPECT_EQ(error, kIsamNoKeyAfter);
  EXPECT_EQ(table().Status, kStatusLocked) << "set by its Lock, not by the search";
  EXPECT_EQ(table().LastError, 0) << "the open's: the search tells only its result";
}

// Visits one user's rules in key order: find the first key at or after the current one, read its
// record, step past the key, search again. It reads HANS with a blank group, then HANS with group
// G, meets HANSI and stops, which gives AB.
TEST_F(RecordsTest, WalkingAUsersRulesWithKeySuccessor) {
  Insert(Rule("HANS", "", "A"));
  Insert(Rule("HANS", "G", "B"));
  Insert(Rule("HANSI", "", "C"));
  Insert(Rule("OTTO", "", "D"));
  std::string key = KeyOf("HANS");
  std::string senders;
  for (;;) {
    int32_t ref = 0;
    uint16_t error = table().LocateKey(key, 1, false, ref);
    // The user name takes the first 30 bytes of key 1, padding included. Comparing the whole field
    // tells HANSI from HANS at the fifth byte; comparing four bytes would let HANSI in.
    if (error != 0 || key.compare(0, 30, KeyOf("HANS"), 0, 30) != 0) break;
    FilterRule rule;
    error = table().ReadRecord(&rule, ref);
    ASSERT_EQ(error, 0);
    senders += rule.SenderPattern();
    // Without this step the at-least search would find the same key again and the loop would not
    // end.
    KeySuccessor(key, 1, 255);
  }
  EXPECT_EQ(senders, "AB");
}

TEST_F(RecordsTest, StoreRecordAddsOnceThenRewrites) {
  FilterRule rule = Rule("HANS", "", "X");
  uint16_t error = table().StoreRecord(&rule);
  EXPECT_EQ(error, 0);
  // Neither field changed here belongs to key 1, so the second store meets the existing key and
  // rewrites that record.
  rule.SetLineLength(72);
  rule.SetDeleteAll(1);
  error = table().StoreRecord(&rule);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(UsedRecords(table().Handle), 1);
  EXPECT_EQ(KeyCount(table().Handle, 1), 1);

  FilterRule read;
  error = table().ReadByKey(&read, KeyOf("HANS", "X"), 1, true);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(read.LineLength(), 72);
  EXPECT_EQ(read.DeleteAll(), 1);
  EXPECT_EQ(read.StatusWord(), 0u);
  EXPECT_EQ(table().LockCount, 0);
}

TEST_F(RecordsTest, StoreRecordAsModes) {
  Insert(Rule("HANS", "", "OLD"));
  struct Case {
    uint8_t Mode;
    const char* Sender;  // HANS/OLD exists, HANS/NEW... does not
    uint16_t Error;
    uint16_t Status;
    int32_t RecordsAfter;
  };
  // The rows build on each other: the count starts at 1, NEW0 makes it 2 and NEW1 makes it 3,
  // while updates, refusals and the unknown mode 7 leave it alone. Moving a row changes the counts
  // expected after it.
  const Case cases[] = {
      {kStoreAddOrUpdate, "OLD", 0, kStatusUpdated, 1},
      {kStoreAddOrUpdate, "NEW0", 0, kStatusAdded, 2},
      {kStoreAddOnly, "OLD", kErrorRecordExists, kStatusLocked, 2},
      {kStoreAddOnly, "NEW1", 0, kStatusAdded, 3},
      {kStoreUpdateOnly, "OLD", 0, kStatusUpdated, 3},
      {kStoreUpdateOnly, "NEW2", kErrorRecordMissing, kStatusLocked, 3},
      {7, "NEW3", 0, kStatusLocked, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Mode) + " " + c.Sender);
    FilterRule rule = Rule("HANS", "", c.Sender);
    // The line length marks which mode wrote a record last.
    rule.SetLineLength(c.Mode + 10);
    uint16_t error = table().StoreRecordAs(&rule, c.Mode);
    EXPECT_EQ(error, c.Error);
    EXPECT_EQ(table().LastError, 0) << "the open's: the error is the result alone";
    EXPECT_EQ(table().Status, c.Status);
    EXPECT_EQ(UsedRecords(table().Handle), c.RecordsAfter);
    EXPECT_EQ(table().LockCount, 0);
  }
  // Of the rows that write HANS/OLD, the kStoreUpdateOnly row comes last, so its length is read
  // back.
  FilterRule read;
  ASSERT_EQ(table().ReadByKey(&read, KeyOf("HANS", "OLD"), 1, true), 0);
  EXPECT_EQ(read.LineLength(), kStoreUpdateOnly + 10) << "mode 1 changed nothing";
}

// The rule kind is part of key 2 but not of key 1. The update finds the record by its unchanged
// key 1 and must replace PA by GW in index 2, leaving one entry in each index.
TEST_F(RecordsTest, UpdateMovesTheEntryOfKeyTwo) {
  Insert(Rule("HANS", "", "X", "PA"));
  FilterRule changed = Rule("HANS", "", "X", "GW");
  uint16_t error = table().UpdateRecord(&changed);
  EXPECT_EQ(error, 0);
  int32_t ref = 0;
  error = table().FindExact("PA", 2, ref);
  EXPECT_EQ(table().Status, kStatusNotFound);
  error = table().FindExact("GW", 2, ref);
  EXPECT_EQ(table().Status, kStatusFound);
  EXPECT_EQ(KeyCount(table().Handle, 1), 1);
  EXPECT_EQ(KeyCount(table().Handle, 2), 1);

  FilterRule absent = Rule("OTTO", "", "X");
  error = table().UpdateRecord(&absent);
  EXPECT_EQ(error, kIsamKeyNotFound);
  EXPECT_EQ(UsedRecords(table().Handle), 1);
}

TEST_F(RecordsTest, FailedInsertLeavesTheTableAsItWas) {
  Insert(Rule("HANS", "", "X"));
  // Key 2 of this set is longer than index 2 takes: AddKey of key 2 fails
  // after key 1 went in, and the undo takes key 1 and the record back.
  KeyDescriptionSet longer = keys_;
  ASSERT_EQ(ParseKeyLine("* 2 0 2 144 3 1 0 150 1 2 0", longer.Keys[1]), "");
  // From here the table builds its keys from the longer descriptions, while the index keeps the
  // key lengths it was created with.
  table().KeySet = &longer;
  FilterRule rule = Rule("EVA", "", "Y");
  uint16_t error = table().InsertRecord(&rule);
  EXPECT_EQ(error, kIsamKeyTooLong);
  EXPECT_EQ(table().LastError, 0) << "the open's: the error is the result alone";
  // Put back before the local set goes out of scope, since the table lives on until TearDown.
  table().KeySet = &keys_;
  EXPECT_EQ(UsedRecords(table().Handle), 1);
  EXPECT_EQ(KeyCount(table().Handle, 1), 1);
  EXPECT_EQ(KeyCount(table().Handle, 2), 1);
  int32_t ref = 0;
  error = table().FindExact(KeyOf("EVA", "Y"), 1, ref);
  EXPECT_EQ(error, kIsamKeyNotFound);
  EXPECT_EQ(table().LockCount, 0);
}

TEST_F(RecordsTest, RemoveRecordAndItsErrors) {
  Insert(Rule("HANS", "", "X"));
  Insert(Rule("EVA", "", "Y"));
  std::string key = KeyOf("HANS", "X");
  int32_t ref = 0;
  uint16_t error = table().LocateKey(key, 1, true, ref);
  error = table().RemoveRecord(ref);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(UsedRecords(table().Handle), 1);
  EXPECT_EQ(KeyCount(table().Handle, 1), 1);
  EXPECT_EQ(KeyCount(table().Handle, 2), 1);

  // The same record number again: the slot is already free, which has its own error and leaves the
  // counts alone.
  error = table().RemoveRecord(ref);
  EXPECT_EQ(error, kErrorRecordDeleted);
  EXPECT_EQ(table().LastError, 0) << "the open's: the error is the result alone";
  EXPECT_EQ(UsedRecords(table().Handle), 1);

  error = table().RemoveByKey(KeyOf("NOBODY"));
  EXPECT_EQ(error, kIsamKeyNotFound);
  // A freshly built rule carries no record number, so RemoveRecordOf has to find the stored record
  // by the rule's fields.
  FilterRule eva = Rule("EVA", "", "Y");
  error = table().RemoveRecordOf(&eva);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(UsedRecords(table().Handle), 0);
  EXPECT_EQ(table().LockCount, 0);
}

TEST_F(RecordsTest, RemoveRecordTriesEveryKeyAndKeepsTheFirstError) {
  Insert(Rule("HANS", "", "X"));
  std::string key = KeyOf("HANS", "X");
  int32_t ref = 0;
  uint16_t error = table().LocateKey(key, 1, true, ref);
  ASSERT_EQ(error, 0);
  // Index 1 has lost the record's entry: its DeleteKey fails, yet key 2
  // and the record itself still go.
  DeleteKey(table().Handle, 1, ref, key);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  error = table().RemoveRecord(ref);
  EXPECT_EQ(error, kIsamEntryMissing);
  EXPECT_EQ(table().LastError, 0) << "the open's: the error is the result alone";
  // Stopping at the error from index 1 would have left one entry here and one record in the table.
  EXPECT_EQ(KeyCount(table().Handle, 2), 0);
  EXPECT_EQ(UsedRecords(table().Handle), 0);
  EXPECT_EQ(table().LockCount, 0);
}

// The lock spans two calls: ReadForUpdate leaves LockCount at 1 until StoreAndUnlock has written
// the rule. A caller owes an unlock only when its read succeeded.
TEST_F(RecordsTest, ReadForUpdateKeepsTheLockForStoreAndUnlock) {
  Insert(Rule("HANS", "", "X"));
  FilterRule rule;
  uint16_t error = table().ReadForUpdate(&rule, KeyOf("HANS", "X"), 1, true);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(table().LockCount, 1);
  rule.SetLineLength(60);
  error = table().StoreAndUnlock(&rule);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(table().LockCount, 0);
  EXPECT_EQ(UsedRecords(table().Handle), 1);

  error = table().ReadForUpdate(&rule, KeyOf("NOBODY"), 1, true);
  EXPECT_EQ(error, kIsamKeyNotFound);
  EXPECT_EQ(table().LockCount, 0) << "a failed read gives the lock back";

  // With LockCount 0, StoreAndUnlock stores and its Unlock reports 0.
  FilterRule fresh = Rule("EVA", "", "Z");
  error = table().StoreAndUnlock(&fresh);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(UsedRecords(table().Handle), 2);
}

TEST_F(RecordsTest, ReadByExactKeyAndAtLeast) {
  Insert(Rule("HANS", "", "X"));
  FilterRule rule;
  uint16_t error = 1;
  std::string key = KeyOf("HANS", "X");
  error = table().ReadByExactKey(&rule, key, 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(rule.UserName(), "HANS");
  // H padded with blanks sorts before HANS, because a blank is below A, so the at-least read lands
  // on HANS and replaces the prefix with the full key.
  std::string prefix = KeyOf("H");
  FilterRule other;
  error = table().ReadByKeyAtLeast(&other, prefix, 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(prefix, key);
  EXPECT_EQ(other.SenderPattern(), "X");
}

TEST_F(RecordsTest, KeyTextOperations) {
  FilterRule rule = Rule("HANS", "GRUPPE", "MUSTER");
  std::string key = table().BuildKey(&rule, 1);
  // User name 30, group 30, sender 50 and subject 30 make 140 bytes.
  ASSERT_EQ(key.size(), 140u);
  // The address skips the 4-byte status word and the 31 bytes of the user name field; 1 and 2 pick
  // the second field of key 1, here 6 letters and 24 blanks.
  EXPECT_EQ(table().FieldKeyText(rule.Bytes + 4 + 31, 1, 2), "GRUPPE" + std::string(24, ' '));
  FilterRule back;
  // The 20 surplus bytes are ignored. Key text is padded, so the name comes back with its 26
  // blanks, and building the key again gives the same 140 bytes.
  table().KeyToRecord(&back, key + std::string(20, 'Z'), 1);
  EXPECT_EQ(back.UserName(), std::string("HANS") + std::string(26, ' '));
  EXPECT_EQ(table().BuildKey(&back, 1), key);
  KeyLayout layout;
  table().GetKeyLayout(layout);
  EXPECT_EQ(layout.Keys[0].KeyLength, 140);
  EXPECT_EQ(layout.Keys[1].KeyLength, 2);
  EXPECT_EQ(layout.Keys[1].AllowDuplicates, 1);

  // Without key descriptions a table has no indexes, and its key text is empty.
  KeyedTable bare(Base() + "X", kFilterRuleSize, nullptr);
  EXPECT_EQ(bare.BuildKey(&rule, 1), "");
  EXPECT_EQ(bare.IndexCount, 0);
}

}  // namespace
}  // namespace wortsieb
