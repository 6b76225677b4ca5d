// Stations as real processes on one shared file: random changes under the
// write lock, and stations killed while they hold it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "isam/network_state.h"
#include "network_support.h"

namespace wortsieb {
namespace {

using network_testing::NetworkTest;
using network_testing::StationKey;

// The record of the counter: how many operations all stations have done
// and how many entries index 1 must hold. Every station checks both
// against the file after each lock, so a station that read a stale header
// or page, or two stations inside the lock at once, are caught.
constexpr char kCounterKey[] = "#COUNTER";

struct Counter {
  int32_t Operations = 0;
  int32_t Entries = 0;
};

Counter ReadCounter(IndexedFile* file) {
  std::vector<uint8_t> record(network_testing::kRecordLength);
  GetRecord(file, 1, record.data(), false);
  return {LoadInt32(record.data() + 40), LoadInt32(record.data() + 44)};
}

void WriteCounter(IndexedFile* file, const Counter& counter) {
  std::vector<uint8_t> record(network_testing::kRecordLength, 0);
  std::copy(kCounterKey, kCounterKey + sizeof kCounterKey - 1, record.begin() + 4);
  StoreInt32(record.data() + 40, counter.Operations);
  StoreInt32(record.data() + 44, counter.Entries);
  PutRecord(file, 1, record.data(), false);
}

// Exit codes of a station.
enum StationResult {
  kDone = 0,
  kOpenFailed = 10,
  kLockFailed,
  kStaleCounter,
  kOperationFailed,
  kUnlockFailed
};

struct StationParams {
  int Stations;
  bool Journal;
};

class StationsTest : public NetworkTest, public ::testing::WithParamInterface<StationParams> {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    if (IsSkipped()) return;
    // The counter is record 1.
    IndexedFile* file = OpenShared(GetParam().Journal);
    ASSERT_NE(file, nullptr);
    LockIndexedFile(file);
    ASSERT_TRUE(AddEntry(file, kCounterKey));
    WriteCounter(file, {});
    UnlockIndexedFile(file);
    CloseIndexedFile(file);
    ASSERT_TRUE(IsamSucceeded);
  }

  std::string ResultPath(int station) const { return dir_ + "/station" + std::to_string(station); }

  // One station: `operations` random operations, each under one write
  // lock; its keys at the end go to its result file.
  int RunStation(int station, int operations, bool journal) {
    LockWaitTime = 1000;
    IndexedFile* file = nullptr;
    OpenIndexedFile(file, Name(), {.Journal = journal, .Network = true});
    if (!IsamSucceeded) return kOpenFailed;
    std::mt19937 random(1234 + station);
    std::set<int> mine;
    int next = 0;
    for (int i = 0; i < operations; ++i) {
      LockIndexedFile(file);
      if (!IsamSucceeded) return kLockFailed;
      Counter counter = ReadCounter(file);
      if (!IsamSucceeded || KeyCount(file, 1) != counter.Entries + 1) return kStaleCounter;
      const int choice = static_cast<int>(random() % 10);
      bool ok = true;
      int added = -1;
      int removed = -1;
      if (choice < 5 || mine.empty()) {
        added = next++;
        ok = AddEntry(file, StationKey(station, added));
        ++counter.Entries;
      } else if (choice < 8) {
        auto it = mine.begin();
        std::advance(it, random() % mine.size());
        removed = *it;
        ok = RemoveEntry(file, StationKey(station, removed));
        --counter.Entries;
      } else {
        // A lookup of any station's key: found or the next greater one.
        std::string key =
            StationKey(static_cast<int>(random() % 8), static_cast<int>(random() % 50));
        int32_t ref = 0;
        SearchKey(file, 1, ref, key);
        ok = IsamSucceeded || IsamError == kIsamNoKeyAtOrAfter;
      }
      if (!ok) return kOperationFailed;
      ++counter.Operations;
      WriteCounter(file, counter);
      if (!IsamSucceeded) return kOperationFailed;
      UnlockIndexedFile(file);
      if (!IsamSucceeded) return kUnlockFailed;
      // Acknowledged.
      if (added >= 0) mine.insert(added);
      if (removed >= 0) mine.erase(removed);
    }
    CloseIndexedFile(file);
    std::ofstream out(ResultPath(station));
    for (int n : mine) out << StationKey(station, n) << "\n";
    return out ? kDone : kOperationFailed;
  }
};

TEST_P(StationsTest, RandomChangesUnderTheWriteLockLoseNothing) {
  const StationParams params = GetParam();
  constexpr int kOperations = 150;
  std::vector<pid_t> pids;
  for (int s = 0; s < params.Stations; ++s) {
    pids.push_back(Fork([this, s, params] { return RunStation(s, kOperations, params.Journal); }));
  }
  for (size_t s = 0; s < pids.size(); ++s) EXPECT_EQ(Wait(pids[s]), kDone) << "station " << s;

  std::vector<std::string> expected{kCounterKey};
  for (int s = 0; s < params.Stations; ++s) {
    std::ifstream in(ResultPath(s));
    for (std::string line; std::getline(in, line);) expected.push_back(line);
  }
  std::sort(expected.begin(), expected.end());
  IndexedFile* file = OpenShared(params.Journal);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(AllKeys(file), expected);
  EXPECT_EQ(CheckAllIndexTrees(file), "");
  LockIndexedFile(file);
  const Counter counter = ReadCounter(file);
  UnlockIndexedFile(file);
  EXPECT_EQ(counter.Operations, params.Stations * kOperations);
  EXPECT_EQ(counter.Entries + 1, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(UsedRecords(file), static_cast<int32_t>(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(Stations, StationsTest,
                         ::testing::Values(StationParams{2, false}, StationParams{4, false},
                                           StationParams{8, false}, StationParams{2, true},
                                           StationParams{4, true}, StationParams{8, true}),
                         [](const auto& info) {
                           return std::to_string(info.param.Stations) +
                                  (info.param.Journal ? "Journal" : "Plain");
                         });

// Reads one line from a pipe within `ms` milliseconds.
bool ReadLine(int fd, std::string& line, int ms) {
  line.clear();
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    if (::read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
}

TEST_F(NetworkTest, AStationKilledWithTheWriteLockReleasesIt) {
  IndexedFile* reader = OpenShared(true);
  ASSERT_NE(reader, nullptr);
  // Killed while its half change is still gathered in memory, and after a
  // flush sent the record to the file and the journal before it.
  for (const bool flushed : {false, true}) {
    SCOPED_TRACE(flushed ? "flushed" : "in memory");
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t holder = Fork([&] {
      ::close(pipe_fds[0]);
      IndexedFile* file = OpenShared(true);
      LockIndexedFile(file);
      // Half a change: a record without its key, then the lock is held.
      std::vector<uint8_t> record(network_testing::kRecordLength, 0);
      int32_t ref = 0;
      AddRecord(file, ref, record.data());
      if (flushed) FlushIndexedFile(file);
      if (!IsamSucceeded || ::write(pipe_fds[1], "L\n", 2) != 2) return 1;
      ::pause();
      return 0;
    });
    ::close(pipe_fds[1]);
    std::string line;
    ASSERT_TRUE(ReadLine(pipe_fds[0], line, 5000));
    ::close(pipe_fds[0]);
    // The write lock covers the open lock: no station opens meanwhile.
    LockWaitTime = 60;
    IndexedFile* file = nullptr;
    OpenIndexedFile(file, Name(), {.Journal = true, .Network = true});
    EXPECT_EQ(IsamError, kIsamOpenLockFailed);
    ASSERT_EQ(file, nullptr);
    ::kill(holder, SIGKILL);
    EXPECT_EQ(Wait(holder), 100 + SIGKILL);
    // Flushed, its journal stands where the station table was: the header
    // of the data file before the record was added. The next reading call
    // plays it back and writes the table again. Unflushed, nothing of the
    // change reached the files.
    EXPECT_EQ(engine_testing::FileSize(Dialog()), flushed ? 1 + 36 : 104);
    int32_t ref = 0;
    FindKey(reader, 1, ref, "AFTER");
    EXPECT_EQ(IsamError, kIsamKeyNotFound);
    EXPECT_EQ(engine_testing::FileSize(Dialog()), 104);
    EXPECT_EQ(UsedRecords(reader), 0) << "the record of the unfinished change is gone";
  }
  IndexedFile* file = OpenShared(true);
  ASSERT_NE(file, nullptr);
  LockIndexedFile(file);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  ASSERT_TRUE(AddEntry(file, "AFTER"));
  UnlockIndexedFile(file);
  EXPECT_EQ(AllKeys(file), std::vector<std::string>{"AFTER"});
  EXPECT_EQ(CheckAllIndexTrees(file), "");
}

// A station that changes the file without pause is killed at random
// instants, again and again; the next station's lock plays its journal
// back. Every acknowledged change must be there, the change in flight
// either whole or not at all, and the tree sound.
TEST_F(NetworkTest, StationsKilledAtRandomInstantsLeaveASoundFile) {
  std::mt19937 random(77);
  std::map<std::string, bool> acknowledged;  // key -> present
  std::string in_flight;
  int next = 0;
  int played_back = 0;
  constexpr int kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::vector<std::string> present;
    for (const auto& [key, there] : acknowledged) {
      if (there) present.push_back(key);
    }
    const int first = next;
    const pid_t pid = Fork([&, first] {
      ::close(pipe_fds[0]);
      IndexedFile* file = OpenShared(true);
      if (!file) return 1;
      std::mt19937 own(1000 + first);
      std::vector<std::string> keys = present;
      for (int n = first;; ++n) {
        const bool add = keys.size() < 40 || own() % 2 == 0;
        std::string key;
        if (add) {
          key = StationKey(1, n);
        } else {
          const size_t i = own() % keys.size();
          key = keys[i];
          keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
        }
        const std::string intent = (add ? "+" : "-") + key + "\n";
        if (::write(pipe_fds[1], intent.data(), intent.size()) !=
            static_cast<ssize_t>(intent.size()))
          return 2;
        LockIndexedFile(file);
        if (!IsamSucceeded) return 3;
        if (!(add ? AddEntry(file, key) : RemoveEntry(file, key))) return 4;
        UnlockIndexedFile(file);
        if (!IsamSucceeded) return 5;
        if (add) keys.push_back(key);
        if (::write(pipe_fds[1], "ok\n", 3) != 3) return 6;
      }
    });
    ::close(pipe_fds[1]);
    ::usleep(static_cast<useconds_t>(2000 + random() % 30000));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(Wait(pid), 100 + SIGKILL);
    std::string line;
    in_flight.clear();
    bool in_flight_add = false;
    while (ReadLine(pipe_fds[0], line, 0)) {
      if (line == "ok") {
        acknowledged[in_flight] = in_flight_add;
        in_flight.clear();
      } else {
        in_flight_add = line[0] == '+';
        in_flight = line.substr(1);
        if (in_flight_add) next = std::max(next, std::stoi(in_flight.substr(4)) + 1);
      }
    }
    ::close(pipe_fds[0]);

    // Killed in the middle of a change: its journal is in the dialog file.
    const auto dialog = engine_testing::FileBytes(Dialog());
    if (dialog.size() > 3 && (dialog[1] | dialog[2] << 8) != kStationTableMark) ++played_back;
    IndexedFile* file = OpenShared(true);
    ASSERT_NE(file, nullptr);
    LockIndexedFile(file);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    std::set<std::string> keys;
    for (const std::string& key : AllKeys(file)) keys.insert(key);
    ASSERT_EQ(CheckAllIndexTrees(file), "") << "round " << round;
    for (const auto& [key, there] : acknowledged) {
      if (key == in_flight) continue;
      EXPECT_EQ(keys.count(key) == 1, there) << key << " round " << round;
    }
    if (!in_flight.empty()) acknowledged[in_flight] = keys.count(in_flight) == 1;
    size_t expected = 0;
    for (const auto& [key, there] : acknowledged) expected += there ? 1 : 0;
    EXPECT_EQ(keys.size(), expected) << "round " << round;
    // A lock cycle is undone whole: no record stays without its key.
    EXPECT_EQ(UsedRecords(file), static_cast<int32_t>(keys.size())) << "round " << round;
    UnlockIndexedFile(file);
    CloseIndexedFile(file);
    ASSERT_TRUE(IsamSucceeded);
  }
  EXPECT_GT(played_back, 0) << "no station was killed in the middle of a change";
}

}  // namespace
}  // namespace wortsieb
