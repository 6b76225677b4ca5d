// The crash harness: the built program is killed (SIGKILL) in the middle
// of a large "-s", after a delay drawn from a fixed seed and spread over a
// whole run's time; then it runs again ("-l") and the table must open
// sound, with every rule the console acknowledged and none that no command
// asked for. The system keeps what was written before the kill.
//
// WORTSIEB_CRASH_SEED and WORTSIEB_CRASH_COUNT replace the seed and the
// number of kills (scripts/crash.sh runs it longer).
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "crash/crash_box.h"

namespace wortsieb::testing {
namespace {

// Until a table left marked in update is repaired when it is opened, a
// killed scan leaves a table that stays closed: the harness is off.
constexpr bool kRepairOnOpen = false;

constexpr int kUsers = 30;
constexpr int kRules = 1000;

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
    count_ = Setting("WORTSIEB_CRASH_COUNT", 8);
    random_.seed(seed_);
  }

  // A delay from 0 to the time of a whole run.
  std::chrono::microseconds Delay(double whole_run_seconds) {
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    return std::chrono::microseconds(static_cast<int64_t>(fraction(random_) * whole_run_seconds * 1e6));
  }

  uint64_t seed_ = 0;
  uint64_t count_ = 0;
  std::mt19937_64 random_;
};

TEST_F(KillTest, AKilledScanLosesNoAcknowledgedRule) {
  const WholeScan& whole = WholeScanOf(kUsers, kRules);
  for (uint64_t round = 0; round < count_; ++round) {
    const auto delay = Delay(whole.seconds);
    SCOPED_TRACE("seed " + std::to_string(seed_) + " round " + std::to_string(round) + ": kill after " +
                 std::to_string(delay.count()) + " us");
    CrashBox box;
    box.Write("upload.txt", RulesUpload(kUsers, kRules));
    const std::string console = KillAfter(box, box.Start(box.ScanArgs()), delay);
    EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
    ExpectRulesKept(ReadTable(box), RulesOnConsole(console), whole.asked);
  }
}

// The next run, which repairs the table, is killed too, once or twice,
// before a run gets to its end.
TEST_F(KillTest, AKilledRepairIsTakenUpByTheNextRun) {
  const WholeScan& whole = WholeScanOf(kUsers, kRules);
  for (uint64_t round = 0; round < count_; ++round) {
    const auto delay = Delay(whole.seconds);
    SCOPED_TRACE("seed " + std::to_string(seed_) + " round " + std::to_string(round));
    CrashBox box;
    box.Write("upload.txt", RulesUpload(kUsers, kRules));
    const std::string console = KillAfter(box, box.Start(box.ScanArgs()), delay);
    for (int again = 0; again < 1 + static_cast<int>(round % 2); ++again) {
      KillAfter(box, box.Start({"-l"}, {}, "list.txt"), Delay(whole.seconds / 2));
    }
    EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
    ExpectRulesKept(ReadTable(box), RulesOnConsole(console), whole.asked);
  }
}

}  // namespace
}  // namespace wortsieb::testing
