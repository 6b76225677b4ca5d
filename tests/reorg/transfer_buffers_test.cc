#include "reorg/transfer_buffers.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "isam/error_numbers.h"
#include "isam/status.h"
#include "reorg_fixture.h"

namespace wortsieb {
namespace {

using reorg_testing::Bytes;
using reorg_testing::DataFile;
using reorg_testing::ReadFile;
using reorg_testing::ReorgTest;
using reorg_testing::Tags;
using reorg_testing::WriteFile;

// Free memory as a test sets it: a budget that the transfer buffers use up.
int64_t budget = 0;
int64_t BudgetLeft() {
  int64_t used = 0;
  if (const ReadAheadWindow* w = TheReadAheadWindow())
    used += int64_t{w->Capacity} * w->RecordLength;
  if (const WriteBehindBuffer* b = TheWriteBehindBuffer())
    used += int64_t{b->Capacity} * b->RecordLength;
  return budget - used;
}

class TransferBuffersTest : public ReorgTest {
 protected:
  void TearDown() override {
    ReleaseTransferBuffers();
    LargestFreeBlock = plentiful_;
    ReorgTest::TearDown();
  }
  void SetFreeMemory(int64_t bytes) {
    budget = bytes;
    LargestFreeBlock = BudgetLeft;
  }
  int64_t (*plentiful_)() = LargestFreeBlock;
};

TEST_F(TransferBuffersTest, WindowSizeAndShrinkSteps) {
  struct Case {
    uint16_t Length;
    int64_t Free;
    int Capacity;     // 0: no window
    int AfterShrink;  // 0: the shrink removes the window
    int FirstAfter;
  };
  const Case cases[] = {
      {100, 32766, 327, 316, 13},   // 11 records (1100 bytes) given back, first on by 12
      {100, 100000, 327, 316, 13},  // never more than one block
      {257, 32766, 127, 123, 6},   {1000, 5000, 5, 3, 4},
      {600, 2000, 3, 0, 0},   // less than 1024 bytes would remain
      {1000, 1999, 0, 0, 0},  // room for one record only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Length);
    SetFreeMemory(c.Free);
    SetUpTransferBuffers(c.Length, nullptr);
    const ReadAheadWindow* w = TheReadAheadWindow();
    if (c.Capacity == 0) {
      EXPECT_EQ(w, nullptr);
      EXPECT_FALSE(ShrinkTransferBuffers());
      continue;
    }
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Capacity, c.Capacity);
    EXPECT_EQ(w->First, 1);
    EXPECT_TRUE(ShrinkTransferBuffers());
    w = TheReadAheadWindow();
    if (c.AfterShrink == 0) {
      EXPECT_EQ(w, nullptr);
      EXPECT_FALSE(ShrinkTransferBuffers());
    } else {
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->Capacity, c.AfterShrink);
      EXPECT_EQ(w->First, c.FirstAfter);
      EXPECT_EQ(w->Valid, 0);
    }
    ReleaseTransferBuffers();
  }
}

// A record buffer that does not fit takes memory from the window first,
// then from the write-behind buffer, which writes what it holds before it
// shrinks; with both gone there is nothing left to give.
TEST_F(TransferBuffersTest, RecordBuffersTakeMemoryFromTheTransferBuffers) {
  CreateIndexedFile(Base(), 100, 0, nullptr);
  ASSERT_TRUE(IsamSucceeded);
  IndexedFile* file = nullptr;
  OpenIndexedFile(file, Base());
  ASSERT_TRUE(IsamSucceeded);
  SetFreeMemory(int64_t{2} * 32766);
  SetUpTransferBuffers(100, file);
  ASSERT_NE(TheReadAheadWindow(), nullptr);
  ASSERT_NE(TheWriteBehindBuffer(), nullptr);
  EXPECT_EQ(TheWriteBehindBuffer()->Capacity, 327);
  Bytes record = reorg_testing::Slot(100, 7);
  AddRecordBuffered(file, record.data());
  EXPECT_EQ(TheWriteBehindBuffer()->Pending, 1);

  std::unique_ptr<uint8_t[]> buffer;
  EXPECT_TRUE(AllocateRecordBuffer(1000, buffer));  // 32766 - 32700 + 32766 - 32700 < 1000
  EXPECT_NE(TheReadAheadWindow(), nullptr);
  EXPECT_EQ(TheReadAheadWindow()->Capacity, 316);
  EXPECT_NE(TheWriteBehindBuffer(), nullptr);

  SetFreeMemory(0);
  EXPECT_FALSE(AllocateRecordBuffer(1, buffer));
  EXPECT_EQ(TheReadAheadWindow(), nullptr);
  EXPECT_EQ(TheWriteBehindBuffer(), nullptr);
  // The collected record went to the file before the buffer went.
  EXPECT_EQ(*AllocatedRecordsRef(file), 1);
  CloseIndexedFile(file);
  ASSERT_TRUE(IsamSucceeded);
  EXPECT_EQ(Tags(ReadFile(Base() + ".DAT"), 100), std::vector<uint8_t>{7});
}

// With plenty of memory the full blocks are gathered before they reach
// the file: every record lands in its place, whether the gathered blocks
// go out when they fill, when memory runs short or when the buffers go.
TEST_F(TransferBuffersTest, GatheredBlocksAllReachTheFile) {
  CreateIndexedFile(Base(), 100, 0, nullptr);
  ASSERT_TRUE(IsamSucceeded);
  IndexedFile* file = nullptr;
  OpenIndexedFile(file, Base());
  ASSERT_TRUE(IsamSucceeded);
  SetUpTransferBuffers(100, file);
  ASSERT_NE(TheWriteBehindBuffer(), nullptr);
  std::vector<uint8_t> tags;
  const auto add = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const auto tag = static_cast<uint8_t>(1 + tags.size() % 250);
      const Bytes record = reorg_testing::Slot(100, tag);
      AddRecordBuffered(file, record.data());
      ASSERT_TRUE(IsamSucceeded);
      tags.push_back(tag);
    }
  };
  add(3000);                               // more than one gathering of blocks
  SetFreeMemory(int64_t{2} * 32700 + 50);  // short of a record buffer
  std::unique_ptr<uint8_t[]> buffer;
  EXPECT_TRUE(AllocateRecordBuffer(100, buffer));
  EXPECT_LT(TheReadAheadWindow()->Capacity, 327);
  add(1000);
  ReleaseTransferBuffers();
  ASSERT_TRUE(IsamSucceeded);
  EXPECT_EQ(*AllocatedRecordsRef(file), 4000);
  CloseIndexedFile(file);
  ASSERT_TRUE(IsamSucceeded);
  EXPECT_EQ(Tags(ReadFile(Base() + ".DAT"), 100), tags);
}

TEST_F(TransferBuffersTest, ReadsComeFromTheWindowWhereItHoldsThem) {
  const int l = 100;
  WriteFile(File("DAT"), DataFile(l, {1, 2, 3, 4, 5}));
  SetFreeMemory(int64_t{3} * l);  // a window of three records
  SetUpTransferBuffers(l, nullptr);
  ASSERT_NE(TheReadAheadWindow(), nullptr);
  DosFileRecord file;
  MakeFileRecord(file, File("DAT"));
  OpenDosFile(file, DosOpen{.ReadOnly = true});
  ASSERT_TRUE(IsamSucceeded);
  uint8_t bytes[2 * 100];
  ReadRecordAhead(file, int64_t{1} * l, l, bytes);  // fills the window with records 1 to 3
  ASSERT_TRUE(IsamSucceeded);
  EXPECT_EQ(bytes[4], 1);
  EXPECT_EQ(TheReadAheadWindow()->First, 1);
  EXPECT_EQ(TheReadAheadWindow()->Valid, 3);

  // Changed on disk behind the window's back: what the window holds is
  // what a read gets, up to and including the last byte it holds.
  reorg_testing::Bytes changed = reorg_testing::Slot(l, 9);
  DosFileRecord writer;
  MakeFileRecord(writer, File("DAT"));
  OpenDosFile(writer, DosOpen{.Shared = true});
  for (int n = 1; n <= 5; ++n) WriteBlockAt(writer, static_cast<int64_t>(n) * l, l, changed.data());
  CloseDosFile(writer);
  ReadRecordAhead(file, int64_t{3} * l, l, bytes);
  EXPECT_EQ(bytes[4], 3);
  ReadRecordAhead(file, int64_t{2} * l, int64_t{2} * l, bytes);
  EXPECT_EQ(bytes[4], 2);
  EXPECT_EQ(bytes[l + 4], 3);
  // Across the window's end: read directly.
  ReadRecordAhead(file, int64_t{3} * l, int64_t{2} * l, bytes);
  EXPECT_EQ(bytes[l + 4], 9);
  // The next record refills the window from where it ended.
  ReadRecordAhead(file, int64_t{4} * l, l, bytes);
  EXPECT_EQ(bytes[4], 9);
  EXPECT_EQ(TheReadAheadWindow()->First, 4);
  EXPECT_EQ(TheReadAheadWindow()->Valid, 2);
  // Beyond the records: the short read of the file layer.
  ReadRecordAhead(file, int64_t{6} * l, l, bytes);
  EXPECT_EQ(IsamError, kIsamShortRead);
  RestartWindow();
  EXPECT_EQ(TheReadAheadWindow()->First, 1);
  EXPECT_EQ(TheReadAheadWindow()->Valid, 0);
  ReadRecordAhead(file, int64_t{1} * l, l, bytes);
  EXPECT_EQ(bytes[4], 9);
  CloseDosFile(file);
}

// The window asks for the file's size only when it would reach beyond the
// size it saw last; a file that has grown or been cut since is read as it
// is now.
TEST_F(TransferBuffersTest, AWindowReadsAFileThatChangedSizeAsItIsNow) {
  const int l = 100;
  WriteFile(File("DAT"), DataFile(l, {1, 2, 3, 4, 5, 6, 7, 8}));
  SetFreeMemory(int64_t{2} * l);  // a window of two records
  SetUpTransferBuffers(l, nullptr);
  ASSERT_NE(TheReadAheadWindow(), nullptr);
  DosFileRecord file;
  MakeFileRecord(file, File("DAT"));
  OpenDosFile(file, DosOpen{.ReadOnly = true});
  ASSERT_TRUE(IsamSucceeded);
  uint8_t bytes[100];
  const uint8_t* record = RecordAhead(file, int64_t{1} * l, l, bytes);
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record, bytes);  // where the window holds it
  EXPECT_EQ(record[4], 1);
  // Cut to four records behind the window's back, then grown by one.
  DosFileRecord writer;
  MakeFileRecord(writer, File("DAT"));
  OpenDosFile(writer, DosOpen{.Shared = true});
  TruncateDosFile(writer, int64_t{5} * l);
  const reorg_testing::Bytes added = reorg_testing::Slot(l, 9);
  WriteBlockAt(writer, int64_t{5} * l, l, added.data());
  CloseDosFile(writer);
  for (int n = 2; n <= 5; ++n) {
    SCOPED_TRACE(n);
    ReadRecordAhead(file, static_cast<int64_t>(n) * l, l, bytes);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    EXPECT_EQ(bytes[4], n == 5 ? 9 : n);
  }
  EXPECT_EQ(RecordAhead(file, int64_t{6} * l, l, bytes), nullptr);
  EXPECT_EQ(IsamError, kIsamShortRead);
  CloseDosFile(file);
}

}  // namespace
}  // namespace wortsieb
