/*
 * Checks how fixed-length records are added, freed, reused and refused, by comparing what the
 * calls report with the bytes on disk. The fixture opens a new file of 40-byte records before each
 * test; record n starts at byte n * 40, behind record 0, the header. Added records wait in memory
 * until an unlock, a delete or a lack of room writes them, so a test must cause one of these
 * before it looks for them in the file. Freed records form a chain through their first four bytes,
 * and adds take from its head before the file grows.
 */
#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "isam/isam.h"
#include "isam/record_gather.h"

namespace wortsieb {
namespace {

using engine_testing::EngineTest;
using engine_testing::FileBytes;
using engine_testing::FileSize;
using engine_testing::Int32At;
using engine_testing::Int32Bytes;
using engine_testing::PatchFile;

constexpr int32_t kLength = 40;

class RecordsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Create("rec", kLength, {});
    file_ = Open("rec");
    ASSERT_NE(file_, nullptr);
  }

  // The first four bytes hold the chain link once a record is freed, so a record in use carries 0
  // there and the fill starts at byte 4.
  std::vector<uint8_t> Record(uint8_t fill) {
    std::vector<uint8_t> r(kLength, fill);
    StoreInt32(r.data(), 0);
    return r;
  }

  int32_t Add(uint8_t fill) {
    // No add returns -9, so a call that leaves the reference alone fails the caller's comparison.
    int32_t ref = -9;
    const auto r = Record(fill);
    AddRecord(file_, ref, r.data());
    EXPECT_TRUE(IsamSucceeded) << IsamError;
    return ref;
  }

  // Reads the file anew on each call and so shows only what has been written, not the records
  // still waiting in memory.
  std::vector<uint8_t> DatBytes() { return FileBytes(Path("rec.DAT")); }

  IndexedFile* file_ = nullptr;
};

TEST_F(RecordsTest, FirstRecordGrowsTheFileAtTheUnlockAndSetsTheMark) {
  EXPECT_EQ(Add(0x41), 1);
  EXPECT_EQ(DatBytes()[20], 1) << "the mark goes first";
  EXPECT_EQ(FileSize(Path("rec.DAT")), kLength) << "the record waits for the unlock";
  std::vector<uint8_t> back(kLength);
  GetRecord(file_, 1, back.data(), true);
  EXPECT_EQ(back, Record(0x41)) << "read from where it waits";
  UnlockIndexedFile(file_);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(FileSize(Path("rec.DAT")), 2 * kLength);
  const auto bytes = DatBytes();
  EXPECT_EQ(bytes[20], 1);
  // Byte 45 lies in record 1, behind its four zero bytes.
  EXPECT_EQ(bytes[kLength + 5], 0x41);
  GetRecord(file_, 1, back.data(), true);
  EXPECT_EQ(back, Record(0x41));
  EXPECT_EQ(UsedRecords(file_), 1);
  // The length counts the header record, the number of used records does not: 2 against 1.
  EXPECT_EQ(FileLengthInRecords(file_), 2);
}

TEST_F(RecordsTest, DeletedRecordsAreReusedLastFirst) {
  for (uint8_t i = 1; i <= 5; ++i) EXPECT_EQ(Add(i), i);
  DeleteRecord(file_, 3);
  ASSERT_TRUE(IsamSucceeded);
  DeleteRecord(file_, 5);
  ASSERT_TRUE(IsamSucceeded);
  const auto bytes = DatBytes();
  // Record 3 was freed first and ends the chain with -1; record 5 came after it, became the head
  // and links to 3. Hence the adds below get 5, then 3, and with the chain empty a new number, 6.
  EXPECT_EQ(Int32At(bytes, size_t{5} * kLength), 3);
  EXPECT_EQ(Int32At(bytes, size_t{3} * kLength), -1);
  EXPECT_EQ(bytes[3 * kLength + 4], 3) << "the rest of a freed record stays";
  EXPECT_EQ(FreeRecords(file_), 2);
  EXPECT_EQ(UsedRecords(file_), 3);
  EXPECT_EQ(Add(0x50), 5);
  EXPECT_EQ(Add(0x30), 3);
  EXPECT_EQ(FreeRecords(file_), 0);
  EXPECT_EQ(Add(0x60), 6);
}

TEST_F(RecordsTest, DeleteOneThenAddReturnsIt) {
  Add(1);
  DeleteRecord(file_, 1);
  EXPECT_EQ(Int32At(DatBytes(), kLength), -1);
  EXPECT_EQ(FreeRecords(file_), 1);
  EXPECT_EQ(Add(2), 1);
  EXPECT_EQ(FreeRecords(file_), 0);
}

TEST_F(RecordsTest, RecordNumbersOutsideTheirRangeAreRefused) {
  Add(1);
  Add(2);
  const auto r = Record(9);
  struct Case {
    const char* What;
    int Op;  // 0 delete, 1 put
    int32_t Ref;
    uint16_t Error;
  };
  // Two records are allocated, so 3 is the first number past the end. Deletes check the range
  // themselves, while a put reports a number of its own for record 0 and a failed write for -1.
  const Case cases[] = {
      {"delete 0", 0, 0, kIsamRecordOutOfRange},
      {"delete -1", 0, -1, kIsamRecordOutOfRange},
      {"delete allocated + 1", 0, 3, kIsamRecordOutOfRange},
      {"put 0", 1, 0, kIsamRecordZero},
      {"put -1", 1, -1, kIsamShortWrite},
  };
  for (const Case& c : cases) {
    if (c.Op == 0)
      DeleteRecord(file_, c.Ref);
    else
      PutRecord(file_, c.Ref, r.data(), false);
    EXPECT_EQ(IsamSucceeded, 0) << c.What;
    EXPECT_EQ(IsamError, c.Error) << c.What;
  }
  // A refused delete must leave the chain as it was.
  EXPECT_EQ(FreeRecords(file_), 0);
  std::vector<uint8_t> back(kLength);
  GetRecord(file_, 0, back.data(), true);
  EXPECT_TRUE(IsamSucceeded);
  EXPECT_EQ(Int32At(back, 12), kLength) << "record 0 is the header record";
  GetRecord(file_, 3, back.data(), false);
  EXPECT_EQ(IsamError, kIsamShortRead);
  DeleteRecord(file_, 2);
  // Record 2 is already the head, so freeing it again would make its link name itself.
  DeleteRecord(file_, 2);
  EXPECT_EQ(IsamError, kIsamDamaged) << "a second delete of the head would close a cycle";
}

TEST_F(RecordsTest, PutRecordDoesNotSetTheMark) {
  Add(1);
  // The add has set the mark, and an unlock leaves it set. Only after closing and reopening can
  // byte 20 show whether the put sets it.
  CloseIndexedFile(file_);
  file_ = Open("rec");
  const auto r = Record(7);
  PutRecord(file_, 1, r.data(), false);
  ASSERT_TRUE(IsamSucceeded);
  UnlockIndexedFile(file_);
  ASSERT_TRUE(IsamSucceeded);
  const auto bytes = DatBytes();
  EXPECT_EQ(bytes[20], 0);
  EXPECT_EQ(bytes[kLength + 10], 7);
}

TEST_F(RecordsTest, DamagedFreeChainStopsAddBeforeWriting) {
  Add(1);
  Add(2);
  DeleteRecord(file_, 1);
  ASSERT_TRUE(IsamSucceeded);
  // Overwrites the link of the freed record 1, which was -1 as the end of the chain, with 0. That
  // is no valid link, so the add must stop before it changes the file, the free count or the
  // length.
  PatchFile(Path("rec.DAT"), kLength, Int32Bytes(0));
  const auto before = DatBytes();
  int32_t ref = 0;
  const auto r = Record(5);
  AddRecord(file_, ref, r.data());
  EXPECT_EQ(IsamError, kIsamDamaged);
  EXPECT_EQ(DatBytes(), before);
  EXPECT_EQ(FreeRecords(file_), 1);
  EXPECT_EQ(FileLengthInRecords(file_), 3);
}

TEST_F(RecordsTest, FailedWriteGivesTheNumberBack) {
  Add(1);
  UnlockIndexedFile(file_);
  ASSERT_TRUE(IsamSucceeded);
  // A descriptor open for reading only in place of the data file makes
  // every write fail.
  const int writable = file_->Data.Handle;
  { std::ofstream(Path("other")) << std::string(200, 'x'); }
  DosFileRecord read_only;
  MakeFileRecord(read_only, Path("other"));
  OpenDosFile(read_only, DosOpen{.Shared = true, .ReadOnly = true});
  ASSERT_TRUE(IsamSucceeded);
  file_->Data.Handle = read_only.Handle;
  int32_t ref = 0;
  const auto r = Record(5);
  // Gathered records fit until the next one must write them.
  const int32_t gathered = static_cast<int32_t>(kGatherBytes / kLength);
  for (int32_t i = 0; i < gathered; ++i) Add(5);
  AddRecord(file_, ref, r.data());
  EXPECT_EQ(IsamSucceeded, 0);
  // The header, record 1 and the gathered records remain counted; the number taken for the failed
  // add is given back.
  EXPECT_EQ(FileLengthInRecords(file_), 2 + gathered);
  // The delete has to write, so it gets the real descriptor. The add after it takes record 1 from
  // the chain, fails, and must put it back as the head.
  file_->Data.Handle = writable;
  DeleteRecord(file_, 1);
  file_->Data.Handle = read_only.Handle;
  AddRecord(file_, ref, r.data());
  EXPECT_EQ(IsamSucceeded, 0);
  EXPECT_EQ(FreeRecords(file_), 1);
  EXPECT_EQ(file_->Descriptors[0].FirstFree, 1);
  // Restored before the other file is closed, so that the indexed file is not left with a closed
  // descriptor.
  file_->Data.Handle = writable;
  CloseDosFile(read_only);
}

}  // namespace
}  // namespace wortsieb
