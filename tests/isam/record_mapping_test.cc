// Records read and links written through the mapping of the data file:
// what another station or a later write changed is what a read returns, a
// grown table is read whole, a file cut under the mapping gives an engine
// error, a freed record's link is in the file when its deletion returns,
// and a full disk fails only what needs room, never the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <random>
#include <set>

#include "engine_test_support.h"
#include "isam/isam.h"
#include "isam/network_state.h"
#include "isam/record_mapping.h"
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

// A walk over more of the file than the mapping may keep touched drops its
// pages behind it, again and again: every record still reads as written,
// and the links of freed records stored through the mapping before a drop
// are in the file after it.
TEST_F(RecordMappingTest, PagesDroppedBehindAWalkKeepEveryByteOfTheFile) {
  constexpr int64_t kBudget = 2 * kMappedPieceBytes;
  const int64_t had = SetMappedDataBudget(kBudget);
  constexpr int32_t kRecords = 20000;  // some 12 pieces of the file
  for (int32_t n = 1; n <= kRecords; ++n) Add(n, static_cast<uint8_t>(n % 251));
  CloseIndexedFile(file_);
  file_ = Open("map");
  ASSERT_NE(file_, nullptr);
  for (int round = 0; round < 2; ++round) {
    for (int32_t n = 1; n <= kRecords; n += 7) {
      ASSERT_EQ(Read(n), Record(n, static_cast<uint8_t>(n % 251))) << "record " << n;
      ASSERT_LE(file_->Data.MappedTouchedBytes, kBudget);
    }
  }
  ASSERT_NE(file_->Data.Mapped, nullptr) << "the records were read through the mapping";
  for (int32_t n = 2; n <= kRecords; n += 997) {
    DeleteRecord(file_, n);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
  }
  // Every piece read once more, so that the links' pages are dropped.
  for (int32_t n = 1; n <= kRecords; n += 101) Read(n);
  SetMappedDataBudget(had);
  std::ifstream data(Path("map.DAT"), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(data)), std::istreambuf_iterator<char>());
  int32_t next = -1;  // the chain runs from the last record freed to the first
  for (int32_t n = 2; n <= kRecords; n += 997) {
    const size_t at = static_cast<size_t>(n) * kLength;
    ASSERT_LE(at + 4, bytes.size());
    EXPECT_EQ(LoadInt32(reinterpret_cast<const uint8_t*>(bytes.data()) + at), next)
        << "the link of record " << n;
    next = n;
  }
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

// Deletions killed at a point drawn from a fixed seed: every deletion that
// returned (and was told to the parent) has its link in the file, where a
// later open finds the record free.
TEST_F(RecordMappingTest, AKillAfterADeletionReturnedKeepsItsLink) {
  constexpr int32_t kRecords = 3000;
  CloseIndexedFile(file_);
  file_ = nullptr;
  std::mt19937 random(20270104);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string name = "kill" + std::to_string(round);
    Create(name, kLength, {});
    IndexedFile* file = Open(name);
    ASSERT_NE(file, nullptr);
    for (int32_t n = 1; n <= kRecords; ++n) {
      int32_t ref = 0;
      AddRecord(file, ref, Record(n, 0x41).data());
      ASSERT_TRUE(IsamSucceeded) << IsamError;
    }
    CloseIndexedFile(file);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    std::vector<int32_t> order(kRecords);
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), random);
    const auto kill_after = std::uniform_int_distribution<int>(1, kRecords - 1)(random);

    // The child tells of each deletion and waits for the word to go on; the
    // kill comes right after the one drawn was told.
    int acks[2];
    int go[2];
    ASSERT_EQ(::pipe(acks), 0);
    ASSERT_EQ(::pipe(go), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(acks[0]);
      ::close(go[1]);
      IndexedFile* child = nullptr;
      OpenIndexedFile(child, Path(name));
      if (!IsamSucceeded) ::_exit(1);
      char word = 0;
      for (const int32_t ref : order) {
        DeleteRecord(child, ref);
        if (!IsamSucceeded) ::_exit(2);
        if (::write(acks[1], &ref, sizeof ref) != sizeof ref) ::_exit(3);
        if (::read(go[0], &word, 1) != 1) ::_exit(4);
      }
      ::_exit(0);
    }
    ::close(acks[1]);
    ::close(go[0]);
    std::set<int32_t> acknowledged;
    int32_t ref = 0;
    while (::read(acks[0], &ref, sizeof ref) == sizeof ref) {
      acknowledged.insert(ref);
      if (static_cast<int>(acknowledged.size()) == kill_after) {
        ::kill(pid, SIGKILL);
      } else if (::write(go[1], "g", 1) != 1) {
        break;
      }
    }
    ::close(acks[0]);
    ::close(go[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_EQ(static_cast<int>(acknowledged.size()), kill_after);
    const auto bytes = engine_testing::FileBytes(Path(name + ".DAT"));
    ASSERT_EQ(static_cast<int64_t>(bytes.size()), (kRecords + 1) * int64_t{kLength});
    EXPECT_EQ(bytes[20], 1) << "marked in update until closed";
    for (const int32_t freed : acknowledged) {
      ASSERT_NE(engine_testing::Int32At(bytes, static_cast<size_t>(freed) * kLength), 0)
          << "record " << freed << " was deleted but reads as in use";
    }
  }
}

// Fills a disk of its own (a small memory file system in a mount namespace
// of the child) and deletes and adds records there. Exit code 77 where the
// system gives no such namespace.
int OnAFullDisk(const std::string& dir) {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  if (::mount("wortsieb", dir.c_str(), "tmpfs", 0, "size=256k") != 0) return 77;
  const std::string name = dir + "/full";
  KeySpec none[3];
  CreateIndexedFile(name, kLength, 0, none);
  if (!IsamSucceeded) return 10;
  IndexedFile* file = nullptr;
  OpenIndexedFile(file, name);
  if (!IsamSucceeded) return 11;
  for (int32_t n = 1; n <= 400; ++n) {
    int32_t ref = 0;
    AddRecord(file, ref, Record(n, 0x41).data());
    if (!IsamSucceeded) return 12;
  }
  FlushIndexedFile(file);
  if (!IsamSucceeded) return 13;
  // Takes every block left.
  const auto fill = [&dir](int part) {
    const int fd = ::open((dir + "/filler" + std::to_string(part)).c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::vector<uint8_t> block(4096, 0x55);
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  };
  fill(0);
  const auto back = [file](int32_t n) {
    std::vector<uint8_t> r(kLength);
    GetRecord(file, n, r.data(), true);
    return IsamSucceeded ? r : std::vector<uint8_t>{};
  };
  // A link goes into a record that has its room: done on a full disk.
  DeleteRecord(file, 5);
  if (!IsamSucceeded) return 20;
  if (LoadInt32(back(5).data()) != -1) return 21;
  // New records beyond the last page need room: refused when they are
  // written, at the flush.
  for (int32_t n = 401; n <= 420; ++n) {
    int32_t ref = 0;
    AddRecord(file, ref, Record(n, 0x42).data());
  }
  FlushIndexedFile(file);
  if (IsamSucceeded || IsamError != kIsamShortWrite) return 30;
  // A page of records that lost its room (a hole where the file was
  // damaged): the link that needs it fails with the full disk.
  const int fd = ::open((name + ".DAT").c_str(), O_RDWR | O_CLOEXEC);
  if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t{2} * 4096, 4096) != 0)
    return 77;
  ::close(fd);
  fill(1);
  DeleteRecord(file, (2 * 4096 + 100) / kLength);
  if (IsamSucceeded || IsamError != kIsamShortWrite) return 40;
  // Records with their room still take their links.
  DeleteRecord(file, 7);
  if (!IsamSucceeded) return 41;
  // (Record 5 went to the first record added, written in its room.)
  if (back(5) != Record(401, 0x42) || back(6) != Record(6, 0x41)) return 42;
  return LoadInt32(back(7).data()) == -1 ? 0 : 43;
}

TEST_F(RecordMappingTest, AFullDiskFailsOnlyWhatNeedsRoom) {
  const std::string dir = Path("disk");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const int code = InChild([&dir] { return OnAFullDisk(dir); });
  if (code == 77) GTEST_SKIP() << "no mount namespace for a small file system";
  EXPECT_EQ(code, 0) << "100 + " << SIGBUS << " is a fault of a store";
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
    if (::truncate(Name().append(".DAT").c_str(), off_t{101} * network_testing::kRecordLength) !=
        0) {
      return 3;
    }
    UnlockIndexedFile(a);
    if (!IsamSucceeded) return 4;
    // b's next read comes after its refresh.
    if (Read(b, 50)[4] != 'S') return 5;
    if (b->Data.MappedLength != off_t{101} * network_testing::kRecordLength) return 7;
    if (Read(b, 150) != std::vector<uint8_t>{kIsamShortRead % 256}) return 6;
    return 0;
  });
  EXPECT_EQ(code, 0) << "100 + 7 is SIGBUS";
}

}  // namespace
}  // namespace wortsieb
