// The files the program replaces beside the table, at failing calls of the
// program with failing file calls (wortsieb_faults): the answer file of
// "-s" and the exchange file that "-f" rewrites, each written under a
// temporary name, forced to disk while it grows (a helper syncs a file of
// more than a megabyte) and renamed into place. At every open, read,
// write, sync, rename and close of those files failing once, and at a disk
// that stays full from each write on, the job ends as usual and:
// - the file holds the bytes of a run without a fault, whole, or (the
//   exchange file) its old bytes, or (the answer) is missing or an
//   earlier answer whole, and then the console says what was not written;
// - no temporary file is left;
// - "-s" stores what its console says, whatever happens to its answer.
// A kill just before any call of "-f" on those files leaves the file old
// or new, and the next run removes the temporary file it left.
#include <signal.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "crash/crash_box.h"

namespace wortsieb::testing {
namespace {

const std::vector<std::string> kPoints = {"open", "read", "write", "sync", "rename", "close"};

// The plans for a run with these counts of calls: each call of each point
// failing once, and the disk full from each write on.
std::vector<std::string> PlansFor(const std::map<std::string, int64_t>& calls) {
  std::vector<std::string> plans;
  for (const std::string& point : kPoints) {
    const auto found = calls.find(point);
    if (found == calls.end()) continue;
    for (int64_t n = 1; n <= found->second; ++n) {
      plans.push_back(point + ":" + std::to_string(n) + ":EIO");
      if (point == "write") plans.push_back(point + ":" + std::to_string(n) + ":ENOSPC:sticky");
    }
  }
  return plans;
}

bool Says(const std::string& console, const std::string& text) {
  return console.find(text) != std::string::npos;
}

// A run of the job on a fresh box without a fault: the calls of each point
// on the files, and the bytes it leaves in the file.
struct Reference {
  std::map<std::string, int64_t> Calls;
  std::string Bytes;
};

template <typename Prepare>
Reference ReferenceRun(const Prepare& prepare, const std::vector<std::string>& args,
                       const std::string& files, const std::string& file) {
  Reference reference;
  CrashBox box(WORTSIEB_FAULTS_BINARY);
  prepare(box);
  EXPECT_EQ(box.Run(args, {"WORTSIEB_FAULT_COUNTS=" + box.Path("counts"), files}), 0);
  reference.Calls = CallsIn(box);
  reference.Bytes = box.Read(file);
  return reference;
}

// Runs the job in the box with the plan's call failing on the files, and
// counts the plan's point in fired when the fault fired.
void RunFailing(const CrashBox& box, const std::vector<std::string>& args, const std::string& files,
                const std::string& plan, std::map<std::string, int>& fired) {
  const std::string env[] = {"WORTSIEB_FAULT=" + plan, "WORTSIEB_FAULT_FIRED=" + box.Path("fired"),
                             files};
  EXPECT_EQ(box.Run(args, {std::begin(env), std::end(env)}), 0);
  if (box.Exists("fired")) ++fired[plan.substr(0, plan.find(':'))];
}

TEST(ReplacedFileFaultTest, AFailingCallOnTheAnswerFileLeavesItWholeOrMissingAndSaid) {
  constexpr int kRules = 12;
  const std::string files = "WORTSIEB_FAULT_FILES=answer.txt";
  auto prepare = [](const CrashBox& box) { box.Write("upload.txt", RulesUpload(1, kRules)); };
  const std::vector<std::string> args = CrashBox().ScanArgs();
  const Reference reference = ReferenceRun(prepare, args, files, "answer.txt");
  ASSERT_FALSE(reference.Bytes.empty());
  ASSERT_GT(reference.Calls.at("write"), 0);
  ASSERT_GT(reference.Calls.at("rename"), 0);
  std::map<std::string, int> fired;
  for (const std::string& plan : PlansFor(reference.Calls)) {
    SCOPED_TRACE(plan);
    CrashBox box(WORTSIEB_FAULTS_BINARY);
    prepare(box);
    RunFailing(box, args, files, plan, fired);
    const std::string console = box.Read("console.txt");
    // The scan writes its answer, then, since no mail asks for one, the
    // empty answer in its place; either may fail, and is told.
    const bool told = Says(console, "answer.txt konnte nicht geschrieben werden!") ||
                      Says(console, "answer.txt konnte nicht erzeugt werden!");
    const std::string answer = box.Read("answer.txt");
    if (!box.Exists("answer.txt")) {
      EXPECT_TRUE(told) << "the answer file is missing without a word:\n" << console;
    } else if (answer != reference.Bytes) {
      EXPECT_TRUE(answer.starts_with("#CMD\r\n:PN\r\n") && answer.ends_with("\r\n#\r\n"))
          << "an answer file not whole:\n"
          << answer;
      EXPECT_TRUE(told) << "the empty answer is missing without a word:\n" << console;
    }
    EXPECT_FALSE(box.Exists("answer.txt.tmp")) << "a temporary file is left";
    EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
    const TableState table = ReadTable(box);
    EXPECT_EQ(table.Fault, "");
    EXPECT_TRUE(table.Rules == RulesOnConsole(console).Stored) << "the table is not as told";
  }
  for (const char* point : {"open", "write", "sync", "rename", "close"}) {
    EXPECT_GT(fired[point], 0) << "no " << point << " of the answer file failed";
  }
}

// An exchange file for "-f" of more than a megabyte: mails to User0 Crash
// from the senders whose rules the table holds and from others.
std::string LargeExchange() {
  std::string bytes = "#CMD\r\n:UUser0 Crash\r\n";
  for (int m = 1; bytes.size() < (size_t{5} << 19); ++m) {
    bytes += "#P" + std::to_string(m) + "\r\n";
    bytes += "VSender" + std::to_string(m % 60) + " @ XY\r\n";
    bytes += "AUser0 Crash @ QX\r\n";
    bytes += "WBetreff" + std::to_string(m % 50) + "\r\n";
    for (int line = 0; line < 4; ++line)
      bytes += ":Eine Zeile des Textes, lang genug fuer eine Zeile wie in einer Mail.\r\n";
  }
  return bytes + "#\r\n";
}

TEST(ReplacedFileFaultTest, AFailingCallOnTheFilteredFileLeavesItOldOrNewAndSaysSo) {
  const TableFiles& table = ScannedTable(1, 12);
  const std::string exchange = LargeExchange();
  const std::string files = "WORTSIEB_FAULT_FILES=ex.";
  auto prepare = [&](const CrashBox& box) {
    table.PutInto(box);
    box.Write("ex.txt", exchange);
  };
  const std::vector<std::string> args = {"-f", "QX", "ex.txt"};
  const Reference reference = ReferenceRun(prepare, args, files, "ex.txt");
  ASSERT_NE(reference.Bytes, exchange) << "the rules filter nothing out";
  // The helper's syncs while the file grows race with the end of the
  // filtering; "sync:1" is whichever comes first, the last one the end's.
  ASSERT_GT(reference.Calls.at("sync"), 0);
  std::map<std::string, int> fired;
  for (const std::string& plan : PlansFor(reference.Calls)) {
    SCOPED_TRACE(plan);
    CrashBox box(WORTSIEB_FAULTS_BINARY);
    prepare(box);
    RunFailing(box, args, files, plan, fired);
    const std::string console = box.Read("console.txt");
    const bool told = Says(console, "ex.txt konnte nicht geschrieben werden!") ||
                      Says(console, "ex.txt konnte nicht gelesen werden!") ||
                      Says(console, "ex.txt existiert nicht!");
    const std::string after = box.Read("ex.txt");
    if (after == reference.Bytes) {
      EXPECT_FALSE(told) << console;
    } else {
      EXPECT_EQ(after, exchange) << "the file is neither old nor new";
      EXPECT_TRUE(told) << "the file was left as it was without a word:\n" << console;
    }
    EXPECT_FALSE(box.Exists("ex.tmp")) << "a temporary file is left";
  }
  for (const std::string& point : kPoints) {
    EXPECT_GT(fired[point], 0) << "no " << point << " of the exchange file failed";
  }
}

// "-f" killed just before each call on the exchange file and its
// temporary file: the file holds its old bytes or the new ones, whole; the
// temporary file a kill leaves is gone after the next run.
TEST(ReplacedFileFaultTest, AKillAtAnyCallOfTheFilteredFileLeavesItOldOrNew) {
  const TableFiles& table = ScannedTable(1, 12);
  const std::string exchange = LargeExchange();
  const std::string files = "WORTSIEB_FAULT_FILES=ex.";
  auto prepare = [&](const CrashBox& box) {
    table.PutInto(box);
    box.Write("ex.txt", exchange);
  };
  const std::vector<std::string> args = {"-f", "QX", "ex.txt"};
  const Reference reference = ReferenceRun(prepare, args, files, "ex.txt");
  ASSERT_GT(reference.Calls.at("any"), 0);
  for (int64_t n = 1; n <= reference.Calls.at("any"); ++n) {
    SCOPED_TRACE("any:" + std::to_string(n) + ":KILL");
    CrashBox box(WORTSIEB_FAULTS_BINARY);
    prepare(box);
    EXPECT_EQ(box.Run(args, {"WORTSIEB_FAULT=any:" + std::to_string(n) + ":KILL", files}),
              128 + SIGKILL);
    const std::string after = box.Read("ex.txt");
    EXPECT_TRUE(after == exchange || after == reference.Bytes) << "the file is neither old nor new";
    EXPECT_EQ(box.Run(args, {}, "again.txt"), 0);
    EXPECT_FALSE(box.Exists("ex.tmp")) << "the next run left the temporary file";
  }
}

}  // namespace
}  // namespace wortsieb::testing
