#include "store/table_maintenance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "isam/error_numbers.h"
#include "isam/isam.h"
#include "isam/tree_check.h"
#include "reorg/table_alone.h"
#include "reorg/transfer_buffers.h"
#include "store/table_info.h"
#include "support/console_capture.h"
#include "support/holding_process.h"
#include "support/other_copy.h"
#include "table_fixture.h"
#include "util/console.h"
#include "util/cp437.h"
#include "util/record_lock.h"

namespace wortsieb {
namespace {

// Copies the bytes out because the numbers lie at odd offsets such as 65, where an int32_t must
// not be read through a pointer.
int32_t Int32At(const TableInfo& info, int offset) {
  int32_t v = 0;
  std::memcpy(&v, info.Bytes + offset, 4);
  return v;
}

// The line ends in a carriage return alone, so the next count overwrites it. The number may have
// six digits at most: with seven, 6 - number.size() would wrap round to a huge unsigned length.
std::string CountLine(int n) {
  const std::string number = std::to_string(n);
  return Cp437("Datensätze: ") + std::string(6 - number.size(), ' ') + number + "\r";
}

class MaintenanceTest : public TableTest {
 protected:
  // Ten rules in slots 1 to 10, those of slots 2, 5 and 8 removed again.
  void TenSlotsThreeFree(KeyedTable& table) {
    uint16_t error = 0;
    for (int i = 1; i <= 10; ++i) {
      FilterRule rule = Rule(("U" + std::to_string(100 + i)).c_str(), "", "X");
      error = table.InsertRecord(&rule);
      ASSERT_EQ(error, 0);
    }
    for (int i : {2, 5, 8}) {
      error = table.RemoveRecord(i);
      ASSERT_EQ(error, 0);
    }
  }
};

TEST_F(MaintenanceTest, ReorganizeCompactsAnOpenTableAndCountsOnOneLine) {
  KeyedTable& table = Open();
  TenSlotsThreeFree(table);
  testing::ConsoleCapture console;
  table.Reorganize();
  const std::string shown = console.Take();
  EXPECT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(table.LastError, 0);
  EXPECT_EQ(CurrentTable, &table);
  EXPECT_EQ(ProgressHook, ShowRecordCount);
  ASSERT_TRUE(IsIndexedFileOpen(table.Handle));
  EXPECT_EQ(FileLengthInRecords(table.Handle), 8);
  EXPECT_EQ(FreeRecords(table.Handle), 0);
  EXPECT_EQ(CheckAllIndexTrees(table.Handle), "");
  const int kept[] = {101, 103, 104, 106, 107, 109, 110};
  for (int ref = 1; ref <= 7; ++ref) {
    FilterRule rule;
    uint16_t error = table.ReadRecord(&rule, ref);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(rule.UserName(), "U" + std::to_string(kept[ref - 1])) << ref;
  }
  // The data pass reads ten slots; each index pass seven records.
  std::string expected;
  for (int n = 1; n <= 10; ++n) expected += CountLine(n);
  for (int pass = 1; pass <= 2; ++pass) {
    for (int n = 1; n <= 7; ++n) expected += CountLine(n);
  }
  EXPECT_EQ(shown, expected);
}

// A reorganisation that fails part-way (here: no memory for its record
// buffers) puts the old data file back; the index file is gone, so the
// reopen fails, and the next open repairs the table with every rule.
TEST_F(MaintenanceTest, AFailedReorganizationLeavesTheOldDataForTheNextOpen) {
  KeyedTable& table = Open();
  TenSlotsThreeFree(table);
  // Brings the changes to disk first, so that the bytes read next are the full state the failed
  // run has to restore.
  table.FlushTable();
  std::ifstream in(Base() + ".DAT", std::ios::binary);
  const std::string data(std::istreambuf_iterator<char>(in), {});
  // The original function is put back straight after the call, since the repair in OpenTable below
  // needs its buffers too.
  int64_t (*plentiful)() = LargestFreeBlock;
  LargestFreeBlock = [] { return int64_t{0}; };
  table.Reorganize();
  LargestFreeBlock = plentiful;
  EXPECT_EQ(IsamError, kIsamRebuildNoMemory);
  // The first error, not the reopen's kIsamNotClosedProperly.
  EXPECT_EQ(table.LastError, kIsamRebuildNoMemory);
  EXPECT_FALSE(IsIndexedFileOpen(table.Handle));
  std::ifstream again(Base() + ".DAT", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), data);
  {
    testing::ConsoleCapture console;
    table.OpenTable();
  }
  EXPECT_EQ(table.LastError, 0);
  EXPECT_EQ(UsedRecords(table.Handle), 7);
  EXPECT_EQ(FreeRecords(table.Handle), 0);
}

// The count line is on the console as soon as it is written, also while
// the console gathers whole lines.
// Into a file the count lines are gathered behind the lines before them:
// nothing goes out at once, all of it once the first count has waited
// 100 ms, and a count that waits goes out before the next line.
TEST_F(MaintenanceTest, TheCountLineIsGatheredForAFileAndWaitsAtMost100Ms) {
  testing::ConsoleCapture console;
  const auto written = [] {
    struct stat st {};
    EXPECT_EQ(::fstat(STDOUT_FILENO, &st), 0);
    return static_cast<size_t>(st.st_size);
  };
  ConsoleLine("gathered");
  ShowRecordCount(1, 42, 0, nullptr, 0);
  ShowRecordCount(1, 43, 0, nullptr, 0);
  EXPECT_EQ(written(), 0u);
  ::usleep(110 * 1000);
  ShowRecordCount(1, 44, 0, nullptr, 0);
  std::string expected = "gathered\r\n" + CountLine(42) + CountLine(43) + CountLine(44);
  EXPECT_EQ(written(), expected.size());
  ShowRecordCount(1, 45, 0, nullptr, 0);
  EXPECT_EQ(written(), expected.size());
  ConsoleLine("next");
  expected += CountLine(45);
  EXPECT_EQ(written(), expected.size());
  expected += "next\r\n";
  EXPECT_EQ(console.Take(), expected);
}

// Counts up to six places are right-aligned, longer ones stand as they are.
TEST_F(MaintenanceTest, TheCountLineHoldsTheCountInSixPlaces) {
  // The expected texts are written out because CountLine cannot pad a number longer than six
  // digits.
  const std::pair<int32_t, const char*> cases[] = {{0, "     0"},
                                                   {7, "     7"},
                                                   {123456, "123456"},
                                                   {1234567, "1234567"},
                                                   {INT32_MAX, "2147483647"}};
  for (const auto& [count, shown] : cases) {
    testing::ConsoleCapture console;
    ShowRecordCount(1, count, 0, nullptr, 0);
    EXPECT_EQ(console.Take(), Cp437("Datensätze: ") + shown + "\r") << count;
  }
}

TEST_F(MaintenanceTest, RebuildTableConvertsToTheTableRecordSize) {
  {
    KeyedTable old_table(Base(), 200, &keys_);
    old_table.OpenTable();
    ASSERT_EQ(old_table.Status, kStatusCreated);
    uint16_t error = 0;
    for (const char* user : {"HANS", "EVA", "OTTO"}) {
      FilterRule rule = Rule(user, "", "X");
      error = old_table.InsertRecord(&rule);
      ASSERT_EQ(error, 0);
    }
    error = old_table.RemoveRecord(2);
    old_table.CloseTable();
  }
  KeyedTable table(Base(), kFilterRuleSize, &keys_);
  table.OpenTable();
  EXPECT_EQ(table.LastError, kErrorRecordSize);
  int32_t count = -1;
  {
    testing::ConsoleCapture console;
    table.RebuildTable(count, LockWaitTime);
  }
  EXPECT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(table.LastError, 0);
  EXPECT_EQ(count, 3);  // the record slots of the old file
  ASSERT_TRUE(IsIndexedFileOpen(table.Handle));
  EXPECT_EQ(RecordLength(table.Handle), kFilterRuleSize);
  EXPECT_EQ(UsedRecords(table.Handle), 2);
  FilterRule rule;
  uint16_t error = table.ReadRecord(&rule, 2);  // the table works with whole records again
  EXPECT_EQ(error, 0);
  EXPECT_EQ(rule.UserName(), "OTTO");
  for (int i = 200; i < kFilterRuleSize; ++i) EXPECT_EQ(rule.Bytes[i], 0) << i;
}

TEST_F(MaintenanceTest, RebuildTableWithoutADataFileLeavesTheCountAlone) {
  KeyedTable table(Base(), kFilterRuleSize, &keys_);
  int32_t count = -1;
  table.RebuildTable(count, LockWaitTime);
  EXPECT_EQ(IsamError, kIsamNoDataNoSave);
  EXPECT_EQ(count, -1);
  EXPECT_FALSE(std::filesystem::exists(Base() + ".DAT"));
}

// Another copy of the program has the table open: the reorganisation
// waits for it, then gives up having changed nothing.
TEST_F(MaintenanceTest, ReorganizeWaitsForAnotherCopyAndChangesNothing) {
  {
    KeyedTable& table = Open();
    TenSlotsThreeFree(table);
    table.CloseTable();
    // This copy must not hold the files itself, or the wait below would not be due to the other
    // copy alone.
    table_.reset();
  }
  const auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string data = bytes(Base() + ".DAT");
  const std::string index = bytes(Base() + ".IX");
  // Limits the wait, so that the test comes to the timeout quickly.
  AloneWaitTime = 200;
  {
    testing::OtherCopy other(Base() + ".DAT");
    // If the other copy did not hold the file, Reorganize would simply succeed and the checks
    // below would say nothing about waiting.
    ASSERT_TRUE(other.Holding());
    KeyedTable table(Base(), kFilterRuleSize, &keys_);
    table.Reorganize();
    EXPECT_EQ(IsamError, kIsamLockTimeout);
  }
  AloneWaitTime = 0;
  EXPECT_EQ(bytes(Base() + ".DAT"), data);
  EXPECT_EQ(bytes(Base() + ".IX"), index);
  // A save file would show that the rebuild had already begun to move the old data aside.
  EXPECT_FALSE(std::filesystem::exists(Base() + ".SAV"));
}

// The wait handed to a rebuild is its wait for another copy that has the
// table open, in place of the engine's LockWaitTime.
TEST_F(MaintenanceTest, ARebuildWaitsForAnotherCopyByTheWaitItIsHanded) {
  {
    KeyedTable& table = Open();
    TenSlotsThreeFree(table);
    table.CloseTable();
    table_.reset();
  }
  const uint16_t wait = LockWaitTime;
  LockWaitTime = 3000;
  constexpr uint16_t kWait = 30;
  {
    testing::OtherCopy other(Base() + ".DAT");
    ASSERT_TRUE(other.Holding());
    KeyedTable table(Base(), kFilterRuleSize, &keys_);
    int32_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    table.RebuildTable(count, kWait);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(IsamError, kIsamLockTimeout);
    EXPECT_GE(waited, std::chrono::milliseconds(4 * kWait));
    EXPECT_LT(waited, std::chrono::milliseconds(LockWaitTime));
  }
  LockWaitTime = wait;
  EXPECT_EQ(std::filesystem::file_size(Base() + ".DAT"), 11u * kFilterRuleSize);
  EXPECT_FALSE(std::filesystem::exists(Base() + ".SAV"));
}

// In network mode, an open that gave up waiting for the busy table (here
// another process held the open lock) is followed by a reorganisation
// that gives up too, having changed nothing, until the table is asked
// again (here a lock, refused on the table that is not open): the
// reorganisation after that goes ahead.
TEST_F(MaintenanceTest, AReorganisationAfterAnOpenThatGaveUpGivesUpUntilTheTableIsAsked) {
  if (NetWareKind() == 0) GTEST_SKIP() << "no byte-range lock service on this machine";
  StopEngine();
  ASSERT_GT(StartEngine(1, 0), 0) << IsamError;
  const uint16_t wait = LockWaitTime;
  LockWaitTime = 20;
  {
    KeyedTable& table = Open();
    TenSlotsThreeFree(table);
    table.CloseTable();
    table_.reset();
  }
  KeyedTable table(Base(), kFilterRuleSize, &keys_);
  {
    const std::string dialog = Base() + ".DIA";
    const testing::HoldingProcess holder([&dialog] {
      const int fd = ::open(dialog.c_str(), O_RDWR);
      return fd >= 0 && LockRecordRange(fd, 3, 1, 0) == kRangeDone;
    });
    ASSERT_TRUE(holder.Holding());
    table.OpenTable();
    ASSERT_EQ(table.LastError, kIsamOpenLockFailed);
  }
  // The table is free again, but nothing has asked it since the open.
  table.Reorganize();
  EXPECT_EQ(IsamError, kIsamOpenLockFailed);
  EXPECT_EQ(table.LastError, kIsamOpenLockFailed);
  EXPECT_EQ(std::filesystem::file_size(Base() + ".DAT"), 11u * kFilterRuleSize);

  EXPECT_EQ(table.Lock(), kIsamBadFileHandle);
  {
    testing::ConsoleCapture console;  // the rebuild's count line
    table.Reorganize();
  }
  EXPECT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(table.LastError, 0);
  EXPECT_EQ(std::filesystem::file_size(Base() + ".DAT"), 8u * kFilterRuleSize);
  LockWaitTime = wait;
}

TEST_F(TableTest, TableInfoOfAnOpenTable) {
  KeyedTable& table = Open();
  FilterRule a = Rule("HANS", "", "X");
  FilterRule b = Rule("EVA", "", "Y");
  ASSERT_EQ(table.InsertRecord(&a), 0);
  ASSERT_EQ(table.InsertRecord(&b), 0);
  TableInfo info;
  table.GetTableInfo(info);
  EXPECT_GT(info.Bytes[0], 0);
  EXPECT_LE(info.Bytes[0], 64);
  EXPECT_EQ(Int32At(info, 65), 2);
  EXPECT_EQ(Int32At(info, 69), 2);
  EXPECT_EQ(Int32At(info, 73), 0);
  EXPECT_EQ(Int32At(info, 77), 2);
  EXPECT_EQ(Int32At(info, 81), 2);
  EXPECT_EQ(Int32At(info, 97), kFilterRuleSize);
  EXPECT_EQ(info.Bytes[102], 0);

  table.CloseTable();
  table.GetTableInfo(info);
  for (uint8_t byte : info.Bytes) EXPECT_EQ(byte, 0);
}

TEST_F(TableTest, ConvertRecordGrowsShrinksAndDropsFreeRecords) {
  // The table is never opened: the conversion needs only its record size, 8, as the length of the
  // result.
  KeyedTable table(Base(), 8, &keys_);
  uint8_t old_record[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t converted[8];
  // The filler shows up any byte that the conversion fails to write.
  std::memset(converted, 0xEE, sizeof converted);
  EXPECT_TRUE(table.ConvertRecord(old_record, converted, 12));
  EXPECT_EQ(std::memcmp(converted, old_record, 8), 0);
  // Only 6 old bytes are given, so bytes 6 and 7, which still hold 3 and 4 from the call before,
  // must become 0.
  EXPECT_TRUE(table.ConvertRecord(old_record, converted, 6));
  const uint8_t grown[8] = {0, 0, 0, 0, 1, 2, 0, 0};
  EXPECT_EQ(std::memcmp(converted, grown, 8), 0);
  // The first four bytes are 0 in a record in use. Any other value marks a free one, and the false
  // result tells the caller to leave it out.
  old_record[0] = 5;  // a free record
  EXPECT_FALSE(table.ConvertRecord(old_record, converted, 12));
}

}  // namespace
}  // namespace wortsieb
