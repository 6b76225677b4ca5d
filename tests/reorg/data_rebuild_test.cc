#include "reorg/data_rebuild.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <utility>

#include "isam/error_numbers.h"
#include "isam/status.h"
#include "reorg/table_alone.h"
#include "reorg/transfer_buffers.h"
#include "reorg_fixture.h"
#include "support/other_copy.h"

namespace wortsieb {
namespace {

using reorg_testing::Bytes;
using reorg_testing::DataFile;
using reorg_testing::HeaderField;
using reorg_testing::ReadFile;
using reorg_testing::ReorgTest;
using reorg_testing::Tags;
using reorg_testing::WriteFile;
using Calls = std::vector<std::pair<int32_t, int32_t>>;

constexpr int kLength = 40;

Calls calls;
int32_t stop_at = 0;  // the call at which the progress procedure fails

void Record(uint16_t pass, int32_t read, int32_t taken, const void* /*record*/, uint16_t length) {
  EXPECT_EQ(pass, 0);
  EXPECT_EQ(length, kLength);
  calls.emplace_back(read, taken);
  if (static_cast<int32_t>(calls.size()) == stop_at) IsamFail(kIsamRebuildCallback);
}

bool FailingKeep(const void* /*source*/, void* /*destination*/, uint16_t& /*length*/) {
  IsamFail(kIsamSystemError);
  return false;
}

// Grows every record to 50 bytes, the tail zero.
bool Grow(const void* source, void* destination, uint16_t& length) {
  if (LoadInt32(static_cast<const uint8_t*>(source)) != 0) return false;
  std::memset(destination, 0, 50);
  std::memcpy(destination, source, length);
  return true;
}

class DataRebuildTest : public ReorgTest {
 protected:
  void SetUp() override {
    ReorgTest::SetUp();
    calls.clear();
    stop_at = 0;
    ProgressHook = Record;
    AloneWaitTime = 200;
  }
  void TearDown() override {
    AloneWaitTime = 0;
    ReorgTest::TearDown();
  }
};

Calls Counted(int read, std::vector<int> written) {
  Calls c;
  for (int i = 0; i < read; ++i) c.emplace_back(i + 1, written[static_cast<size_t>(i)]);
  return c;
}

TEST_F(DataRebuildTest, WorkedCases) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Data = {};  // tags of the data file; absent when empty and !has_data
    bool HasData = true;
    std::vector<uint8_t> Save = {};  // tags of a save file left behind, if any
    bool HasSave = false;
    int32_t NewLength = kLength;
    int32_t OldLength = kLength;
    KeepRecord Keep = CopyLiveRecord;
    int32_t Stop = 0;
    size_t ExtraBytes = 0;  // a short last slot of the data file
    uint16_t Error = 0;
    std::vector<uint8_t> Result = {};  // tags of the data file afterwards
    Calls Progress = {};
  };
  const std::vector<Case> cases = {
      {.Name = "TenSlotsThreeFree",
       .Data = {1, 0, 2, 3, 0, 4, 5, 0, 6, 7},
       .Result = {1, 2, 3, 4, 5, 6, 7},
       .Progress = Counted(10, {1, 1, 2, 3, 3, 4, 5, 5, 6, 7})},
      {.Name = "NoRecords", .Data = {}},
      {.Name = "ShortLastSlotIgnored",
       .Data = {1, 2},
       .ExtraBytes = 17,
       .Result = {1, 2},
       .Progress = Counted(2, {1, 2})},
      // A save file is what an interrupted rebuild left: the truth, whatever
      // data file lies beside it.
      {.Name = "SaveFileBesideADataFile",
       .Data = {9},
       .Save = {1, 0, 2},
       .HasSave = true,
       .Result = {1, 2},
       .Progress = Counted(3, {1, 1, 2})},
      {.Name = "SaveFileOnly",
       .HasData = false,
       .Save = {1, 0, 2},
       .HasSave = true,
       .Result = {1, 2},
       .Progress = Counted(3, {1, 1, 2})},
      {.Name = "NothingThere", .HasData = false, .Error = kIsamNoDataNoSave},
      {.Name = "LengthAbove65535",
       .Data = {1},
       .NewLength = 65536,
       .Error = kIsamRecordTooLong,
       .Result = {1}},
      {.Name = "ProgressStops",
       .Data = {1, 0, 2},
       .Stop = 2,
       .Error = kIsamRebuildCallback,
       .Result = {1, 0, 2},
       .Progress = Counted(2, {1, 1})},
      {.Name = "KeepCallbackFails",
       .Data = {1, 2},
       .Keep = FailingKeep,
       .Error = kIsamIndexCallbackKey,
       .Result = {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const char* extension : {"DAT", "SAV", "IX"}) std::filesystem::remove(File(extension));
    calls.clear();
    stop_at = c.Stop;
    Bytes data = DataFile(kLength, c.Data, 1);
    data.insert(data.end(), c.ExtraBytes, 0);
    if (c.HasData) WriteFile(File("DAT"), data);
    if (c.HasSave) WriteFile(File("SAV"), DataFile(kLength, c.Save, 1));
    WriteFile(File("IX"), Bytes(10, 0));

    RebuildDataFile(Base(), c.NewLength, c.OldLength, c.Keep);
    EXPECT_EQ(IsamError, c.Error);
    EXPECT_EQ(IsamSucceeded, c.Error == 0);
    EXPECT_EQ(calls, c.Progress);
    const Bytes after = ReadFile(File("DAT"));
    if (c.Error == kIsamNoDataNoSave) {
      EXPECT_FALSE(std::filesystem::exists(File("DAT")));
      continue;
    }
    EXPECT_EQ(Tags(after, kLength), c.Result);
    EXPECT_FALSE(std::filesystem::exists(File("SAV")));
    if (c.Error == 0) {
      EXPECT_EQ(after.size(), (c.Result.size() + 1) * kLength);
      EXPECT_EQ(HeaderField(after, 0), -1);
      EXPECT_EQ(HeaderField(after, 8), static_cast<int32_t>(c.Result.size()));
      // The old file had an index: the new one waits for its index rebuild,
      // and says so with the old index count until that writes the new one.
      EXPECT_EQ(HeaderField(after, 16), 1);
      EXPECT_EQ(after[20], 1);
      EXPECT_FALSE(std::filesystem::exists(File("IX")));
    } else if (c.Error == kIsamRecordTooLong) {
      EXPECT_EQ(after, data);  // nothing touched
      EXPECT_TRUE(std::filesystem::exists(File("IX")));
    } else {
      EXPECT_EQ(after, data);  // the old data file back in place
    }
  }
}

// The record numbers of the new file run 1, 2, 3 in the old order, each
// record converted to the new length.
TEST_F(DataRebuildTest, ConvertsToTheNewLengthAndClearsTheMarkWithoutIndexes) {
  WriteFile(File("DAT"), DataFile(kLength, {5, 0, 6}, 0));
  RebuildDataFile(Base(), 50, kLength, Grow);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  const Bytes after = ReadFile(File("DAT"));
  ASSERT_EQ(after.size(), 3u * 50);
  EXPECT_EQ(HeaderField(after, 12), 50);
  EXPECT_EQ(after[20], 0);  // complete: no index to wait for
  EXPECT_EQ(Tags(after, 50), (std::vector<uint8_t>{5, 6}));
  EXPECT_EQ(after[50 + kLength - 1], 5);
  EXPECT_EQ(after[50 + kLength], 0);
}

// A kill between the two steps of a reorganisation leaves a data file
// that waits for its indexes; its repair begins with a data rebuild again,
// and a kill after that one must leave a file that still waits, never one
// that looks complete without any index.
TEST_F(DataRebuildTest, AFileWaitingForItsIndexesStillWaitsAfterTheNextDataRebuild) {
  for (const int32_t indexes : {1, 3}) {
    SCOPED_TRACE(std::to_string(indexes) + " indexes");
    WriteFile(File("DAT"), DataFile(kLength, {1, 0, 2}, indexes));
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("data rebuild " + std::to_string(run));
      RebuildDataFile(Base(), kLength, kLength, CopyLiveRecord);
      ASSERT_TRUE(IsamSucceeded) << IsamError;
      const Bytes after = ReadFile(File("DAT"));
      EXPECT_EQ(Tags(after, kLength), (std::vector<uint8_t>{1, 2}));
      EXPECT_EQ(HeaderField(after, 16), indexes);
      EXPECT_EQ(after[20], 1);
      EXPECT_FALSE(std::filesystem::exists(File("SAV")));
    }
  }
}

// Without memory for the record buffers (and no transfer buffer to take it
// from) the rebuild gives up, and the old data file is back in place.
TEST_F(DataRebuildTest, NoMemoryForTheRecordBuffers) {
  const Bytes data = DataFile(kLength, {1, 0, 2}, 1);
  WriteFile(File("DAT"), data);
  int64_t (*plentiful)() = LargestFreeBlock;
  LargestFreeBlock = [] { return int64_t{0}; };
  RebuildDataFile(Base(), kLength, kLength, CopyLiveRecord);
  LargestFreeBlock = plentiful;
  EXPECT_EQ(IsamError, kIsamRebuildNoMemory);
  EXPECT_EQ(ReadFile(File("DAT")), data);
  EXPECT_FALSE(std::filesystem::exists(File("SAV")));
}

// A save file that a failing run continued from stays, and no data file is
// made from it: the next run starts from it again.
TEST_F(DataRebuildTest, ASaveFileLeftBehindStaysAfterALaterFailure) {
  const Bytes save = DataFile(kLength, {1, 2, 3}, 1);
  WriteFile(File("SAV"), save);
  stop_at = 2;
  RebuildDataFile(Base(), kLength, kLength, CopyLiveRecord);
  EXPECT_EQ(IsamError, kIsamRebuildCallback);
  EXPECT_EQ(ReadFile(File("SAV")), save);
  EXPECT_FALSE(std::filesystem::exists(File("DAT")));
  stop_at = 0;
  RebuildDataFile(Base(), kLength, kLength, CopyLiveRecord);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(Tags(ReadFile(File("DAT")), kLength), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(std::filesystem::exists(File("SAV")));
}

// With a third part in the name the save file lies elsewhere; the data are
// copied there and the copy goes when the rebuild is done.
TEST_F(DataRebuildTest, SeparateSaveLocation) {
  const std::string elsewhere = scratch_.Path("saved");
  std::filesystem::create_directories(elsewhere);
  WriteFile(File("DAT"), DataFile(kLength, {1, 0, 2}, 0));
  ProgressHook = nullptr;
  // The same device here: the data file is renamed into the other place.
  RebuildDataFile(SplitIndexedFileName(Base() + ";" + Base() + ";" + elsewhere + "/RULES"), kLength,
                  kLength, CopyLiveRecord);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(Tags(ReadFile(File("DAT")), kLength), (std::vector<uint8_t>{1, 2}));
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/RULES.SAV"));

  // Another device: the data are copied there instead.
  struct stat here;
  struct stat there;
  if (::stat(scratch_.Name().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second device for the save file";
  }
  testing::ScratchDir other_device("/dev/shm/ws_reorg_save");
  WriteFile(File("DAT"), DataFile(kLength, {3, 0, 4}, 0));
  RebuildDataFile(FileSetName(Base(), Base(), other_device.Path("RULES")), kLength, kLength,
                  CopyLiveRecord);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(Tags(ReadFile(File("DAT")), kLength), (std::vector<uint8_t>{3, 4}));
  EXPECT_TRUE(std::filesystem::is_empty(other_device.Dir()));
}

// Another copy of the program has the table open: the rebuild waits for
// it, then gives up having changed nothing.
TEST_F(DataRebuildTest, WaitsForAnotherCopyAndChangesNothing) {
  const Bytes data = DataFile(kLength, {1, 0, 2}, 1);
  WriteFile(File("DAT"), data);
  WriteFile(File("IX"), Bytes(10, 0));
  {
    testing::OtherCopy other(File("DAT"));
    ASSERT_TRUE(other.Holding());
    RebuildDataFile(Base(), kLength, kLength, CopyLiveRecord);
    EXPECT_EQ(IsamError, kIsamLockTimeout);
    EXPECT_EQ(ReadFile(File("DAT")), data);
    EXPECT_TRUE(std::filesystem::exists(File("IX")));
    EXPECT_FALSE(std::filesystem::exists(File("SAV")));
  }
  // Held save file: a rebuild that runs in another copy.
  std::filesystem::rename(File("DAT"), File("SAV"));
  {
    testing::OtherCopy other(File("SAV"));
    ASSERT_TRUE(other.Holding());
    RebuildDataFile(Base(), kLength, kLength, CopyLiveRecord);
    EXPECT_EQ(IsamError, kIsamLockTimeout);
    EXPECT_EQ(ReadFile(File("SAV")), data);
    EXPECT_FALSE(std::filesystem::exists(File("DAT")));
  }
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace wortsieb
