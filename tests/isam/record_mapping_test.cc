// Records read through the mapping of the data file: what another station
// or a later write changed is what a read returns, a grown table is read
// whole, and a file shorter than its header says gives an engine error,
// never a fault of the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "engine_test_support.h"
#include "isam/isam.h"
#include "isam/network_state.h"
#include "network_support.h"

namespace wortsieb {
namespace {

using engine_testing::EngineTest;

constexpr int32_t kLength = 40;

std::vector<uint8_t> Record(int32_t n, uint8_t fill) {
  std::vector<uint8_t> r(kLength, fill);
  StoreInt32(r.data(), 0);
  StoreInt32(r.data() + 4, n);
  return r;
}

// Runs `body` in a child process: its exit code, or 100 + the signal that
// ended it (a read outside the file would end it with SIGBUS).
int InChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int code = body();
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 100 + WTERMSIG(status) : 99;
}

class RecordMappingTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Create("map", kLength, {});
    file_ = Open("map");
    ASSERT_NE(file_, nullptr);
  }

  void Add(int32_t n, uint8_t fill) {
    int32_t ref = 0;
    AddRecord(file_, ref, Record(n, fill).data());
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    ASSERT_EQ(ref, n);
  }

  // The record's bytes, or its engine error as the only byte.
  std::vector<uint8_t> Read(int32_t n) {
    std::vector<uint8_t> back(kLength);
    GetRecord(file_, n, back.data(), true);
    if (!IsamSucceeded) return {static_cast<uint8_t>(IsamError % 256)};
    return back;
  }

  IndexedFile* file_ = nullptr;
};

TEST_F(RecordMappingTest, ATableGrownAndChangedWhileMappedReadsAsWritten) {
  for (int32_t n = 1; n <= 3; ++n) Add(n, 0x41);
  UnlockIndexedFile(file_);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(Read(2), Record(2, 0x41));
  ASSERT_NE(file_->Data.Mapped, nullptr) << "a record read alone maps the data file";
  const int64_t mapped = file_->Data.MappedLength;

  // Grown by the gathered writes of the unlock, by records written one by
  // one and by a record changed in place; each is read where it stands.
  for (int32_t n = 4; n <= 2000; ++n) Add(n, static_cast<uint8_t>(n));
  PutRecord(file_, 2, Record(2, 0x42).data(), true);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  UnlockIndexedFile(file_);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_GT(file_->Data.MappedLength, mapped);
  Add(2001, 0x43);
  FlushIndexedFile(file_);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  for (int32_t n = 1; n <= 2001; ++n) {
    const uint8_t fill = n == 2 ? 0x42 : n == 2001 ? 0x43 : n <= 3 ? 0x41 : static_cast<uint8_t>(n);
    ASSERT_EQ(Read(n), Record(n, fill)) << "record " << n;
  }
  // A record freed and reused through its link read from the mapping.
  DeleteRecord(file_, 7);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(Read(7)[4], 7) << "the rest of a freed record stays";
  Add(7, 0x44);
  UnlockIndexedFile(file_);
  EXPECT_EQ(Read(7), Record(7, 0x44));
  EXPECT_EQ(Read(2002), std::vector<uint8_t>{kIsamShortRead % 256}) << "beyond the file";
}

TEST_F(RecordMappingTest, AFileCutUnderTheMappingGivesAnEngineError) {
  for (int32_t n = 1; n <= 1000; ++n) Add(n, 0x41);
  UnlockIndexedFile(file_);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  ASSERT_EQ(Read(999), Record(999, 0x41));
  ASSERT_NE(file_->Data.Mapped, nullptr);
  // Cut by another program behind the engine's back, inside record 309:
  // the header and the mapping still count 1000 records.
  constexpr int64_t kCut = 3 * 4096 + 100;
  ASSERT_EQ(::truncate(Path("map.DAT").c_str(), kCut), 0);
  const int code = InChild([this] {
    // First a record in a page the cut took away, then every one behind
    // the cut, then one before it.
    if (Read(500) != std::vector<uint8_t>{kIsamShortRead % 256}) return 1;
    for (int32_t n = 1001; n >= kCut / kLength; --n) {
      if (Read(n) != std::vector<uint8_t>{kIsamShortRead % 256}) return 2;
    }
    if (Read(3) != Record(3, 0x41)) return 3;
    return file_->Data.Mapped == nullptr ? 4 : 0;
  });
  EXPECT_EQ(code, 0) << "100 + " << SIGBUS << " is a fault of the read";
}

using network_testing::NetworkTest;

// Two stations of one process: b reads through its mapping, a changes the
// data file under the write lock, and b's next lock refreshes it.
class MappedStationsTest : public NetworkTest {
 protected:
  static std::vector<uint8_t> Read(IndexedFile* file, int32_t n) {
    std::vector<uint8_t> back(network_testing::kRecordLength);
    GetRecord(file, n, back.data(), false);
    if (!IsamSucceeded) return {static_cast<uint8_t>(IsamError % 256)};
    return back;
  }
  static std::vector<uint8_t> Shared(uint8_t fill) {
    std::vector<uint8_t> r(network_testing::kRecordLength, fill);
    StoreInt32(r.data(), 0);
    return r;
  }
};

TEST_F(MappedStationsTest, ARecordReadAfterAnotherStationChangedItIsTheNewOne) {
  IndexedFile* a = OpenShared();
  IndexedFile* b = OpenShared();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  LockIndexedFile(a);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(AddEntry(a, network_testing::StationKey(1, i)));
  UnlockIndexedFile(a);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  ASSERT_EQ(Read(b, 2)[4], 'S');
  ASSERT_NE(b->Data.Mapped, nullptr) << "a read under the read lock maps";

  // Changed in place (the header stays) and grown, in one cycle of a.
  LockIndexedFile(a);
  PutRecord(a, 2, Shared(0x52).data(), false);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  for (int i = 3; i < 400; ++i) ASSERT_TRUE(AddEntry(a, network_testing::StationKey(1, i)));
  UnlockIndexedFile(a);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(Read(b, 2), Shared(0x52));
  EXPECT_EQ(Read(b, 400)[4], 'S');

  // Without a lock b reads with the file layer; its mapping is not used.
  std::vector<uint8_t> back(network_testing::kRecordLength);
  GetRecord(b, 2, back.data(), true);
  EXPECT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(back, Shared(0x52));
}

TEST_F(MappedStationsTest, AFileAnotherStationCutIsNeverReadThroughTheOldMapping) {
  IndexedFile* a = OpenShared();
  IndexedFile* b = OpenShared();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  LockIndexedFile(a);
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(AddEntry(a, network_testing::StationKey(1, i)));
  UnlockIndexedFile(a);
  ASSERT_EQ(Read(b, 150)[4], 'S');
  ASSERT_NE(b->Data.Mapped, nullptr);

  // a, under its write lock, gives its last records back and cuts the file
  // as a record that could not be written is cut off; the header it
  // writes tells b of the data file.
  const int code = InChild([&] {
    LockIndexedFile(a);
    if (!IsamSucceeded) return 1;
    for (int i = 199; i >= 100; --i) {
      if (!RemoveEntry(a, network_testing::StationKey(1, i))) return 2;
    }
    if (::truncate(Name().append(".DAT").c_str(), 101 * network_testing::kRecordLength) != 0) {
      return 3;
    }
    UnlockIndexedFile(a);
    if (!IsamSucceeded) return 4;
    // b's next read comes after its refresh.
    if (Read(b, 50)[4] != 'S') return 5;
    if (b->Data.MappedLength != 101 * network_testing::kRecordLength) return 7;
    if (Read(b, 150) != std::vector<uint8_t>{kIsamShortRead % 256}) return 6;
    return 0;
  });
  EXPECT_EQ(code, 0) << "100 + 7 is SIGBUS";
}

}  // namespace
}  // namespace wortsieb
