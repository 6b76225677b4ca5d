// The program with failing file calls (wortsieb_faults): the Nth write,
// rename, close or commit of the engine's file layer fails with ENOSPC or
// EIO, once or for good (a disk that stays full), for N spread over every
// such call of a whole run. After each run and one more plain run ("-l"):
// - "-s": the table opens and is sound, every rule whose "Speichere: "
//   line was printed is in it, and no rule that no command asked for;
// - "-r": the failing run leaves a data file (the old one or a complete
//   new one, never none), and afterwards the table is sound and holds
//   exactly the rules it held before.
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "crash/crash_box.h"

namespace wortsieb::testing {
namespace {

constexpr int kUsers = 3;
constexpr int kRules = 40;
// At most this many values of N per point and error.
constexpr int64_t kSweepPoints = 24;

const std::vector<std::string> kPoints = {"write", "close", "sync", "rename"};
const std::vector<std::string> kErrors = {"ENOSPC", "EIO"};

// Every plan of the sweep over a run with these counts of calls: each
// point and error once, and the disk staying full from every third write
// of the sweep on. With `every`, each call of each point, and the disk
// full from each write on.
std::vector<std::string> PlansFor(const std::map<std::string, int64_t>& calls, bool every = false) {
  const int64_t points = every ? 0 : kSweepPoints;
  std::vector<std::string> plans;
  for (const std::string& point : kPoints) {
    for (const std::string& error : kErrors) {
      for (const int64_t n : SweepOf(calls.at(point), points))
        plans.push_back(point + ":" + std::to_string(n) + ":" + error);
    }
  }
  const std::vector<int64_t> writes = SweepOf(calls.at("write"), points);
  for (size_t i = 0; i < writes.size(); i += every ? 1 : 3)
    plans.push_back("write:" + std::to_string(writes[i]) + ":ENOSPC:sticky");
  return plans;
}

std::vector<std::string> FaultEnvironment(const CrashBox& box, const std::string& plan) {
  std::vector<std::string> env{"WORTSIEB_FAULT=" + plan,
                               "WORTSIEB_FAULT_FIRED=" + box.Path("fired")};
  // A table that can never be written back stays open to the end, so that
  // its close can be tried again; the system takes it back with the
  // process. The leak check of a sanitizer build would call that a fault.
  if (plan.ends_with(":sticky")) env.push_back("ASAN_OPTIONS=detect_leaks=0");
  return env;
}

TEST(FileFaultTest, AFailingCallDuringAScanLosesNoAcknowledgedRule) {
  // The job at spread calls, and one user's mails at every call: a failure
  // then meets each gathered write of records and journal.
  struct Sweep {
    int Users, Rules;
    bool Every;
  };
  const Sweep sweeps[] = {{kUsers, kRules, false}, {1, 12, true}};
  for (const Sweep& sweep : sweeps) {
    const WholeScan& whole = WholeScanOf(sweep.Users, sweep.Rules, WORTSIEB_FAULTS_BINARY);
    if (!sweep.Every) {
      ASSERT_GT(whole.Calls.at("write"), 100);
    }
    for (const std::string& plan : PlansFor(whole.Calls, sweep.Every)) {
      SCOPED_TRACE(std::to_string(sweep.Users) + " users, " + plan);
      CrashBox box(WORTSIEB_FAULTS_BINARY);
      box.Write("upload.txt", RulesUpload(sweep.Users, sweep.Rules));
      EXPECT_EQ(box.Run(box.ScanArgs(), FaultEnvironment(box, plan)), 0);
      EXPECT_TRUE(box.Exists("fired"));
      const ConsoleRules said = RulesOnConsole(box.Read("console.txt"));
      EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
      ExpectRulesKept(ReadTable(box), said, whole);
    }
  }
}

// The mails of an upload that adds rules run in batches under one lock. A
// disk that is full for one write anywhere in such a run takes back at most
// what the lock in hand changed and tells of it: every rule of the upload
// is either acknowledged once and in the table, or its command is answered
// with an engine error; none that was acknowledged is missing.
TEST(FileFaultTest, AFullDiskInTheMiddleOfABatchLosesNoAcknowledgedRule) {
  const std::string upload = RulesUpload(kUsers * 2, kRules, false);
  const WholeScan& whole = WholeScanOf(kUsers * 2, kRules);
  std::map<std::string, int64_t> calls;
  {
    CrashBox box(WORTSIEB_FAULTS_BINARY);
    box.Write("upload.txt", upload);
    ASSERT_EQ(box.Run(box.ScanArgs(), {"WORTSIEB_FAULT_COUNTS=" + box.Path("counts")}), 0);
    calls = CallsIn(box);
  }
  ASSERT_GT(calls.at("write"), 10);
  // Every write of the run in the plain build, a few spread over it otherwise.
  const int64_t points = kSanitizerBuild ? kSweepPoints / 2 : calls.at("write");
  for (const int64_t n : SweepOf(calls.at("write"), points)) {
    const std::string plan = "write:" + std::to_string(n) + ":ENOSPC";
    SCOPED_TRACE(plan);
    CrashBox box(WORTSIEB_FAULTS_BINARY);
    box.Write("upload.txt", upload);
    EXPECT_EQ(box.Run(box.ScanArgs(), FaultEnvironment(box, plan)), 0);
    EXPECT_TRUE(box.Exists("fired"));
    const ConsoleRules said = RulesOnConsole(box.Read("console.txt"));
    EXPECT_EQ(said.StoredLines, said.Stored.size()) << "a rule acknowledged twice";
    size_t refused = 0;
    for (size_t at = 0; (at = box.Read("answer.txt").find(":Isamerror: ", at)) != std::string::npos;
         ++at)
      ++refused;
    EXPECT_EQ(said.Stored.size() + refused, whole.Asked.size())
        << said.Stored.size() << " acknowledged, " << refused << " answered with an error";
    EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
    ExpectRulesKept(ReadTable(box), said, whole);
  }
}

TEST(FileFaultTest, AFailingCallDuringAReorganisationLosesNoRule) {
  const TableFiles& files = ScannedTable(kUsers, kRules);
  std::set<std::string> before;
  std::map<std::string, int64_t> calls;
  ASSERT_NO_FATAL_FAILURE(CountReorganisation(files, before, calls));
  ASSERT_GT(calls.at("rename"), 0);
  for (const std::string& plan : PlansFor(calls)) {
    SCOPED_TRACE(plan);
    CrashBox box(WORTSIEB_FAULTS_BINARY);
    files.PutInto(box);
    EXPECT_EQ(box.Run({"-r"}, FaultEnvironment(box, plan)), 0);
    EXPECT_TRUE(box.Exists("fired"));
    EXPECT_TRUE(box.Exists("wortsieb.DAT")) << "the failed reorganisation left no data file";
    EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
    ExpectRulesUnchanged(ReadTable(box), before);
  }
}

}  // namespace
}  // namespace wortsieb::testing
