// Gathered record writes: the data file ends up with the bytes that one
// write per record would have left, reads see the gathered records, and a
// write that fails when the records go out is reported and keeps the file
// marked for repair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <random>

#include "engine_test_support.h"
#include "isam/isam.h"
#include "isam/record_gather.h"

namespace wortsieb {
namespace {

using engine_testing::EngineTest;
using engine_testing::FileBytes;
using engine_testing::FileSize;

constexpr int32_t kLength = 40;

// The data file as single writes leave it: record n at n * kLength, a
// freed record's first four bytes the link to the next free one.
struct DataModel {
  std::vector<std::vector<uint8_t>> Records{std::vector<uint8_t>(kLength)};
  std::vector<bool> InUse{false};
  int32_t FirstFree = -1;

  int32_t Add(const std::vector<uint8_t>& r) {
    if (FirstFree == -1) {
      Records.push_back(r);
      InUse.push_back(true);
      return static_cast<int32_t>(Records.size()) - 1;
    }
    const int32_t n = FirstFree;
    FirstFree = LoadInt32(Records[static_cast<size_t>(n)].data());
    Records[static_cast<size_t>(n)] = r;
    InUse[static_cast<size_t>(n)] = true;
    return n;
  }
  void Delete(int32_t n) {
    StoreInt32(Records[static_cast<size_t>(n)].data(), FirstFree);
    FirstFree = n;
    InUse[static_cast<size_t>(n)] = false;
  }
};

class RecordGatherTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Create("gather", kLength, {});
    file_ = Open("gather");
    ASSERT_NE(file_, nullptr);
  }

  // Makes every write of the data file fail until the returned descriptor
  // is given back with Restore.
  int FailDataWrites() {
    const int writable = file_->Data.Handle;
    read_only_ = ::open(Path("gather.DAT").c_str(), O_RDONLY | O_CLOEXEC);
    file_->Data.Handle = read_only_;
    return writable;
  }
  void Restore(int writable) {
    file_->Data.Handle = writable;
    ::close(read_only_);
  }

  IndexedFile* file_ = nullptr;
  int read_only_ = -1;
};

TEST_F(RecordGatherTest, TheFileHoldsWhatSingleWritesWouldHaveLeft) {
  std::mt19937 random(13);
  DataModel model;
  std::vector<uint8_t> back(kLength);
  // More adds than one gathered run holds, mixed with rewrites, deletes,
  // reuse of freed records and reads of records still gathered.
  for (int step = 0; step < 9000; ++step) {
    const int what = static_cast<int>(random() % 100);
    const int32_t last = static_cast<int32_t>(model.Records.size()) - 1;
    const int32_t any = last > 0 ? 1 + static_cast<int32_t>(random() % last) : 0;
    std::vector<uint8_t> r(kLength);
    for (auto& b : r) b = static_cast<uint8_t>(random());
    StoreInt32(r.data(), 0);
    if (what < 70 || any == 0) {
      int32_t ref = 0;
      AddRecord(file_, ref, r.data());
      ASSERT_TRUE(IsamSucceeded) << IsamError;
      ASSERT_EQ(ref, model.Add(r)) << step;
    } else if (what < 82) {
      if (!model.InUse[static_cast<size_t>(any)]) continue;
      PutRecord(file_, any, r.data(), false);
      ASSERT_TRUE(IsamSucceeded) << IsamError;
      model.Records[static_cast<size_t>(any)] = r;
    } else if (what < 90) {
      if (!model.InUse[static_cast<size_t>(any)]) continue;
      DeleteRecord(file_, any);
      ASSERT_TRUE(IsamSucceeded) << IsamError;
      model.Delete(any);
    } else if (what < 99) {
      GetRecord(file_, any, back.data(), true);
      ASSERT_TRUE(IsamSucceeded) << IsamError;
      ASSERT_EQ(back, model.Records[static_cast<size_t>(any)]) << step << " record " << any;
    } else {
      UnlockIndexedFile(file_);
      ASSERT_TRUE(IsamSucceeded) << IsamError;
    }
  }
  UnlockIndexedFile(file_);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  const auto bytes = FileBytes(Path("gather.DAT"));
  ASSERT_EQ(bytes.size(), model.Records.size() * kLength);
  for (size_t n = 1; n < model.Records.size(); ++n) {
    const std::vector<uint8_t> on_disk(
        bytes.begin() + static_cast<std::ptrdiff_t>(n * kLength),
        bytes.begin() + static_cast<std::ptrdiff_t>((n + 1) * kLength));
    ASSERT_EQ(on_disk, model.Records[n]) << "record " << n;
  }
}

TEST_F(RecordGatherTest, AFailedWriteAtTheUnlockIsReportedAndTheFileRepairedOnOpen) {
  std::vector<uint8_t> r(kLength, 0x55);
  StoreInt32(r.data(), 0);
  int32_t ref = 0;
  AddRecord(file_, ref, r.data());
  FlushIndexedFile(file_);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  for (int i = 0; i < 3; ++i) AddRecord(file_, ref, r.data());
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  const int writable = FailDataWrites();
  UnlockIndexedFile(file_);
  EXPECT_EQ(IsamSucceeded, 0) << "the gathered records could not be written";
  // Written at once from now on, each record reports its own failure.
  AddRecord(file_, ref, r.data());
  EXPECT_EQ(IsamSucceeded, 0);
  Restore(writable);
  CloseIndexedFile(file_);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(FileSize(Path("gather.DAT")), 5 * kLength) << "written by a later attempt";
  EXPECT_EQ(FileBytes(Path("gather.DAT"))[20], 1) << "the mark stays";
  IndexedFile* again = nullptr;
  OpenIndexedFile(again, Path("gather"));
  EXPECT_EQ(IsamError, kIsamNotClosedProperly);
}

TEST_F(RecordGatherTest, AWriteThatFailsInsideARunKeepsWhatDidNotReachTheFile) {
  // A run of 1,000 records (40,000 bytes) goes out in pieces; the file may
  // grow to 20,000 bytes only, so the second piece fails part-way. After
  // the limit is lifted the next attempt writes the rest, and the file
  // holds every record.
  std::vector<std::vector<uint8_t>> records;
  int32_t ref = 0;
  for (int n = 1; n <= 1000; ++n) {
    std::vector<uint8_t> r(kLength, static_cast<uint8_t>(n));
    StoreInt32(r.data(), 0);
    AddRecord(file_, ref, r.data());
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    ASSERT_EQ(ref, n);
    records.push_back(r);
  }
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto saved_signal = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 20000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  FlushIndexedFile(file_);
  const bool failed = IsamSucceeded == 0;
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, saved_signal);
  EXPECT_TRUE(failed) << "the file could not take the run";
  EXPECT_EQ(FileSize(Path("gather.DAT")), 20000) << "the first pieces reached it";
  CloseIndexedFile(file_);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  const auto bytes = FileBytes(Path("gather.DAT"));
  ASSERT_EQ(bytes.size(), 1001 * static_cast<size_t>(kLength));
  for (size_t n = 1; n <= records.size(); ++n) {
    ASSERT_TRUE(std::equal(records[n - 1].begin(), records[n - 1].end(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(n * kLength)))
        << "record " << n;
  }
}

}  // namespace
}  // namespace wortsieb
