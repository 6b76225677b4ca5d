#include "store/keyed_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "isam/isam.h"
#include "isam/tree_check.h"
#include "store/network_drive.h"
#include "store/table_list.h"
#include "support/console_capture.h"
#include "table_fixture.h"

namespace wortsieb {
namespace {

TEST_F(TableTest, FirstOpenCreatesTheFiles) {
  KeyedTable& table = Open();
  EXPECT_EQ(table.Status, kStatusCreated);
  EXPECT_TRUE(IsIndexedFileOpen(table.Handle));
  EXPECT_TRUE(std::filesystem::exists(Base() + ".DAT"));
  EXPECT_TRUE(std::filesystem::exists(Base() + ".IX"));
  EXPECT_EQ(RecordLength(table.Handle), kFilterRuleSize);
  EXPECT_EQ(NumberOfIndexes(table.Handle), 2);
  EXPECT_FALSE(table.OpenNetwork);

  table.CloseTable();
  EXPECT_EQ(table.LastError, 0);
  table.OpenTable();
  EXPECT_EQ(table.Status, kStatusOpened);
  EXPECT_EQ(table.LastError, 0);
}

TEST_F(TableTest, KeyOneIsUniqueAndKeyTwoRepeats) {
  KeyedTable& table = Open();
  uint16_t error = 1;
  FilterRule a = Rule("HANS", "", "A");
  FilterRule b = Rule("HANS", "", "B");
  error = table.InsertRecord(&a);
  EXPECT_EQ(error, 0);
  error = table.InsertRecord(&b);  // same kind: key 2 repeats
  EXPECT_EQ(error, 0);
  FilterRule again = Rule("HANS", "", "A", "GW");
  error = table.InsertRecord(&again);
  EXPECT_EQ(error, kIsamEntryExists);
  EXPECT_EQ(table.LastError, 0) << "the open's: the error is the result alone";
  EXPECT_EQ(UsedRecords(table.Handle), 2);
  EXPECT_EQ(KeyCount(table.Handle, 1), 2);
  EXPECT_EQ(KeyCount(table.Handle, 2), 2);
}

// KeyOf remembers a key text only while the bytes it is made of stay as
// they were: every change of a field of the key gives the key BuildKey
// gives, whatever happens to the rest of the record.
TEST_F(TableTest, KeyOfIsBuildKeyOfTheRecordAsItIsNow) {
  KeyedTable& table = Open();
  FilterRule rule = Rule("HANS", "", "A");
  FilterRule other = Rule("EVA", "G", "B", "GA");
  struct Step {
    const char* What;
    void (*Change)(FilterRule&);
  };
  const std::vector<Step> steps = {
      {"nothing", [](FilterRule&) {}},
      {"line length (no key field)", [](FilterRule& r) { r.SetLineLength(80); }},
      {"sender pattern", [](FilterRule& r) { r.SetSenderPattern("AB"); }},
      {"same length byte, other text", [](FilterRule& r) { r.SetSenderPattern("AC"); }},
      {"a byte behind the text", [](FilterRule& r) { r.Bytes[kSenderPatternOffset + 10] = 'Z'; }},
      {"last byte of the subject",
       [](FilterRule& r) { r.Bytes[kSubjectPatternOffset + 30] = 'Q'; }},
      {"user name", [](FilterRule& r) { r.SetUserName("HANSI"); }},
      {"kind (key 2)", [](FilterRule& r) { r.SetKind("pw"); }},
      {"status word", [](FilterRule& r) { r.Bytes[0] = 1; }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.What);
    step.Change(rule);
    for (int key = 1; key <= 2; ++key) {
      EXPECT_EQ(table.KeyOf(&rule, key), table.BuildKey(&rule, key));
      // Another record in between, and the first again.
      EXPECT_EQ(table.KeyOf(&other, key), table.BuildKey(&other, key));
      EXPECT_EQ(table.KeyOf(&rule, key), table.BuildKey(&rule, key));
    }
  }
  // Other key descriptions make other keys of the same bytes.
  KeyDescriptionSet shorter = keys_;
  ASSERT_EQ(ParseKeyLine("* 1 0 1   0 31 1 30", shorter.Keys[0]), "");
  table.KeySet = &shorter;
  EXPECT_EQ(table.KeyOf(&rule, 1), table.BuildKey(&rule, 1));
  EXPECT_EQ(table.KeyOf(&rule, 1).size(), 30U);
  table.KeySet = &keys_;
  EXPECT_EQ(table.KeyOf(&rule, 1), table.BuildKey(&rule, 1));
}

// A table type of its own that builds its keys otherwise, or key
// descriptions of their own, are used by KeyOf, and so by the operations
// that keep the keys of a record.
TEST_F(TableTest, KeyOfUsesTheKeyBuildingOfDerivedTypes) {
  class MarkedKeys : public KeyDescriptionSet {
   public:
    std::string KeyText(const uint8_t* record, int key_number) const override {
      std::string key = KeyDescriptionSet::KeyText(record, key_number);
      if (!key.empty()) key.front() = 'K';
      return key;
    }
  };
  class MarkedTable : public KeyedTable {
   public:
    using KeyedTable::KeyedTable;
    std::string BuildKey(const void* record, int key_number) override {
      std::string key = KeyedTable::BuildKey(record, key_number);
      key += 'T';
      return key;
    }
  };
  MarkedKeys marked_keys;
  static_cast<KeyDescriptionSet&>(marked_keys) = keys_;
  FilterRule rule = Rule("HANS", "", "A");
  const std::string plain = KeyedTable(Base(), kFilterRuleSize, &keys_).KeyOf(&rule, 1);
  ASSERT_EQ(plain.size(), 140U);
  const std::string marked = "K" + plain.substr(1);
  EXPECT_EQ(KeyedTable(Base(), kFilterRuleSize, &marked_keys).KeyOf(&rule, 1), marked);
  EXPECT_EQ(MarkedTable(Base(), kFilterRuleSize, &keys_).KeyOf(&rule, 1), plain + "T");
  EXPECT_EQ(MarkedTable(Base(), kFilterRuleSize, &marked_keys).KeyOf(&rule, 1), marked + "T");
  EXPECT_EQ(MarkedTable(Base(), kFilterRuleSize, nullptr).KeyOf(&rule, 1), "T");

  KeyedTable table(Base(), kFilterRuleSize, &marked_keys);
  table.OpenTable();
  ASSERT_EQ(table.LastError, 0);
  uint16_t error = table.InsertRecord(&rule);
  ASSERT_EQ(error, 0);
  int32_t ref = 0;
  error = table.FindExact(marked, 1, ref);
  EXPECT_EQ(error, 0) << "the key in the index is the descriptions' own";
  table.CloseTable();
}

TEST_F(TableTest, RecordSizeMismatchLeavesTheFileOpenButMovesNoRecord) {
  {
    KeyedTable other(Base(), 200, &keys_);
    other.OpenTable();
    ASSERT_EQ(other.Status, kStatusCreated);
    other.CloseTable();
  }
  KeyedTable table(Base(), kFilterRuleSize, &keys_);
  table.OpenTable();
  EXPECT_EQ(table.LastError, kErrorRecordSize);
  EXPECT_TRUE(IsIndexedFileOpen(table.Handle));
  // A 200-byte record file read into 257-byte buffers, or 257 bytes written
  // into 200-byte records, would go wrong: refused.
  FilterRule rule = Rule("HANS", "", "X");
  uint16_t error = table.InsertRecord(&rule);
  EXPECT_EQ(error, kErrorRecordSize);
  error = table.ReadRecord(&rule, 1);
  EXPECT_EQ(error, kErrorRecordSize);
  EXPECT_EQ(table.LockCount, 0);
  table.CloseTable();
}

// What a crash or a kill can leave behind, at any instant of a change or
// of a rebuild; the next open repairs the table and goes on with it, with
// every rule that was in it.
struct LeftBehind {
  const char* Name;
  void (*Damage)(const std::string& base);
};

void SetByte(const std::string& path, int offset, char value) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(offset);
  file.put(value);
}

void Rename(const std::string& from, const std::string& to) { std::filesystem::rename(from, to); }

// A fresh data file with no indexes, clean, holding the first record of
// the old one: what the data pass of a rebuild has written so far.
void WritePartialNewData(const std::string& base) {
  std::ifstream old_file(base + ".SAV", std::ios::binary);
  std::string bytes(size_t{2} * kFilterRuleSize, '\0');
  old_file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::string header(kFilterRuleSize, '\0');
  const int32_t values[] = {-1, 0, 0, kFilterRuleSize, 0};
  std::memcpy(header.data(), values, sizeof values);
  std::ofstream out(base + ".DAT", std::ios::binary | std::ios::trunc);
  out << header << bytes.substr(kFilterRuleSize);
}

const LeftBehind kLeftBehind[] = {
    {"InUpdateMarkSet", [](const std::string& base) { SetByte(base + ".DAT", 20, 1); }},
    {"IndexFileMissing", [](const std::string& base) { std::filesystem::remove(base + ".IX"); }},
    {"IndexFileCutShortWhileMarked",
     [](const std::string& base) {
       SetByte(base + ".DAT", 20, 1);
       std::filesystem::resize_file(base + ".IX", 10);
     }},
    {"OnlyTheSaveFile", [](const std::string& base) { Rename(base + ".DAT", base + ".SAV"); }},
    {"SaveFileAndPartOfTheNewData",
     [](const std::string& base) {
       Rename(base + ".DAT", base + ".SAV");
       std::filesystem::remove(base + ".IX");
       WritePartialNewData(base);
     }},
    {"SaveFileBesideCompleteFiles",
     [](const std::string& base) { std::filesystem::copy_file(base + ".DAT", base + ".SAV"); }},
};

TEST_F(TableTest, WhatACrashLeavesIsRepairedOnOpen) {
  for (const LeftBehind& c : kLeftBehind) {
    SCOPED_TRACE(c.Name);
    for (const char* extension : {".DAT", ".IX", ".DIA", ".SAV", ".MSG"}) {
      std::filesystem::remove(Base() + extension);
    }
    const FilterRule rules[] = {Rule("HANS", "", "A"), Rule("EVA", "", "B"), Rule("OTTO", "", "C"),
                                Rule("HANS", "", "D", "GW")};
    {
      KeyedTable& table = Open();
      uint16_t error = 0;
      for (const FilterRule& rule : rules) {
        FilterRule copy = rule;
        error = table.InsertRecord(&copy);
        ASSERT_EQ(error, 0);
      }
      FilterRule gone = rules[1];
      error = table.RemoveRecordOf(&gone);
      ASSERT_EQ(error, 0);
      table.CloseTable();
      table_.reset();
    }
    c.Damage(Base());

    KeyedTable table(Base(), kFilterRuleSize, &keys_);
    {
      testing::ConsoleCapture console;  // the repair's count line
      table.OpenTable();
    }
    EXPECT_EQ(table.LastError, 0);
    ASSERT_TRUE(IsIndexedFileOpen(table.Handle));
    EXPECT_EQ(CheckAllIndexTrees(table.Handle), "");
    EXPECT_EQ(KeyCount(table.Handle, 1), 3);
    EXPECT_EQ(FreeRecords(table.Handle), 0);
    for (int i : {0, 2, 3}) {
      std::string key = table.BuildKey(rules[i].data(), 1);
      int32_t ref = 0;
      uint16_t error = table.FindExact(key, 1, ref);
      EXPECT_EQ(error, 0) << i;
    }
    table.CloseTable();
    EXPECT_FALSE(std::filesystem::exists(Base() + ".SAV"));
    std::ifstream dat(Base() + ".DAT", std::ios::binary);
    dat.seekg(20);
    EXPECT_EQ(dat.get(), 0);
  }
}

TEST_F(TableTest, MissingFilesWithoutCreateOnOpen) {
  KeyedTable table(Base(), kFilterRuleSize, &keys_);
  table.CreateOnOpen = false;
  table.OpenTable();
  EXPECT_EQ(table.LastError, kIsamFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(Base() + ".DAT"));
}

// Only the outermost Lock and the last Unlock reach the engine. On a table
// that is not open the engine refuses every call (kIsamBadFileHandle),
// which shows which calls reached it.
TEST_F(TableTest, LockNestsAndReachesTheEngineOnce) {
  KeyedTable table(Base(), kFilterRuleSize, &keys_);
  uint16_t error = table.Lock();
  EXPECT_EQ(error, kIsamBadFileHandle);
  EXPECT_EQ(table.Status, kStatusFailed);
  EXPECT_EQ(table.LockCount, 0);

  table.LockCount = 1;  // as if the outer Lock had succeeded
  error = table.Lock();
  EXPECT_EQ(error, 0);
  EXPECT_EQ(table.Status, kStatusLocked);
  EXPECT_EQ(table.LockCount, 2);
  error = table.Unlock();
  EXPECT_EQ(error, 0);
  EXPECT_EQ(table.LockCount, 1);
  error = table.Unlock();
  EXPECT_EQ(error, kIsamBadFileHandle);  // the last one goes to the engine
  EXPECT_EQ(table.LockCount, 1);
  table.LockCount = 0;
  error = table.Unlock();
  EXPECT_EQ(error, 0);  // harmless at 0
  EXPECT_EQ(table.LockCount, 0);
}

TEST_F(TableTest, LockUnlockOnAnOpenTable) {
  KeyedTable& table = Open();
  uint16_t error = table.Lock();
  error = table.Lock();
  EXPECT_EQ(table.LockCount, 2);
  error = table.Unlock();
  error = table.Unlock();
  EXPECT_EQ(error, 0);
  EXPECT_EQ(table.LockCount, 0);
}

TEST_F(TableTest, TryLockAndTryUnlock) {
  KeyedTable& table = Open();
  const uint16_t wait = LockWaitTime;
  uint16_t error = table.TryLock();
  EXPECT_EQ(error, 0);
  EXPECT_EQ(table.LockCount, 1);
  EXPECT_EQ(LockWaitTime, wait);
  error = table.TryLock();
  EXPECT_EQ(error, kErrorAlreadyLocked);
  EXPECT_EQ(table.LastError, 0) << "the open's: the error is the result alone";
  EXPECT_EQ(table.LockCount, 1);
  error = table.TryUnlock();
  EXPECT_EQ(error, 0);
  EXPECT_EQ(table.LockCount, 0);
  EXPECT_EQ(table.TryUnlock(), 0) << "at 0 it does nothing";
  EXPECT_EQ(table.LockCount, 0);
}

TEST_F(TableTest, TableListHoldsConstructedTables) {
  size_t before = Tables().Count();
  {
    KeyedTable& table = Open();
    EXPECT_EQ(Tables().Count(), before + 1);
    EXPECT_EQ(Tables().At(Tables().Count() - 1), &table);
    Tables().CloseAll();
    EXPECT_FALSE(IsIndexedFileOpen(table.Handle));
    Tables().OpenAll();
    EXPECT_TRUE(IsIndexedFileOpen(table.Handle));
    EXPECT_EQ(table.Status, kStatusOpened);
  }
  table_.reset();  // destruction closes the open table
  EXPECT_EQ(Tables().Count(), before);
  EXPECT_EQ(CloseAllIndexedFiles(), 0);
}

TEST(NetworkDrive, FileSystemTypes) {
  struct Case {
    int64_t Magic;
    bool Network;
  };
  const Case cases[] = {
      {0x6969, true},      {0xFF534D42, true}, {0xFE534D42, true},
      {0x517B, true},      {0x01021997, true}, {0x00C36400, true},
      {0x6B414653, true},  {0x73757245, true}, {0x65735546, false},  // FUSE
      {0xEF53, false},                                               // ext4
      {0x01021994, false},                                           // tmpfs
      {0x9123683E, false},                                           // btrfs
      {0x58465342, false},                                           // xfs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Magic);
    EXPECT_EQ(IsNetworkFileSystemType(c.Magic), c.Network);
  }
  EXPECT_FALSE(IsOnNetworkDrive("/nonexistent-dir/x/WORTSIEB"));
}

}  // namespace
}  // namespace wortsieb
