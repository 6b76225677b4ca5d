// Network mode between handles: open-file-description locks keep two
// handles of one process apart as they keep two programs apart, so the
// protocol is tested here with several handles; network_stations_test.cc
// runs real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "isam/network_state.h"
#include "network_support.h"

namespace wortsieb {
namespace {

using engine_testing::FileBytes;
using engine_testing::FileSize;
using network_testing::NetworkTest;
using network_testing::StationKey;

// Locks a byte range through a descriptor of its own: another program.
struct ForeignLock {
  int Fd = -1;
  ForeignLock(const std::string& path, off_t offset, off_t length) {
    Fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = length;
    Ok = Fd >= 0 && ::fcntl(Fd, F_OFD_SETLK, &lock) == 0;
  }
  ~ForeignLock() {
    if (Fd >= 0) ::close(Fd);
  }
  bool Ok = false;
};

// Unlocks while every write of `target` fails (its descriptor reads only),
// which takes the cycle back, and then unlocks again with the file
// writable; the caller checks that second unlock.
void UnlockWithAFileReadOnly(IndexedFile* a, DosFileRecord& target) {
  const int writable = target.Handle;
  const int read_only = ::open(target.Path.c_str(), O_RDONLY | O_CLOEXEC);
  target.Handle = read_only;
  UnlockIndexedFile(a);
  EXPECT_EQ(IsamSucceeded, 0);
  EXPECT_TRUE(ChangesUndone(a));
  target.Handle = writable;
  ::close(read_only);
  UnlockIndexedFile(a);
}

TEST_F(NetworkTest, OpenWritesTheStationTableAndTakesAStation) {
  IndexedFile* file = OpenShared();
  ASSERT_NE(file, nullptr);
  ASSERT_NE(file->Network, nullptr);
  const auto table = FileBytes(Dialog());
  // Byte 0, the mark 2000, and 101 slots of one byte with every bit set:
  // data file (bit 0), index 1 (bit 1), news (bit 2).
  ASSERT_EQ(table.size(), 3u + 101u);
  EXPECT_EQ(table[1] | table[2] << 8, 2000);
  for (size_t s = 0; s <= 100; ++s) EXPECT_EQ(table[3 + s], 0x07) << s;
  const uint16_t station = file->Network->StationNumber;
  EXPECT_GE(station, 1);
  EXPECT_LE(station, 100);
  EXPECT_EQ(file->Network->SlotAreaSize, 101);
  // Its station lock is held; the open lock is free again.
  EXPECT_FALSE(ForeignLock(Dialog(), 0x7FFFFFFF - station, 1).Ok);
  EXPECT_TRUE(ForeignLock(Dialog(), 3, 1).Ok);
  // The first reading call refreshes everything and clears the own slot.
  EXPECT_EQ(KeyCount(file, 1), 0);
  EXPECT_EQ(FileBytes(Dialog())[3 + station], 0);
  CloseIndexedFile(file);
  EXPECT_TRUE(IsamSucceeded);
  EXPECT_TRUE(ForeignLock(Dialog(), 0x7FFFFFFF - station, 1).Ok);
}

TEST_F(NetworkTest, ChangesNeedTheWriteLockAndReachTheOtherStation) {
  IndexedFile* a = OpenShared();
  IndexedFile* b = OpenShared();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a->Network->StationNumber, b->Network->StationNumber);
  EXPECT_EQ(KeyCount(b, 1), 0);  // b reads: its slot is clear now

  int32_t ref = 0;
  uint8_t record[network_testing::kRecordLength] = {};
  AddRecord(a, ref, record);
  EXPECT_EQ(IsamError, kIsamNeedsWriteLock);
  AddKey(a, 1, 1, "KEY");
  EXPECT_EQ(IsamError, kIsamNeedsWriteLock);

  LockIndexedFile(a);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  ASSERT_TRUE(AddEntry(a, "FIRST")) << IsamError;
  // While a writes, b's reading call waits its LockWaitTime and gives up.
  const auto start = std::chrono::steady_clock::now();
  FindKey(b, 1, ref, "FIRST");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(IsamError, kIsamReadLockFailed);
  EXPECT_GE(waited, std::chrono::milliseconds(LockWaitTime));
  EXPECT_LT(waited, std::chrono::milliseconds(4 * LockWaitTime + 500));
  UnlockIndexedFile(a);
  ASSERT_TRUE(IsamSucceeded) << IsamError;

  // b's slot tells of the data file, index 1 and news; a's own is clear.
  auto table = FileBytes(Dialog());
  EXPECT_EQ(table[3 + b->Network->StationNumber], 0x07);
  EXPECT_EQ(table[3 + a->Network->StationNumber], 0);
  FindKey(b, 1, ref, "FIRST");
  EXPECT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(FileBytes(Dialog())[3 + b->Network->StationNumber], 0);

  // A key change alone tells of the index only.
  LockIndexedFile(a);
  AddKey(a, 1, ref, "SECOND");
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  UnlockIndexedFile(a);
  EXPECT_EQ(FileBytes(Dialog())[3 + b->Network->StationNumber], 0x06);
  EXPECT_EQ(KeyCount(b, 1), 2);
  EXPECT_EQ(AllKeys(b), (std::vector<std::string>{"FIRST", "SECOND"}));
  // A lock without changes writes nothing and tells nobody.
  table = FileBytes(Dialog());
  LockIndexedFile(b);
  UnlockIndexedFile(b);
  EXPECT_EQ(FileBytes(Dialog()), table);
}

TEST_F(NetworkTest, TheWriteLockWaitsForAReaderAndTimesOut) {
  LockWaitTime = 60;
  IndexedFile* a = OpenShared();
  ASSERT_NE(a, nullptr);
  // A reader of another program holds its own slot.
  ForeignLock reader(Dialog(), 3 + 50, 1);
  ASSERT_TRUE(reader.Ok);
  const auto start = std::chrono::steady_clock::now();
  LockIndexedFile(a);
  EXPECT_EQ(IsamError, kIsamLockTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4 * LockWaitTime));
  EXPECT_FALSE(a->Network->WriteLockHeld);
  int32_t ref = 0;
  AddRecord(a, ref, std::vector<uint8_t>(network_testing::kRecordLength).data());
  EXPECT_EQ(IsamError, kIsamNeedsWriteLock);
}

TEST_F(NetworkTest, OpenWaitsForTheOpenLock) {
  LockWaitTime = 60;
  IndexedFile* first = OpenShared();
  ASSERT_NE(first, nullptr);
  ForeignLock opener(Dialog(), 3, 1);
  ASSERT_TRUE(opener.Ok);
  IndexedFile* file = nullptr;
  OpenIndexedFile(file, Name(), {.Network = true});
  EXPECT_EQ(IsamError, kIsamOpenLockFailed);
  EXPECT_EQ(file, nullptr);
}

// A lock wait handed to the write lock, the open or the create is the
// call's wait in place of LockWaitTime, which stays as it was.
TEST_F(NetworkTest, AWaitHandedToTheCallIsItsOwn) {
  LockWaitTime = 2000;
  IndexedFile* a = OpenShared();
  ASSERT_NE(a, nullptr);
  // The open lock, which the write lock's range begins with.
  ForeignLock opener(Dialog(), 3, 1);
  ASSERT_TRUE(opener.Ok);
  constexpr uint16_t kWait = 30;
  KeySpec key_specs[3] = {{network_testing::kKeyLength, 0}};
  IndexedFile* b = nullptr;
  struct Case {
    const char* Name;
    std::function<void()> Call;
    uint16_t Error;
  };
  const Case cases[] = {
      {"lock", [&] { LockIndexedFile(a, kWait); }, kIsamLockTimeout},
      {"open", [&] { OpenIndexedFile(b, Name(), {.Network = true}, kWait); }, kIsamOpenLockFailed},
      {"create",
       [&] { CreateIndexedFile(Name(), network_testing::kRecordLength, 1, key_specs, kWait); },
       kIsamOpenLockFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto start = std::chrono::steady_clock::now();
    c.Call();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(IsamError, c.Error);
    EXPECT_GE(waited, std::chrono::milliseconds(4 * kWait));
    EXPECT_LT(waited, std::chrono::milliseconds(4 * LockWaitTime / 2));
    EXPECT_EQ(LockWaitTime, 2000);
  }
  EXPECT_EQ(b, nullptr);
  EXPECT_FALSE(a->Network->WriteLockHeld);
}

// A pipe between the test and one forked station: one byte at a time.
struct Signal {
  int Fds[2] = {-1, -1};
  Signal() { EXPECT_EQ(::pipe(Fds), 0); }
  ~Signal() {
    ::close(Fds[0]);
    ::close(Fds[1]);
  }
  void Send() const { EXPECT_EQ(::write(Fds[1], "x", 1), 1); }
  bool Receive() const {
    char byte = 0;
    return ::read(Fds[0], &byte, 1) == 1;
  }
};

// Polls until `wanted` or two seconds have passed.
bool WaitingBecomes(IndexedFile* file, bool wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (StationsWaiting(file) != wanted) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::usleep(1000);
  }
  return true;
}

TEST_F(NetworkTest, TheHolderSeesACopyWaitingForAnyLockOfTheFile) {
  IndexedFile* holder = OpenShared();
  ASSERT_NE(holder, nullptr);
  LockIndexedFile(holder);
  ASSERT_TRUE(AddEntry(holder, "K1"));
  UnlockIndexedFile(holder);
  struct Case {
    const char* Lock;
    uint16_t Refusal;  // what the waiting copy gets once it gives up
  };
  const Case cases[] = {
      {"write", kIsamLockTimeout}, {"read", kIsamReadLockFailed}, {"open", kIsamOpenLockFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Lock);
    Signal opened;
    Signal go;
    const std::string lock = c.Lock;
    const pid_t copy = Fork([&] {
      IndexedFile* file = nullptr;
      if (lock != "open") OpenIndexedFile(file, Name(), {.Network = true});
      opened.Send();
      go.Receive();
      if (lock == "write") {
        LockIndexedFile(file);
      } else if (lock == "read") {
        int32_t ref = 0;
        FindKey(file, 1, ref, "K1");
      } else {
        OpenIndexedFile(file, Name(), {.Network = true});
      }
      return IsamError == c.Refusal ? 0 : 1;
    });
    ASSERT_TRUE(opened.Receive());
    LockIndexedFile(holder);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    EXPECT_FALSE(StationsWaiting(holder));
    go.Send();
    EXPECT_TRUE(WaitingBecomes(holder, true));
    EXPECT_EQ(Wait(copy), 0) << "the copy gave up";
    EXPECT_FALSE(StationsWaiting(holder)) << "nobody waits once it gave up";
    UnlockIndexedFile(holder);
  }

  // A copy that gets the lock waits no more.
  Signal got;
  Signal go;
  Signal done;
  const pid_t copy = Fork([&] {
    LockWaitTime = 2000;
    IndexedFile* file = nullptr;
    OpenIndexedFile(file, Name(), {.Network = true});
    if (!IsamSucceeded) return 1;
    got.Send();
    go.Receive();
    LockIndexedFile(file);
    if (!IsamSucceeded) return 2;
    got.Send();
    done.Receive();
    UnlockIndexedFile(file);
    return 0;
  });
  ASSERT_TRUE(got.Receive());
  LockIndexedFile(holder);
  go.Send();
  EXPECT_TRUE(WaitingBecomes(holder, true));
  UnlockIndexedFile(holder);
  ASSERT_TRUE(got.Receive());
  EXPECT_FALSE(StationsWaiting(holder));
  done.Send();
  EXPECT_EQ(Wait(copy), 0);
  EXPECT_FALSE(StationsWaiting(holder));
}

// The records of a lock cycle and its journal wait in memory until the
// unlock: a write of either that fails there takes the cycle back.
TEST_F(NetworkTest, AFailedWriteOfGatheredRecordsOrJournalAtTheUnlockTakesTheCycleBack) {
  IndexedFile* a = OpenSharedHolding("OLD");
  ASSERT_NE(a, nullptr);
  const auto table = FileBytes(Dialog());
  for (const bool journal : {false, true}) {
    SCOPED_TRACE(journal ? "journal" : "records");
    LockIndexedFile(a);
    ASSERT_TRUE(AddEntry(a, "NEW1"));
    ASSERT_TRUE(AddEntry(a, "NEW2"));
    EXPECT_FALSE(ChangesUndone(a));
    // Every write of the file fails while its descriptor reads only.
    UnlockWithAFileReadOnly(a, journal ? a->Dialog : a->Data);
    EXPECT_TRUE(IsamSucceeded) << IsamError;
    EXPECT_EQ(AllKeys(a), std::vector<std::string>{"OLD"});
    EXPECT_EQ(UsedRecords(a), 1);
    EXPECT_EQ(CheckAllIndexTrees(a), "");
  }
  EXPECT_EQ(FileBytes(Dialog()).size(), table.size()) << "the station table again";
}

// A lock cycle that deletes an entry and stores a new one into the record
// it freed, then fails at the unlock after the record is written: taking
// the cycle back gives the record what it held, so that the entry that is
// back leads to its own record again.
TEST_F(NetworkTest, ACycleTakenBackGivesARecordItFreedAndTookAgainWhatItHeld) {
  IndexedFile* a = OpenSharedHolding("KEEP");
  ASSERT_NE(a, nullptr);
  LockIndexedFile(a);
  ASSERT_TRUE(AddEntry(a, "OLD"));
  UnlockIndexedFile(a);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  int32_t old_ref = 0;
  FindKey(a, 1, old_ref, "OLD");
  ASSERT_TRUE(IsamSucceeded) << IsamError;

  LockIndexedFile(a);
  ASSERT_TRUE(RemoveEntry(a, "OLD"));
  ASSERT_TRUE(AddEntry(a, "NEW"));
  int32_t new_ref = 0;
  FindKey(a, 1, new_ref, "NEW");
  ASSERT_EQ(new_ref, old_ref) << "the freed record taken again";
  // The records reach the data file; the index pages then fail.
  ASSERT_EQ(a->Index.Path, dir_ + "/shared.IX");
  UnlockWithAFileReadOnly(a, a->Index);
  ASSERT_TRUE(IsamSucceeded) << IsamError;

  EXPECT_EQ(AllKeys(a), (std::vector<std::string>{"KEEP", "OLD"}));
  std::vector<uint8_t> record(network_testing::kRecordLength, 0xFF);
  GetRecord(a, old_ref, record.data(), true);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(engine_testing::Int32At(record, 0), 0) << "status word of a record in use";
  EXPECT_EQ(std::string(record.begin() + 4, record.begin() + 7), "OLD");
  EXPECT_EQ(UsedRecords(a), 2);
  EXPECT_EQ(CheckAllIndexTrees(a), "");
}

// The pages a lock cycle adds get their rows in the index file at the
// unlock. A station killed before it leaves no row and no header that
// counts one; a file that cannot be lengthened then takes the cycle back.
// Neither leaves the file shorter than its headers say.
TEST_F(NetworkTest, TheRowsOfNewPagesReachTheIndexFileAtTheUnlockOrNotAtAll) {
  const std::string index_path = dir_ + "/shared.IX";
  IndexedFile* a = OpenSharedHolding("OLD");
  ASSERT_NE(a, nullptr);
  const int64_t row = a->RowSize;
  ASSERT_EQ(FileSize(index_path), 2 * row);
  // Enough keys for pages of their own (62 items a page).
  auto keys = [](int station) {
    std::vector<std::string> keys;
    for (int n = 0; n < 200; ++n) keys.push_back(StationKey(station, n));
    return keys;
  };

  const pid_t killed = Fork([&] {
    IndexedFile* b = OpenShared(true);
    if (b == nullptr) return 1;
    LockIndexedFile(b);
    for (const std::string& key : keys(1)) {
      if (!AddEntry(b, key)) return 2;
    }
    ::kill(::getpid(), SIGKILL);
    return 3;
  });
  EXPECT_EQ(Wait(killed), 100 + SIGKILL);
  EXPECT_EQ(FileSize(index_path), 2 * row);
  LockIndexedFile(a);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(AllKeys(a), std::vector<std::string>{"OLD"});
  for (const std::string& key : keys(2)) ASSERT_TRUE(AddEntry(a, key)) << key;
  EXPECT_EQ(FileSize(index_path), 2 * row) << "rows before the unlock";
  UnlockIndexedFile(a);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  const int32_t pages = a->Descriptors[1].Allocated;
  EXPECT_GT(pages, 3);
  EXPECT_EQ(FileSize(index_path), (pages + 1) * row);

  LockIndexedFile(a);
  for (const std::string& key : keys(3)) ASSERT_TRUE(AddEntry(a, key)) << key;
  // Every write of the index file fails while its descriptor reads only.
  ASSERT_EQ(a->Index.Path, index_path);
  UnlockWithAFileReadOnly(a, a->Index);
  EXPECT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(AllKeys(a).size(), 201u);
  EXPECT_EQ(CheckAllIndexTrees(a), "");
  EXPECT_EQ(a->Descriptors[1].Allocated, pages);
  CloseIndexedFile(a);
  EXPECT_EQ(engine_testing::Int32At(FileBytes(index_path), 8), pages) << "allocated pages";
  EXPECT_EQ(FileSize(index_path), (pages + 1) * row);
}

TEST_F(NetworkTest, TheHundredAndFirstStationIsRefused) {
  std::vector<IndexedFile*> stations;
  for (int i = 0; i < kMaxStations; ++i) {
    IndexedFile* file = nullptr;
    OpenIndexedFile(file, Name(), {.Network = true});
    ASSERT_TRUE(IsamSucceeded) << i << ": " << IsamError;
    stations.push_back(file);
  }
  IndexedFile* extra = nullptr;
  OpenIndexedFile(extra, Name(), {.Network = true});
  EXPECT_EQ(IsamError, kIsamNoStationNumber);
  EXPECT_EQ(extra, nullptr);
  // Another program is refused alike.
  const pid_t other = Fork([this] {
    IndexedFile* file = nullptr;
    OpenIndexedFile(file, Name(), {.Network = true});
    return IsamError == kIsamNoStationNumber && file == nullptr ? 0 : 1;
  });
  EXPECT_EQ(Wait(other), 0);
  CloseIndexedFile(stations[17]);
  OpenIndexedFile(extra, Name(), {.Network = true});
  EXPECT_TRUE(IsamSucceeded) << IsamError;
}

TEST_F(NetworkTest, SingleUserOpenIsRefusedWhileStationsWork) {
  IndexedFile* station = OpenShared();
  ASSERT_NE(station, nullptr);
  StopEngine();  // closes the station
  ASSERT_GT(StartEngine(1, 0), 0);
  station = OpenShared();
  ASSERT_NE(station, nullptr);
  IndexedFile* alone = nullptr;
  OpenIndexedFile(alone, Name());
  EXPECT_FALSE(IsamSucceeded);
  EXPECT_EQ(alone, nullptr);
  // A create finds the station and leaves its files alone.
  LockIndexedFile(station);
  ASSERT_TRUE(AddEntry(station, "KEPT"));
  UnlockIndexedFile(station);
  KeySpec key_specs[3] = {{network_testing::kKeyLength, 0}};
  CreateIndexedFile(Name(), network_testing::kRecordLength, 1, key_specs);
  EXPECT_EQ(IsamError, kIsamDialogBusy);
  EXPECT_EQ(AllKeys(station), std::vector<std::string>{"KEPT"});
}

}  // namespace
}  // namespace wortsieb
