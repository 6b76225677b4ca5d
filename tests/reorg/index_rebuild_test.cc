#include "reorg/index_rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>

#include "isam/error_numbers.h"
#include "isam/indexed_file.h"
#include "isam/page_pool.h"
#include "isam/status.h"
#include "isam/tree_check.h"
#include "reorg/table_alone.h"
#include "reorg/transfer_buffers.h"
#include "reorg_fixture.h"
#include "support/other_copy.h"

namespace wortsieb {
namespace {

using reorg_testing::Bytes;
using reorg_testing::HeaderField;
using reorg_testing::ReadFile;
using reorg_testing::ReorgTest;
using reorg_testing::WriteFile;
using Calls = std::vector<std::vector<int32_t>>;

constexpr int kLength = 40;

// A record in use: key 1 is the counted text at offset 4, key 2 the one
// character at offset 30 (it may repeat).
Bytes Record(const std::string& key1, char key2) {
  // The first four bytes stay zero, which marks the slot as in use; a deleted record has a nonzero
  // number there. Key 1 must end before offset 30, or key 2 would overwrite part of it.
  Bytes record(kLength, 0);
  record[4] = static_cast<uint8_t>(key1.size());
  std::copy(key1.begin(), key1.end(), record.begin() + 5);
  record[30] = static_cast<uint8_t>(key2);
  record[39] = '\r';  // dumped as it stands
  return record;
}

// The header fills a whole slot, so record n begins at n * kLength and a file of two records has
// 120 bytes. The -1 at offset 0 says that no record is free, and the mark at offset 20 stays 0.
Bytes DataFileOf(const std::vector<Bytes>& records) {
  Bytes file(kLength, 0);
  StoreInt32(file.data() + 0, -1);
  StoreInt32(file.data() + 8, static_cast<int32_t>(records.size()));
  StoreInt32(file.data() + 12, kLength);
  StoreInt32(file.data() + 16, 2);
  for (const Bytes& r : records) file.insert(file.end(), r.begin(), r.end());
  return file;
}

Calls calls;
int32_t pool_size_seen = 0;  // the pool size a progress call last saw
int fail_key_at = 0;         // the key-function call that fails

void Record(uint16_t pass, int32_t read, int32_t taken, const void* /*record*/, uint16_t length) {
  calls.push_back({pass, read, taken});
}

// The call counter runs only while fail_key_at is set and returns to 0 when the failure fires, so
// the next test counts from the start. The failure is reported through IsamFail, since an empty
// key alone is a valid result.
std::string KeyOf(const void* record, int key_number) {
  static int call = 0;
  if (fail_key_at != 0 && ++call == fail_key_at) {
    call = 0;
    IsamFail(kIsamSystemError);
    return {};
  }
  const auto* bytes = static_cast<const uint8_t*>(record);
  if (key_number == 1) return std::string(reinterpret_cast<const char*>(bytes) + 5, bytes[4]);
  return std::string(1, static_cast<char>(bytes[30]));
}

// Index 1 takes keys of up to 20 bytes and refuses repeats, index 2 takes one byte and allows
// them; the third slot is unused.
const IndexLayout kLayout = {{{20, 0}, {1, 1}, {0, 0}}};

class IndexRebuildTest : public ReorgTest {
 protected:
  void SetUp() override {
    ReorgTest::SetUp();
    calls.clear();
    fail_key_at = 0;
    ProgressHook = Record;
    AloneWaitTime = 200;
  }
  void TearDown() override {
    AloneWaitTime = 0;
    ReorgTest::TearDown();
  }
  bool Rebuild() {
    bool log_written = false;
    RebuildIndexes(Base(), 2, kLayout, KeyOf, UnaddableRecords::kDelete, log_written);
    log_written_ = log_written;
    return IsamSucceeded;
  }
  IndexedFile* OpenPlainly() {
    IndexedFile* file = nullptr;
    OpenIndexedFile(file, Base());
    return file;
  }
  bool log_written_ = false;
};

// Records 3 and 7 share key 1: the later one is logged, dumped and deleted,
// and never reaches index 2.
TEST_F(IndexRebuildTest, ARecordWhoseKeyIsTakenIsLoggedAndDeleted) {
  std::vector<Bytes> records;
  for (const char* key : {"A", "B", "DUP", "C", "D", "E", "DUP", "F"})
    records.push_back(Record(key, 'x'));
  records[6][30] = 'y';
  WriteFile(File("DAT"), DataFileOf(records));
  ASSERT_TRUE(Rebuild()) << IsamError;
  EXPECT_TRUE(log_written_);
  std::string dump(records[6].begin(), records[6].end());
  const Bytes log = ReadFile(File("MSG"));
  EXPECT_EQ(std::string(log.begin(), log.end()),
            "Key:<DUP> KeyNr: 1 Ref: 7 not added\r\nData record deleted - Dump follows\r\n" + dump +
                "\r\n\r\n");
  // The pass counts the keys it takes; the refusal is found once they are
  // sorted.
  EXPECT_EQ(calls, (Calls{{1, 1, 1},
                          {1, 2, 2},
                          {1, 3, 3},
                          {1, 4, 4},
                          {1, 5, 5},
                          {1, 6, 6},
                          {1, 7, 7},
                          {1, 8, 8},
                          {2, 1, 1},
                          {2, 2, 2},
                          {2, 3, 3},
                          {2, 4, 4},
                          {2, 5, 5},
                          {2, 6, 6},
                          {2, 7, 7}}));
  const Bytes data = ReadFile(File("DAT"));
  EXPECT_NE(LoadInt32(data.data() + ptrdiff_t{7} * kLength), 0);  // record 7 is free
  EXPECT_EQ(HeaderField(data, 16), 2);
  EXPECT_EQ(data[20], 0);

  IndexedFile* file = OpenPlainly();
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(CheckAllIndexTrees(file), "");
  EXPECT_EQ(KeyCount(file, 1), 7);
  EXPECT_EQ(KeyCount(file, 2), 7);
  EXPECT_TRUE(KeyExists(file, 1, 3, "DUP"));
  EXPECT_FALSE(KeyExists(file, 2, 7, "y"));
  EXPECT_EQ(UsedRecords(file), 7);
  CloseIndexedFile(file);
}

// Refused records are logged in record order, not in the order of their
// keys.
TEST_F(IndexRebuildTest, RefusedRecordsAreLoggedInRecordOrder) {
  WriteFile(File("DAT"),
            DataFileOf({Record("A", 'x'), Record("B", 'x'), Record("B", 'x'), Record("A", 'x')}));
  ASSERT_TRUE(Rebuild()) << IsamError;
  const Bytes log = ReadFile(File("MSG"));
  const std::string text(log.begin(), log.end());
  const size_t three = text.find("Key:<B> KeyNr: 1 Ref: 3 not added");
  const size_t four = text.find("Key:<A> KeyNr: 1 Ref: 4 not added");
  ASSERT_NE(three, std::string::npos);
  ASSERT_NE(four, std::string::npos);
  EXPECT_LT(three, four);
  IndexedFile* file = OpenPlainly();
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(KeyCount(file, 1), 2);
  EXPECT_TRUE(KeyExists(file, 1, 1, "A"));
  EXPECT_TRUE(KeyExists(file, 1, 2, "B"));
  EXPECT_EQ(UsedRecords(file), 2);
  CloseIndexedFile(file);
}

// A later unique index that refuses a record: the record loses the entry
// it got in the index built before (a tree built from the bottom up, now
// changed through the engine) and is deleted.
TEST_F(IndexRebuildTest, ARecordRefusedByTheSecondIndexLosesItsFirstEntry) {
  std::vector<Bytes> records;
  for (int i = 0; i < 250; ++i) {
    records.push_back(Record("K" + std::to_string(i), 'a'));
    records.back()[30] = static_cast<uint8_t>(i);
  }
  records[200][30] = records[10][30];  // record 201 repeats record 11's key 2
  WriteFile(File("DAT"), DataFileOf(records));
  const IndexLayout unique_second = {{{20, 0}, {1, 0}, {0, 0}}};
  bool log_written = false;
  RebuildIndexes(Base(), 2, unique_second, KeyOf, UnaddableRecords::kDelete, log_written);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_TRUE(log_written);
  const Bytes log = ReadFile(File("MSG"));
  const std::string entry = "Key:<\n> KeyNr: 2 Ref: 201 not added\r\n";
  ASSERT_GE(log.size(), entry.size());
  EXPECT_EQ(std::string(log.begin(), log.begin() + static_cast<ptrdiff_t>(entry.size())), entry);
  IndexedFile* file = OpenPlainly();
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(CheckAllIndexTrees(file), "");
  EXPECT_EQ(KeyCount(file, 1), 249);
  EXPECT_EQ(KeyCount(file, 2), 249);
  EXPECT_FALSE(KeyExists(file, 1, 201, "K200"));
  EXPECT_TRUE(KeyExists(file, 1, 11, "K10"));
  EXPECT_EQ(UsedRecords(file), 249);
  CloseIndexedFile(file);
}

// A table whose indexes take many times the pool's buffers, its keys in
// no order: the pool stays at its size while the rebuild fills them (the
// pages go out as their buffers are needed), may grow again afterwards, and
// every key is in its index, the trees sound.
TEST_F(IndexRebuildTest, ATableFarLargerThanThePoolKeepsThePoolAtItsSize) {
  constexpr int kRecords = 40000;
  std::vector<int> order(kRecords);
  for (int i = 0; i < kRecords; ++i) order[i] = i;
  std::mt19937 random(24);
  std::shuffle(order.begin(), order.end(), random);
  std::vector<Bytes> records;
  records.reserve(kRecords);
  auto key_of = [](int i) {
    std::string key = "KEY" + std::to_string(i);
    return key + std::string(20 - key.size(), '.');
  };
  for (int i : order) records.push_back(Record(key_of(i), static_cast<char>('a' + i % 26)));
  WriteFile(File("DAT"), DataFileOf(records));
  const int32_t size = PagePoolSize();
  const int32_t cap = PagePoolCap();
  ASSERT_GT(cap, size);
  ProgressHook = [](uint16_t, int32_t, int32_t, const void*, uint16_t) {
    if (PagePoolSize() != pool_size_seen) pool_size_seen = PagePoolSize();
  };
  pool_size_seen = size;
  ASSERT_TRUE(Rebuild()) << IsamError;
  EXPECT_EQ(pool_size_seen, size);
  EXPECT_EQ(PagePoolSize(), size);
  EXPECT_EQ(PagePoolCap(), cap);

  IndexedFile* file = OpenPlainly();
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_GT(file->Descriptors[1].Allocated + file->Descriptors[2].Allocated, size);
  EXPECT_EQ(CheckAllIndexTrees(file), "");
  EXPECT_EQ(KeyCount(file, 1), kRecords);
  EXPECT_EQ(KeyCount(file, 2), kRecords);
  for (int n : {1, 777, kRecords / 2, kRecords}) {
    EXPECT_TRUE(KeyExists(file, 1, n, key_of(order[n - 1]))) << n;
  }
  CloseIndexedFile(file);
}

TEST_F(IndexRebuildTest, NoLogWithoutRefusedKeysAndEmptyKeysAreKept) {
  WriteFile(File("DAT"), DataFileOf({Record("A", 'x'), Record("", 'x'), Record("B", 'z')}));
  WriteFile(File("MSG"), Bytes(5, 'o'));  // an old log
  WriteFile(File("IX"), Bytes(3, 0));     // an old, broken index file
  ASSERT_TRUE(Rebuild()) << IsamError;
  EXPECT_FALSE(log_written_);
  EXPECT_FALSE(std::filesystem::exists(File("MSG")));
  IndexedFile* file = OpenPlainly();
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_TRUE(KeyExists(file, 1, 2, ""));
  EXPECT_EQ(KeyCount(file, 1), 3);
  EXPECT_EQ(KeyCount(file, 2), 3);
  CloseIndexedFile(file);
}

TEST_F(IndexRebuildTest, AHeaderOnlyFileGetsAnEmptyIndex) {
  WriteFile(File("DAT"), DataFileOf({}));
  ASSERT_TRUE(Rebuild()) << IsamError;
  EXPECT_TRUE(calls.empty());
  IndexedFile* file = OpenPlainly();
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(KeyCount(file, 1), 0);
  CloseIndexedFile(file);
}

// A header that disagrees with its file: nothing is touched.
TEST_F(IndexRebuildTest, BadHeadersChangeNothing) {
  struct Case {
    const char* Name;
    void (*Spoil)(Bytes& data);
  };
  // The unspoilt file has 120 bytes, a record count of 2 and no free record. Each case breaks one
  // of these facts: 121 bytes, for example, is no multiple of 40, and a free list starting at
  // record 2 contradicts the zero at the start of that record.
  const Case cases[] = {
      {"OneByteLonger", [](Bytes& d) { d.push_back(0); }},
      {"RecordLengthZero", [](Bytes& d) { StoreInt32(d.data() + 12, 0); }},
      {"AllocatedDisagrees", [](Bytes& d) { StoreInt32(d.data() + 8, 1); }},
      {"HeadIsARecordInUse", [](Bytes& d) { StoreInt32(d.data() + 0, 2); }},
      {"HeadIsZero", [](Bytes& d) { StoreInt32(d.data() + 0, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes data = DataFileOf({Record("A", 'x'), Record("B", 'x')});
    c.Spoil(data);
    WriteFile(File("DAT"), data);
    // Filler rather than a real index: it only has to be found again byte for byte.
    const Bytes index(30, 7);
    WriteFile(File("IX"), index);
    EXPECT_FALSE(Rebuild());
    EXPECT_EQ(IsamError, kIsamDataHeaderMismatch);
    EXPECT_EQ(ReadFile(File("DAT")), data);
    EXPECT_EQ(ReadFile(File("IX")), index);
  }
}

// A rebuild that stops part-way keeps what it added, and the data file's
// mark sends the file to its repair on the next open.
TEST_F(IndexRebuildTest, AFailingKeyFunctionStopsTheRebuildAndLeavesItMarked) {
  WriteFile(File("DAT"), DataFileOf({Record("A", 'x'), Record("B", 'x'), Record("C", 'x')}));
  // Index 1 is built first, so the calls for A and B succeed and the one for C fails, which leaves
  // two keys in index 1.
  fail_key_at = 3;
  EXPECT_FALSE(Rebuild());
  EXPECT_EQ(IsamError, kIsamIndexCallback);
  EXPECT_EQ(ReadFile(File("DAT"))[20], 1);
  IndexedFile* file = OpenPlainly();
  EXPECT_EQ(IsamError, kIsamNotClosedProperly);
  // This way of opening accepts the marked file that the plain open refused, and closing it leaves
  // the mark set.
  OpenIndexedFileToRebuild(file, Base());
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(KeyCount(file, 1), 2);
  CloseIndexedFile(file);
  EXPECT_EQ(ReadFile(File("DAT"))[20], 1);
}

TEST_F(IndexRebuildTest, NoMemoryForTheRecordBuffer) {
  WriteFile(File("DAT"), DataFileOf({Record("A", 'x')}));
  int64_t (*plentiful)() = LargestFreeBlock;
  LargestFreeBlock = [] { return int64_t{0}; };
  EXPECT_FALSE(Rebuild());
  // Put back before the remaining checks, since the replacement is global and would starve later
  // tests.
  LargestFreeBlock = plentiful;
  EXPECT_EQ(IsamError, kIsamRebuildNoMemory);
  EXPECT_EQ(ReadFile(File("DAT"))[20], 1);  // the index is not there: repaired on open
}

TEST_F(IndexRebuildTest, WaitsForAnotherCopyAndChangesNothing) {
  const Bytes data = DataFileOf({Record("A", 'x')});
  WriteFile(File("DAT"), data);
  const Bytes index(30, 7);
  WriteFile(File("IX"), index);
  // Holds the data file until the end of the test, so the rebuild runs into its time limit.
  testing::OtherCopy other(File("DAT"));
  ASSERT_TRUE(other.Holding());
  EXPECT_FALSE(Rebuild());
  EXPECT_EQ(IsamError, kIsamLockTimeout);
  EXPECT_EQ(ReadFile(File("DAT")), data);
  EXPECT_EQ(ReadFile(File("IX")), index);
}

}  // namespace
}  // namespace wortsieb
