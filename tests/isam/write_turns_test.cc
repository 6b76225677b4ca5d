// Writers that wait take turns with a writer that locks again and again:
// real stations in processes of their own, one of them changing the file
// without pause. Each waiter must get the write lock within its wait, and
// a waiter killed while it holds the lock it was handed loses nothing
// that another station was told is done.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "network_support.h"

namespace wortsieb {
namespace {

using network_testing::NetworkTest;
using network_testing::StationKey;

// Exit codes of a station.
enum TurnResult { kDone = 0, kOpenFailed = 10, kLockFailed, kChangeFailed, kUnlockFailed, kPipe };

// Reads what is in the pipe now, waiting up to `ms` for the first byte.
std::string ReadSome(int fd, int ms) {
  std::string text;
  struct pollfd p = {fd, POLLIN, 0};
  while (::poll(&p, 1, text.empty() ? ms : 0) > 0) {
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// Every line of `text` that starts with `prefix`, without it.
std::vector<std::string> LinesFrom(const std::string& text, char prefix) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    if (text[at] == prefix) lines.push_back(text.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return lines;
}

class WriteTurnsTest : public NetworkTest {
 protected:
  // A station that stores entries of its own in lock cycles one after the
  // other, kEntriesPerCycle in each, without pause, until `stop` can be read or kMaxBusy has
  // passed;
  // "+key" on `out` for each cycle given back, "w" once when it saw another
  // station wait.
  pid_t StartBusyWriter(int station, int out, int stop, bool journal) {
    return Fork([=, this] {
      IndexedFile* file = OpenShared(journal);
      if (file == nullptr) return int{kOpenFailed};
      const auto end = std::chrono::steady_clock::now() + kMaxBusy;
      bool told_waiting = false;
      // The next lock is taken at once after the unlock, before the cycle
      // is told: the lock is free only for that moment.
      LockIndexedFile(file);
      if (!IsamSucceeded) return int{kLockFailed};
      for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
        std::string line;
        for (int k = 0; k < kEntriesPerCycle; ++k) {
          const std::string key = StationKey(station, n * kEntriesPerCycle + k);
          if (!AddEntry(file, key)) return int{kChangeFailed};
          line += "+" + key + "\n";
        }
        UnlockIndexedFile(file);
        if (!IsamSucceeded) return int{kUnlockFailed};
        LockIndexedFile(file);
        if (!IsamSucceeded) return int{kLockFailed};
        if (!told_waiting && StationsWaiting(file)) {
          line += "w\n";
          told_waiting = true;
        }
        if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
          return int{kPipe};
        struct pollfd p = {stop, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) break;
      }
      UnlockIndexedFile(file);
      CloseIndexedFile(file);
      return IsamSucceeded ? int{kDone} : int{kUnlockFailed};
    });
  }

  // The keys of index 1 against what the stations were told: all there,
  // nothing else, and the trees sound.
  void ExpectExactly(const std::set<std::string>& told) {
    IndexedFile* file = OpenShared(true);
    ASSERT_NE(file, nullptr);
    LockIndexedFile(file);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    const std::vector<std::string> keys = AllKeys(file);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), told);
    EXPECT_EQ(keys.size(), told.size());
    EXPECT_EQ(UsedRecords(file), static_cast<int32_t>(told.size()));
    EXPECT_EQ(CheckAllIndexTrees(file), "");
    UnlockIndexedFile(file);
    CloseIndexedFile(file);
  }

  static constexpr std::chrono::seconds kMaxBusy{20};
  // Enough that the lock is free only for a moment between two cycles.
  static constexpr int kEntriesPerCycle = 20;
};

// The waiters' lock waits 4 × 50 ms; each of them locks 15 times while the
// busy writer gives its lock back only for the moment between two cycles.
TEST_F(WriteTurnsTest, WaitingWritersGetTheLockInTurnWithinTheirWait) {
  std::set<std::string> all_told;
  int round = 0;
  for (const int waiters : {1, 3}) {
    const int first_station = 1 + 20 * round++;
    SCOPED_TRACE(std::to_string(waiters) + " waiting");
    LockWaitTime = 50;
    int out[2];
    int stop[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t busy = StartBusyWriter(first_station, out[1], stop[0], false);
    // The busy writer is under way before the others come.
    std::string told = ReadSome(out[0], 5000);
    ASSERT_FALSE(told.empty());
    std::vector<pid_t> others;
    for (int w = 0; w < waiters; ++w) {
      others.push_back(Fork([&, w] {
        IndexedFile* file = OpenShared(true);
        if (file == nullptr) return int{kOpenFailed};
        std::mt19937 random(31u + static_cast<unsigned>(w));
        for (int n = 0; n < 15; ++n) {
          LockIndexedFile(file);
          if (!IsamSucceeded) return int{kLockFailed};
          const std::string key = StationKey(first_station + 1 + w, n);
          if (!AddEntry(file, key)) return int{kChangeFailed};
          UnlockIndexedFile(file);
          if (!IsamSucceeded) return int{kUnlockFailed};
          const std::string line = "+" + key + "\n";
          if (::write(out[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return int{kPipe};
          ::usleep(static_cast<useconds_t>(random() % 3000));
        }
        CloseIndexedFile(file);
        return int{kDone};
      }));
    }
    for (pid_t pid : others) {
      // Draining the pipe meanwhile, so that no station blocks on it.
      int status = 0;
      while (::waitpid(pid, &status, WNOHANG) == 0) told += ReadSome(out[0], 5);
      std::erase(children_, pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), kDone) << "a waiting writer did not get the lock in time";
    }
    ASSERT_EQ(::write(stop[1], "s", 1), 1);
    int busy_result = -1;
    for (;;) {
      told += ReadSome(out[0], 5);
      int status = 0;
      if (::waitpid(busy, &status, WNOHANG) == busy) {
        std::erase(children_, busy);
        busy_result = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
        break;
      }
    }
    told += ReadSome(out[0], 0);
    EXPECT_EQ(busy_result, kDone);
    EXPECT_FALSE(LinesFrom(told, 'w').empty()) << "the busy writer never saw another wait";
    const std::vector<std::string> added = LinesFrom(told, '+');
    const std::string busy_prefix = StationKey(first_station, 0).substr(0, 4);
    EXPECT_EQ(std::count_if(added.begin(), added.end(),
                            [&](const std::string& k) { return k.rfind(busy_prefix, 0) != 0; }),
              15 * waiters);
    all_told.insert(added.begin(), added.end());
    ExpectExactly(all_told);
    for (int fd : {out[0], out[1], stop[0], stop[1]}) ::close(fd);
  }
}

// A waiter gets the lock handed over from the busy writer, changes the
// file and is killed before it gives the lock back. The busy writer and a
// third station go on; every change they were told of is in the file, the
// killed station's is not.
TEST_F(WriteTurnsTest, AStationKilledWithALockItWasHandedLosesNothing) {
  LockWaitTime = 200;
  int out[2];
  int stop[2];
  int held[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(stop), 0);
  ASSERT_EQ(::pipe(held), 0);
  const pid_t busy = StartBusyWriter(1, out[1], stop[0], true);
  const pid_t third = StartBusyWriter(2, out[1], stop[0], true);
  std::string told = ReadSome(out[0], 5000);
  ASSERT_FALSE(told.empty());
  const pid_t victim = Fork([&] {
    IndexedFile* file = OpenShared(true);
    if (file == nullptr) return int{kOpenFailed};
    LockIndexedFile(file);
    if (!IsamSucceeded) return int{kLockFailed};
    if (!AddEntry(file, "VICTIM") || !AddEntry(file, "VICTIM-2")) return int{kChangeFailed};
    FlushIndexedFile(file);
    if (::write(held[1], "L", 1) != 1) return int{kPipe};
    ::pause();
    return int{kDone};
  });
  char c = 0;
  struct pollfd p = {held[0], POLLIN, 0};
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::poll(&p, 1, 5) == 0 && std::chrono::steady_clock::now() < give_up)
    told += ReadSome(out[0], 0);
  ASSERT_EQ(::poll(&p, 1, 0), 1) << "the waiter did not get the lock";
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  ::kill(victim, SIGKILL);
  EXPECT_EQ(Wait(victim), 100 + SIGKILL);
  // The others go on after it: more cycles given back than before.
  const size_t before = LinesFrom(told, '+').size();
  while (LinesFrom(told, '+').size() < before + size_t{20} * kEntriesPerCycle) {
    const std::string more = ReadSome(out[0], 5000);
    ASSERT_FALSE(more.empty()) << "the others did not go on";
    told += more;
  }
  ASSERT_EQ(::write(stop[1], "ss", 2), 2);
  for (const pid_t pid : {busy, third}) {
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) told += ReadSome(out[0], 5);
    std::erase(children_, pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kDone);
  }
  told += ReadSome(out[0], 0);
  EXPECT_FALSE(LinesFrom(told, 'w').empty()) << "the lock was not handed over";
  const std::vector<std::string> added = LinesFrom(told, '+');
  ExpectExactly(std::set<std::string>(added.begin(), added.end()));
  for (int fd : {out[0], out[1], stop[0], stop[1], held[0], held[1]}) ::close(fd);
}

}  // namespace
}  // namespace wortsieb
