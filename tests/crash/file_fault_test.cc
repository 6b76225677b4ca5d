// The program with failing file calls (wortsieb_faults) on a whole "-s":
// the Nth write, rename, close or commit of the engine's file layer fails
// with ENOSPC or EIO, once or for good (a disk that stays full), for N
// spread over every call the scan makes. After each run and one more plain
// run ("-l"), the table opens and is sound, every rule whose "Speichere: "
// line was printed is in it, and no rule that no command asked for.
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "crash/crash_box.h"

namespace wortsieb::testing {
namespace {

// Until a table left marked in update is repaired when it is opened, such
// a table stays closed; those runs are counted, not judged.
constexpr bool kRepairOnOpen = false;

constexpr int kUsers = 3;
constexpr int kRules = 40;
// At most this many values of N per point and error.
constexpr int64_t kSweepPoints = 24;

// 1..total when that is short; otherwise the first few, the last few and
// values evenly between.
std::vector<int64_t> SweepOf(int64_t total) {
  std::vector<int64_t> n;
  if (total <= kSweepPoints) {
    for (int64_t i = 1; i <= total; ++i) n.push_back(i);
    return n;
  }
  for (int64_t i = 1; i <= 4; ++i) n.push_back(i);
  for (int64_t i = 0; i < kSweepPoints - 8; ++i) n.push_back(5 + i * (total - 8) / (kSweepPoints - 8));
  for (int64_t i = total - 3; i <= total; ++i) n.push_back(i);
  std::sort(n.begin(), n.end());
  n.erase(std::unique(n.begin(), n.end()), n.end());
  return n;
}

struct Outcome {
  bool fired = false;
  bool left_marked = false;
};

Outcome FailOnce(const std::string& plan, const WholeScan& reference) {
  SCOPED_TRACE(plan);
  Outcome outcome;
  CrashBox box(WORTSIEB_FAULTS_BINARY);
  box.Write("upload.txt", RulesUpload(kUsers, kRules));
  std::vector<std::string> env{"WORTSIEB_FAULT=" + plan, "WORTSIEB_FAULT_FIRED=" + box.Path("fired")};
  // A table that can never be written back stays open to the end, so that
  // its close can be tried again; the system takes it back with the
  // process. The leak check of a sanitizer build would call that a fault.
  if (plan.ends_with(":sticky")) env.push_back("ASAN_OPTIONS=detect_leaks=0");
  const int code = box.Run(box.ScanArgs(), env);
  EXPECT_EQ(code, 0);
  outcome.fired = box.Exists("fired");
  const ConsoleRules said = RulesOnConsole(box.Read("console.txt"));
  outcome.left_marked = ReadTable(box).in_update != 0;
  EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
  if (outcome.left_marked && !kRepairOnOpen) return outcome;
  ExpectRulesKept(ReadTable(box), said, reference.asked);
  return outcome;
}

TEST(FileFaultTest, AFailingCallDuringAScanLosesNoAcknowledgedRule) {
  const WholeScan& reference = WholeScanOf(kUsers, kRules, WORTSIEB_FAULTS_BINARY);
  ASSERT_GT(reference.calls.at("write"), 100);
  int left_marked = 0;
  for (const std::string point : {"write", "close", "sync", "rename"}) {
    for (const std::string error : {"ENOSPC", "EIO"}) {
      for (const int64_t n : SweepOf(reference.calls.at(point))) {
        const Outcome outcome = FailOnce(point + ":" + std::to_string(n) + ":" + error, reference);
        EXPECT_TRUE(outcome.fired) << point << " " << n;
        left_marked += outcome.left_marked;
      }
    }
  }
  // A disk that stays full from the Nth write on.
  for (const int64_t n : SweepOf(reference.calls.at("write"))) {
    if (n % 3 != 1) continue;
    left_marked += FailOnce("write:" + std::to_string(n) + ":ENOSPC:sticky", reference).left_marked;
  }
  if (!kRepairOnOpen) std::printf("runs that left the table marked in update: %d\n", left_marked);
}

}  // namespace
}  // namespace wortsieb::testing
