// Walks that read in runs beside other copies of a shared table, each copy
// a process of its own: a copy that changes the table during a long walk
// gets it within its wait and the walk sees the change at its next run; a
// walker killed in the middle of a run leaves the table to the others; a
// rule that another copy removes while the walk stands on it or just
// before it is passed without an error.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "isam/error_numbers.h"
#include "isam/isam.h"
#include "isam/tree_check.h"
#include "store/filter_rule.h"
#include "store/keyed_table.h"
#include "store/rule_cursor.h"
#include "table_fixture.h"
#include "util/record_lock.h"

namespace wortsieb {
namespace {

using Clock = std::chrono::steady_clock;

// The longest any wait of these tests may take before it counts as failed.
constexpr int kPatienceMs = 10000;

// One direction between the test and a copy: short texts, each read within
// kPatienceMs or not at all.
class Channel {
 public:
  Channel() {
    if (::pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
  }
  ~Channel() {
    for (const int end : ends_)
      if (end >= 0) ::close(end);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  void Send(const std::string& text) const {
    const std::string line = text + "\n";
    (void)!::write(ends_[1], line.data(), line.size());
  }
  // The next line, without its end; "" when none came in time.
  std::string Receive() const {
    std::string line;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (Clock::now() < deadline) {
      pollfd ready{ends_[0], POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      char c = 0;
      if (::read(ends_[0], &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return "";
  }
  // Whether a line is there now.
  bool Ready() const {
    pollfd ready{ends_[0], POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
  }

 private:
  int ends_[2] = {-1, -1};
};

class ReadRunsTest : public TableTest {
 protected:
  void SetUp() override {
    if (NetWareKind() == 0) GTEST_SKIP() << "no byte-range lock service on this machine";
    TableTest::SetUp();
    StopEngine();
    ASSERT_GT(StartEngine(1, 0), 0) << IsamError;
    saved_wait_ = LockWaitTime;
    LockWaitTime = 200;
  }
  void TearDown() override {
    for (const pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    LockWaitTime = saved_wait_;
    if (EngineRunning()) TableTest::TearDown();
  }

  // How long a copy waits for the write lock before it gives up.
  static int WriteLockDeadlineMs() { return LockWaitTime * 4; }

  static FilterRule Walker(int n, const char* tail = "") {
    char sender[32];
    std::snprintf(sender, sizeof sender, "S%03d%s", n, tail);
    return Rule("WALKER", "", sender);
  }

  void StoreWalkers(KeyedTable& table, int count) {
    ASSERT_EQ(table.Lock(), 0);
    for (int i = 0; i < count; ++i) {
      FilterRule rule = Walker(i);
      ASSERT_EQ(table.StoreRecord(rule.data()), 0);
    }
    ASSERT_EQ(table.Unlock(), 0);
  }

  // Another copy: a process that opens the table with a handle of its own
  // and runs body on it; its exit code is body's.
  pid_t Copy(const std::function<int(KeyedTable&)>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      KeyedTable own(Base(), kFilterRuleSize, &keys_);
      own.OpenTable();
      const int code = own.LastError == 0 ? body(own) : 90;
      ::_exit(code);
    }
    children_.push_back(pid);
    return pid;
  }

  int Finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::erase(children_, pid);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 100 + WTERMSIG(status) : 99;
  }

  // The senders of every rule of the walker, as a fresh walk finds them.
  std::vector<std::string> Listing(KeyedTable& table) {
    std::vector<std::string> senders;
    FilterRule rule;
    for (RuleCursor rules = RuleCursor::OfUser(table, "WALKER"); rules.AtRule(); rules.Next()) {
      if (rules.Read(rule)) senders.emplace_back(rule.SenderPattern());
    }
    return senders;
  }

  uint16_t saved_wait_ = 0;
  std::vector<pid_t> children_;
};

bool Has(const std::vector<std::string>& senders, const std::string& sender) {
  return std::find(senders.begin(), senders.end(), sender) != senders.end();
}

// A walk that takes longer than another copy's wait for the write lock:
// the copy stores and removes a rule in the middle of it, gets the lock
// within its wait, also with other walks beside it that read in runs of
// their own, and the walk's later runs see both changes.
TEST_F(ReadRunsTest, ALongWalkLetsAWriterInWithinItsWaitAndSeesTheChange) {
  KeyedTable& table = Open();
  constexpr int kRules = 300;
  constexpr int kStepMs = 3;  // the caller's work between two rules
  StoreWalkers(table, kRules);
  ASSERT_GT(kRules * kStepMs, WriteLockDeadlineMs() + 50);
  // Walks through the rules as the test's own does, with its pace.
  const auto walk = [&](KeyedTable& own, const std::function<void(int)>& at_step) {
    std::vector<std::string> seen;
    FilterRule rule;
    int step = 0;
    RuleCursor rules = RuleCursor::OfUser(own, "WALKER");
    for (; rules.AtRule(); rules.Next(), ++step) {
      if (rules.Read(rule)) seen.emplace_back(rule.SenderPattern());
      at_step(step);
      ::usleep(kStepMs * 1000);
    }
    EXPECT_EQ(rules.Error(), 0);
    return seen;
  };
  for (const int beside : {0, 2}) {
    SCOPED_TRACE(std::to_string(beside) + " other walks beside");
    Channel go;
    Channel result;
    std::vector<pid_t> walkers;
    for (int w = 0; w < beside; ++w) {
      walkers.push_back(Copy(
          [&](KeyedTable& own) { return walk(own, [](int) {}).size() >= kRules - 1 ? 0 : 91; }));
    }
    const pid_t writer = Copy([&](KeyedTable& own) {
      if (go.Receive() != "go") return 91;
      const auto began = Clock::now();
      FilterRule added = Walker(250, "X");
      const uint16_t stored = own.StoreRecord(added.data());
      const uint16_t removed = own.RemoveByKey(own.BuildKey(Walker(280).data(), kRuleKey));
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
      result.Send(std::to_string(stored) + " " + std::to_string(removed) + " " +
                  std::to_string(waited));
      return 0;
    });

    const auto began = Clock::now();
    const std::vector<std::string> seen = walk(table, [&](int step) {
      if (step == 50) go.Send("go");
    });
    const auto walked =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    EXPECT_GT(walked, WriteLockDeadlineMs());

    unsigned stored = 1;
    unsigned removed = 1;
    long waited = -1;
    ASSERT_EQ(std::sscanf(result.Receive().c_str(), "%u %u %ld", &stored, &removed, &waited), 3);
    EXPECT_EQ(Finish(writer), 0);
    for (const pid_t w : walkers) EXPECT_EQ(Finish(w), 0);
    EXPECT_EQ(stored, 0u);
    EXPECT_EQ(removed, 0u);
    RecordProperty("writer_wait_ms_beside_" + std::to_string(beside), static_cast<int>(waited));
    EXPECT_LT(waited, WriteLockDeadlineMs()) << "the writer's two changes took " << waited << " ms";
    EXPECT_TRUE(Has(seen, "S250X"));
    EXPECT_FALSE(Has(seen, "S280"));
    EXPECT_EQ(seen.size(), static_cast<size_t>(kRules));
    EXPECT_EQ(Listing(table), seen);
    // The table as before for the next case.
    FilterRule back = Walker(280);
    ASSERT_EQ(table.StoreRecord(back.data()), 0);
    ASSERT_EQ(table.RemoveByKey(table.BuildKey(Walker(250, "X").data(), kRuleKey)), 0);
  }
}

// A walker killed while its run holds the table: until then a writer
// cannot have it; after the kill it gets it at once, and the table is
// whole.
TEST_F(ReadRunsTest, AWalkerKilledInARunLeavesTheTableToTheOthers) {
  KeyedTable& table = Open();
  StoreWalkers(table, 20);
  Channel reading;
  const pid_t walker = Copy([&](KeyedTable& own) {
    RuleCursor rules = RuleCursor::OfUser(own, "WALKER");
    FilterRule rule;
    if (!rules.AtRule() || !rules.Read(rule)) return 91;
    reading.Send("in a run");
    ::pause();
    return 0;
  });
  ASSERT_EQ(reading.Receive(), "in a run");
  EXPECT_EQ(table.TryLock(), kIsamLockTimeout) << "the walker's run lets no writer in";
  ASSERT_EQ(::kill(walker, SIGKILL), 0);
  EXPECT_EQ(Finish(walker), 100 + SIGKILL);

  const auto began = Clock::now();
  FilterRule added = Walker(5, "X");
  EXPECT_EQ(table.StoreRecord(added.data()), 0);
  EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(LockWaitTime));
  EXPECT_EQ(Listing(table).size(), 21u);
  EXPECT_EQ(CheckAllIndexTrees(table.Handle), "");
}

// Another copy changes the table while the walk stands on rule S003 and
// before it reads it. The walk lists every rule that is there when it
// reads, passes the ones that are gone, and reports no error.
TEST_F(ReadRunsTest, AWalkPassesARuleThatAnotherCopyRemovedBesideIt) {
  struct Case {
    const char* Name;
    std::vector<int> Removed;  // walker rules the copy removes
    bool TakeFreedRecord;      // then stores a rule of another user (takes the freed record)
    bool StoreAgain;           // then stores the removed rules again
    const char* Listed;        // the senders the walk lists, their numbers
  };
  const Case cases[] = {
      {"the rule it stands on", {3}, false, false, "0,1,2,4,5,6,7"},
      {"the rule it stands on, its record taken by another user's",
       {3},
       true,
       false,
       "0,1,2,4,5,6,7"},
      {"the rule it stands on, stored again in another record", {3}, true, true, "0,1,2,3,4,5,6,7"},
      {"the rule after it", {4}, false, false, "0,1,2,3,5,6,7"},
      {"the rule it stands on and the next two", {3, 4, 5}, false, false, "0,1,2,6,7"},
  };
  KeyedTable& table = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh table of eight rules each time.
    for (int i = 0; i < 8; ++i) {
      FilterRule rule = Walker(i);
      ASSERT_EQ(table.StoreRecord(rule.data()), 0);
    }
    Channel go;
    Channel done;
    const pid_t writer = Copy([&](KeyedTable& own) {
      if (go.Receive() != "go") return 91;
      if (own.Lock() != 0) return 92;
      for (const int n : c.Removed) {
        if (own.RemoveByKey(own.BuildKey(Walker(n).data(), kRuleKey)) != 0) return 93;
      }
      FilterRule other = Rule("ZZZ", "", "Z");
      if (c.TakeFreedRecord && own.StoreRecord(other.data()) != 0) return 94;
      for (const int n : c.Removed) {
        FilterRule again = Walker(n);
        if (c.StoreAgain && own.StoreRecord(again.data()) != 0) return 95;
      }
      if (own.Unlock() != 0) return 96;
      done.Send("done");
      return 0;
    });

    std::string listed;
    FilterRule rule;
    RuleCursor rules = RuleCursor::OfUser(table, "WALKER");
    for (int step = 0; rules.AtRule() && step < 20; rules.Next(), ++step) {
      if (step == 3) {
        // Standing on S003, unread: the copy changes the table. The walk's
        // run ends at the next read that finds it old enough; these reads
        // of the walk give the copy its turn.
        go.Send("go");
        const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (!done.Ready() && Clock::now() < deadline) {
          ::usleep((kReadRunTime + 2) * 1000);
          int32_t ref = 0;
          (void)table.FindExact(table.BuildKey(Walker(7).data(), kRuleKey), kRuleKey, ref);
        }
        EXPECT_EQ(done.Receive(), "done");
      }
      if (rules.Read(rule)) {
        if (!listed.empty()) listed += ",";
        listed += std::to_string(std::stoi(std::string(rule.SenderPattern()).substr(1)));
      }
    }
    EXPECT_EQ(Finish(writer), 0);
    EXPECT_EQ(rules.Error(), 0);
    EXPECT_EQ(listed, c.Listed);
    EXPECT_EQ(CheckAllIndexTrees(table.Handle), "");
    // Back to an empty table for the next case.
    ASSERT_EQ(table.Lock(), 0);
    for (const char* user : {"WALKER", "ZZZ"}) {
      for (RuleCursor all = RuleCursor::OfUser(table, user); all.AtRule(); all.Next()) {
        ASSERT_EQ(table.RemoveRecord(all.Ref()), 0);
      }
    }
    ASSERT_EQ(table.Unlock(), 0);
  }
}

}  // namespace
}  // namespace wortsieb
