// The crash harness: the built program is killed (SIGKILL) in the middle
// of a large "-s" or "-r", after a delay drawn from a fixed seed and spread
// over a whole run's time; then it runs again ("-l") and the table must
// open sound, with every rule the console acknowledged (for "-r": every
// rule it held) and none that no command asked for. The system keeps what
// was written before the kill.
//
// WORTSIEB_CRASH_SEED and WORTSIEB_CRASH_COUNT replace the seed and the
// number of kills (scripts/crash.sh runs it longer).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "crash/crash_box.h"

namespace wortsieb::testing {
namespace {

// Until a table left marked in update is repaired when it is opened, a
// killed scan leaves a table that stays closed: the harness is off.
constexpr bool kRepairOnOpen = true;

constexpr int kUsers = 8;
constexpr int kRules = 500;

uint64_t Setting(const char* name, uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::strtoull(text, nullptr, 10) : otherwise;
}

// Sleeps for the delay, then kills; the console up to the kill.
std::string KillAfter(const CrashBox& box, pid_t pid, std::chrono::microseconds delay) {
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  CrashBox::WaitFor(pid);
  return box.Read("console.txt");
}

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kRepairOnOpen) GTEST_SKIP() << "a killed run's table is not yet repaired on open";
    seed_ = Setting("WORTSIEB_CRASH_SEED", 20261224);
    count_ = Setting("WORTSIEB_CRASH_COUNT", kSanitizerBuild ? 3 : 6);
    random_.seed(seed_);
  }

  // A delay from 0 to the time of a whole run.
  std::chrono::microseconds Delay(double whole_run_seconds) {
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    return std::chrono::microseconds(
        static_cast<int64_t>(fraction(random_) * whole_run_seconds * 1e6));
  }

  uint64_t seed_ = 0;
  uint64_t count_ = 0;
  std::mt19937_64 random_;
};

TEST_F(KillTest, AKilledScanLosesNoAcknowledgedRule) {
  const WholeScan& whole = WholeScanOf(kUsers, kRules);
  for (uint64_t round = 0; round < count_; ++round) {
    const auto delay = Delay(whole.Seconds);
    SCOPED_TRACE("seed " + std::to_string(seed_) + " round " + std::to_string(round) +
                 ": kill after " + std::to_string(delay.count()) + " us");
    CrashBox box;
    box.Write("upload.txt", RulesUpload(kUsers, kRules));
    const std::string console = KillAfter(box, box.Start(box.ScanArgs()), delay);
    EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
    ExpectRulesKept(ReadTable(box), RulesOnConsole(console), whole);
    ExpectRepairKeepsTheRules(box);
  }
}

// A table whose index takes more pages than the page pool holds: in the
// middle of a batch, changed pages are written back to make room, before
// the lock's changes are whole. The kill falls anywhere in it.
TEST_F(KillTest, AKilledScanOfAnIndexLargerThanThePoolLosesNoAcknowledgedRule) {
  constexpr int kManyUsers = 60;
  constexpr int kManyRules = 4000;  // some 4,300 index pages; the pool holds 2,400
  const WholeScan& whole = WholeScanOf(kManyUsers, kManyRules);
  for (uint64_t round = 0; round < std::min<uint64_t>(count_, kSanitizerBuild ? 2 : 4); ++round) {
    const auto delay = Delay(whole.Seconds);
    SCOPED_TRACE("seed " + std::to_string(seed_) + " round " + std::to_string(round) +
                 ": kill after " + std::to_string(delay.count()) + " us");
    CrashBox box;
    box.Write("upload.txt", RulesUpload(kManyUsers, kManyRules));
    const std::string console = KillAfter(box, box.Start(box.ScanArgs()), delay);
    EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
    ExpectRulesKept(ReadTable(box), RulesOnConsole(console), whole);
    ExpectRepairKeepsTheRules(box);
  }
}

// The next run, which repairs the table, is killed too, once or twice,
// before a run gets to its end.
TEST_F(KillTest, AKilledRepairIsTakenUpByTheNextRun) {
  const WholeScan& whole = WholeScanOf(kUsers, kRules);
  for (uint64_t round = 0; round < count_; ++round) {
    const auto delay = Delay(whole.Seconds);
    SCOPED_TRACE("seed " + std::to_string(seed_) + " round " + std::to_string(round));
    CrashBox box;
    box.Write("upload.txt", RulesUpload(kUsers, kRules));
    const std::string console = KillAfter(box, box.Start(box.ScanArgs()), delay);
    for (int again = 0; again < 1 + static_cast<int>(round % 2); ++again) {
      KillAfter(box, box.Start({"-l"}, {}, "list.txt"), Delay(whole.Seconds / 2));
    }
    EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
    ExpectRulesKept(ReadTable(box), RulesOnConsole(console), whole);
    ExpectRepairKeepsTheRules(box);
  }
}

// The rules of the scanned table and the time of a whole "-r" on it.
struct WholeReorganisation {
  std::set<std::string> Rules;
  double Seconds = 0;
};

const WholeReorganisation& WholeReorganisationOf(const TableFiles& files) {
  static const WholeReorganisation whole = [&files] {
    WholeReorganisation w;
    CrashBox box;
    files.PutInto(box);
    w.Rules = ReadTable(box).Rules;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(box.Run({"-r"}), 0);
    w.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(ReadTable(box).Rules, w.Rules) << "a whole -r keeps the rules";
    return w;
  }();
  return whole;
}

// "-r" of a large table with free slots is killed, and in every second
// round the run after it as well: the next run finishes or undoes the
// rebuild, and the table holds exactly the rules it held before.
TEST_F(KillTest, AKilledReorganisationLosesNoRule) {
  const TableFiles& files = ScannedTable(kUsers, kRules);
  const WholeReorganisation& whole = WholeReorganisationOf(files);
  ASSERT_GT(whole.Rules.size(), 5000u);
  for (uint64_t round = 0; round < count_; ++round) {
    const auto delay = Delay(whole.Seconds);
    SCOPED_TRACE("seed " + std::to_string(seed_) + " round " + std::to_string(round) +
                 ": kill after " + std::to_string(delay.count()) + " us");
    CrashBox box;
    files.PutInto(box);
    KillAfter(box, box.Start({"-r"}), delay);
    if (round % 2 == 1) KillAfter(box, box.Start({"-l"}, {}, "list.txt"), Delay(whole.Seconds));
    EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
    ExpectRulesUnchanged(ReadTable(box), whole.Rules);
    EXPECT_FALSE(box.Exists("wortsieb.SAV")) << "the rebuild was not finished";
  }
}

// Killed at exactly the Nth file call (write, rename, close or commit, on
// the table's files and the answer file alike) of the program with
// failing file calls, just before the call: every point
// of a whole run of a small job where a crash can fall, for N spread over
// all of them (WORTSIEB_CRASH_CALLS: how many; 0 for every one).
constexpr int kSmallUsers = 3;
constexpr int kSmallRules = 40;

int64_t CallsToSweep() { return static_cast<int64_t>(Setting("WORTSIEB_CRASH_CALLS", 48)); }

TEST(KillAtCallTest, AScanKilledAtAnyFileCallLosesNoAcknowledgedRule) {
  struct Sweep {
    int Users, Rules;
    int64_t Points;  // 0: every call
  };
  // The small job at points spread over it, and one user's mails at every
  // call: a kill then meets every gap between the writes of a lock cycle
  // (gathered records, journal, pages, headers, station table).
  const Sweep sweeps[] = {{kSmallUsers, kSmallRules, CallsToSweep()}, {1, 12, 0}};
  for (const Sweep& sweep : sweeps) {
    const WholeScan& whole = WholeScanOf(sweep.Users, sweep.Rules, WORTSIEB_FAULTS_BINARY);
    for (const int64_t n : SweepOf(whole.Calls.at("any"), sweep.Points)) {
      SCOPED_TRACE(std::to_string(sweep.Users) + " users, killed before call " + std::to_string(n));
      CrashBox box(WORTSIEB_FAULTS_BINARY);
      box.Write("upload.txt", RulesUpload(sweep.Users, sweep.Rules));
      EXPECT_EQ(box.Run(box.ScanArgs(), {"WORTSIEB_FAULT=any:" + std::to_string(n) + ":KILL"}),
                128 + SIGKILL);
      EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
      ExpectRulesKept(ReadTable(box), RulesOnConsole(box.Read("console.txt")), whole);
      ExpectRepairKeepsTheRules(box);
    }
  }
}

// A mail whose first add takes a record that an earlier mail freed, and
// which then deletes that rule again: killed before its lock is given
// back, the journal must put the record back into the free chain, where it
// was before the mail, and not into use.
TEST(KillAtCallTest, AMailThatStoresAndDeletesTheSameRulesKilledAtAnyFileCallLeavesASoundTable) {
  std::string upload;
  int number = 0;
  auto mail = [&](const std::string& user, const std::vector<std::string>& commands) {
    upload +=
        "#P" + std::to_string(++number) + "\r\nV" + user + " @ QX\r\nAWortsieb @ QX\r\nWFilter\r\n";
    for (const std::string& command : commands) upload += command + "\r\n";
  };
  const std::vector<std::string> stored_and_deleted = {":PA+Sender0 @ XY", ":PA+Sender1 @ XY",
                                                       ":PA+Sender2 @ XY", ":PA+Sender3 @ XY",
                                                       ":pa-Sender0 @ XY", ":pa-Sender3 @ XY"};
  mail("Anna Alt", stored_and_deleted);
  mail("Bert Bunt", stored_and_deleted);
  mail("Anna Alt", {":pa-Sender1 @ XY", ":PA+Sender1 @ XY", ":PA+Sender4 @ XY"});
  upload += "#\r\n";
  ConsoleRules whole;
  int64_t calls = 0;
  {
    CrashBox box(WORTSIEB_FAULTS_BINARY);
    box.Write("upload.txt", upload);
    ASSERT_EQ(box.Run(box.ScanArgs(), {"WORTSIEB_FAULT_COUNTS=" + box.Path("counts")}), 0);
    whole = RulesOnConsole(box.Read("console.txt"));
    calls = CallsIn(box).at("any");
  }
  for (const int64_t n : SweepOf(calls, 0)) {
    SCOPED_TRACE("killed before call " + std::to_string(n));
    CrashBox box(WORTSIEB_FAULTS_BINARY);
    box.Write("upload.txt", upload);
    EXPECT_EQ(box.Run(box.ScanArgs(), {"WORTSIEB_FAULT=any:" + std::to_string(n) + ":KILL"}),
              128 + SIGKILL);
    EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
    const TableState table = ReadTable(box);
    EXPECT_EQ(table.OpenError, 0);
    EXPECT_EQ(table.Fault, "");
    for (const std::string& rule : RulesOnConsole(box.Read("console.txt")).Stored) {
      if (!whole.Deleted.contains(rule)) {
        EXPECT_EQ(table.Rules.count(rule), 1u) << "lost: " << rule;
      }
    }
    for (const std::string& rule : table.Rules) {
      EXPECT_EQ(whole.Asked.count(rule), 1u) << "phantom: " << rule;
    }
    ExpectRepairKeepsTheRules(box);
  }
}

// The same for a scan in which the sysop's ":r" reorganises the table
// half way through.
TEST(KillAtCallTest, AScanWithTheSysopsReorganisationKilledAtAnyFileCallLosesNoAcknowledgedRule) {
  const WholeScan& whole = WholeScanOf(kSmallUsers, kSmallRules, WORTSIEB_FAULTS_BINARY, true);
  for (const int64_t n : SweepOf(whole.Calls.at("any"), CallsToSweep())) {
    SCOPED_TRACE("killed before call " + std::to_string(n));
    CrashBox box(WORTSIEB_FAULTS_BINARY);
    PutUpload(box, kSmallUsers, kSmallRules, true);
    EXPECT_EQ(box.Run(box.ScanArgs(), {"WORTSIEB_FAULT=any:" + std::to_string(n) + ":KILL"}),
              128 + SIGKILL);
    EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
    ExpectRulesKept(ReadTable(box), RulesOnConsole(box.Read("console.txt")), whole);
    ExpectRepairKeepsTheRules(box);
    EXPECT_FALSE(box.Exists("wortsieb.SAV")) << "the rebuild was not finished";
  }
}

TEST(KillAtCallTest, AReorganisationKilledAtAnyFileCallLosesNoRule) {
  const TableFiles& files = ScannedTable(kSmallUsers, kSmallRules);
  std::set<std::string> before;
  std::map<std::string, int64_t> counted;
  ASSERT_NO_FATAL_FAILURE(CountReorganisation(files, before, counted));
  const int64_t calls = counted.at("any");
  for (const int64_t n : SweepOf(calls, CallsToSweep())) {
    SCOPED_TRACE("killed before call " + std::to_string(n));
    CrashBox box(WORTSIEB_FAULTS_BINARY);
    files.PutInto(box);
    EXPECT_EQ(box.Run({"-r"}, {"WORTSIEB_FAULT=any:" + std::to_string(n) + ":KILL"}),
              128 + SIGKILL);
    EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
    ExpectRulesUnchanged(ReadTable(box), before);
    EXPECT_FALSE(box.Exists("wortsieb.SAV")) << "the rebuild was not finished";
  }
}

// "-r" killed at the Nth file call and its repair by the next run killed
// at the Mth: the run after them finds the rules whole. A kill of the
// repair after its data rebuild, when the "-r" had got past its own, once
// left a data file without its index count and without its mark, which
// opened as a table without an index.
TEST(KillAtCallTest, AReorganisationAndItsRepairKilledAtAnyFileCallLoseNoRule) {
  const TableFiles& files = ScannedTable(kSmallUsers, kSmallRules);
  std::set<std::string> before;
  std::map<std::string, int64_t> counted;
  ASSERT_NO_FATAL_FAILURE(CountReorganisation(files, before, counted));
  const int64_t calls = counted.at("any");
  // Every call of the repair, which is short; points of the "-r" spread
  // over it.
  const int64_t points = CallsToSweep() == 0 ? 0 : std::max<int64_t>(CallsToSweep() / 4, 9);
  const auto killed_reorganisation = [&files](const CrashBox& box, int64_t n) {
    files.PutInto(box);
    EXPECT_EQ(box.Run({"-r"}, {"WORTSIEB_FAULT=any:" + std::to_string(n) + ":KILL"}),
              128 + SIGKILL);
  };
  for (const int64_t n : SweepOf(calls, points)) {
    int64_t repair_calls = 0;
    {
      CrashBox box(WORTSIEB_FAULTS_BINARY);
      killed_reorganisation(box, n);
      EXPECT_EQ(box.Run({"-l"}, {"WORTSIEB_FAULT_COUNTS=" + box.Path("counts")}, "list.txt"), 0);
      repair_calls = CallsIn(box).at("any");
    }
    for (const int64_t m : SweepOf(repair_calls, 0)) {
      SCOPED_TRACE("-r killed before call " + std::to_string(n) + ", the next run before call " +
                   std::to_string(m));
      CrashBox box(WORTSIEB_FAULTS_BINARY);
      killed_reorganisation(box, n);
      box.Run({"-l"}, {"WORTSIEB_FAULT=any:" + std::to_string(m) + ":KILL"}, "list.txt");
      EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
      ExpectRulesUnchanged(ReadTable(box), before);
      EXPECT_FALSE(box.Exists("wortsieb.SAV")) << "the rebuild was not finished";
    }
  }
}

}  // namespace
}  // namespace wortsieb::testing
