// The program with failing file calls (wortsieb_faults): the Nth write,
// rename, close or commit (and, apart, open or read) of its files fails
// with ENOSPC or EIO, once or for good (a disk that stays full), for N
// spread over every such call of a whole run; where the answer is read
// back, only the table's files fail. After each run and one more plain
// run ("-l"):
// - "-s": the table opens and is sound, every rule whose "Speichere: "
//   line was printed is in it, and no rule that no command asked for;
// - deletes ("-s", "-d", ":d"): what the console and the answer tell is
//   what the table holds;
// - "-r": the failing run leaves a data file (the old one or a complete
//   new one, never none), and afterwards the table is sound and holds
//   exactly the rules it held before.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crash/crash_box.h"
#include "support/scratch_dir.h"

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

// The files whose calls fail: the table's (its files, its log and its
// save file all carry the table's name), not the answer file, nor the key
// and configuration files that share the name and are read before any
// command.
const std::string kTableFiles = "WORTSIEB_FAULT_FILES=wortsieb.,!wortsieb.KEY,!wortsieb.CFG";
// Every file but the key and configuration files, which are read before
// any command: a failure there stops the run before it begins.
const std::string kAfterStartUp = "WORTSIEB_FAULT_FILES=!wortsieb.KEY,!wortsieb.CFG";

// The environment of a run with the plan; files, when given, names the
// files whose calls count ("WORTSIEB_FAULT_FILES=..."), otherwise all do.
std::vector<std::string> FaultEnvironment(const CrashBox& box, const std::string& plan,
                                          const std::string& files = "") {
  std::vector<std::string> env{"WORTSIEB_FAULT=" + plan,
                               "WORTSIEB_FAULT_FIRED=" + box.Path("fired")};
  if (!files.empty()) env.push_back(files);
  // A table that can never be written back stays open to the end, so that
  // its close can be tried again; the system takes it back with the
  // process. The leak check of a sanitizer build would call that a fault.
  if (plan.ends_with(":sticky")) env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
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

// A table file that fails to open or to give back bytes anywhere in a
// scan: what the console acknowledged is in the table, and nothing else.
TEST(FileFaultTest, AFailingOpenOrReadOfTheTableDuringAScanLosesNoAcknowledgedRule) {
  const std::string upload = RulesUpload(kUsers, kRules);
  std::map<std::string, int64_t> calls;
  {
    CrashBox box(WORTSIEB_FAULTS_BINARY);
    box.Write("upload.txt", upload);
    ASSERT_EQ(box.Run(box.ScanArgs(), {"WORTSIEB_FAULT_COUNTS=" + box.Path("counts"), kTableFiles}),
              0);
    calls = CallsIn(box);
  }
  const WholeScan& whole = WholeScanOf(kUsers, kRules, WORTSIEB_FAULTS_BINARY);
  for (const std::string point : {"open", "read"}) {
    ASSERT_GT(calls.at(point), 0) << point;
    for (const int64_t n : SweepOf(calls.at(point), kSweepPoints)) {
      const std::string plan = point + ":" + std::to_string(n) + ":EIO";
      SCOPED_TRACE(plan);
      CrashBox box(WORTSIEB_FAULTS_BINARY);
      box.Write("upload.txt", upload);
      EXPECT_EQ(box.Run(box.ScanArgs(), FaultEnvironment(box, plan, kTableFiles)), 0);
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

// The lines of a text, each ended by CR LF (a line cut short does not
// count).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

size_t CountOf(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// A table of one user's rules, and the jobs that delete them. The scan
// stores new rules in its first mail and deletes the old ones and some new
// ones in the next two, all in one batch, and asks for a rule that is not
// there: every command of it is told either on the console ("Speichere: ",
// "Lösche: ") or in the answer (":Isamerror: ").
constexpr int kDeletedRules = 8;
constexpr int kNewRules = 4;
constexpr size_t kScanCommands = kNewRules + kDeletedRules + 1 + kNewRules / 2;

std::string DeletingUpload() {
  std::string bytes;
  auto line = [&bytes](const std::string& text) { bytes += text + "\r\n"; };
  for (int mail = 0; mail < 3; ++mail) {
    line("#P" + std::to_string(mail + 1));
    line("VUser0 Crash @ QX");
    line("WFilter");
    if (mail == 0) {
      for (int r = 0; r < kNewRules; ++r) line(":PA+Neu" + std::to_string(r) + " @ XY");
    } else if (mail == 1) {
      for (int r = 0; r < kDeletedRules; ++r) line(":pa-Sender" + std::to_string(r) + " @ XY");
      line(":pa-Unbekannt");
    } else {
      for (int r = 0; r < kNewRules; r += 2) line(":pa-Neu" + std::to_string(r) + " @ XY");
    }
    line("#");
  }
  return bytes;
}

const TableFiles& RulesToDelete() {
  static const TableFiles files = [] {
    CrashBox box;
    box.Write("upload.txt", RulesUpload(2, kDeletedRules, false));
    EXPECT_EQ(box.Run(box.ScanArgs()), 0);
    return TableFiles{box.Read("wortsieb.DAT"), box.Read("wortsieb.IX")};
  }();
  return files;
}

struct DeleteJob {
  const char* Name;
  std::vector<std::string> Args;
};

// A delete told on the console or in the answer is out of the table, a
// store told is in it, and a command answered with an error changed
// nothing: the table holds what the lines said, in their order, made of
// what it held before.
void ExpectTableAsTold(const DeleteJob& job, const CrashBox& box,
                       const std::set<std::string>& before,
                       const std::string& console_file = "console.txt",
                       const std::string& answer_file = "answer.txt") {
  const std::vector<std::string> console = Lines(box.Read(console_file));
  const std::vector<std::string> answer = Lines(box.Read(answer_file));
  const TableState table = ReadTable(box);
  EXPECT_EQ(table.OpenError, 0);
  EXPECT_EQ(table.InUpdate, 0);
  EXPECT_EQ(table.Fault, "");
  const std::string user = "USER0 CRASH";
  auto of_user = [&](const std::set<std::string>& rules) {
    return static_cast<size_t>(std::count_if(
        rules.begin(), rules.end(), [&](const std::string& r) { return r.rfind(user, 0) == 0; }));
  };
  const size_t failures = CountOf(console, "Filter ") + CountOf(answer, ":Isamerror: ");
  if (std::string(job.Name) == "scan") {
    std::set<std::string> told = before;
    for (const std::string& line : console) {
      if (line.rfind("Speichere: ", 0) == 0) told.insert(Trim(line.substr(11)));
      if (line.rfind(Cp437("Lösche: "), 0) == 0) told.erase(Trim(line.substr(8)));
    }
    EXPECT_TRUE(table.Rules == told)
        << table.Rules.size() << " rules in the table, " << told.size() << " as told";
    EXPECT_EQ(CountOf(console, "Speichere: ") + CountOf(console, Cp437("Lösche: ")) + failures,
              kScanCommands)
        << "a command told twice or not at all";
    return;
  }
  // "-d" and ":d": one line per rule deleted, and a failure line when any
  // of the user's rules is left.
  const size_t told = job.Args[0] == "-d" ? CountOf(console, Cp437("Lösche: ") + user)
                                          : CountOf(answer, Cp437(":# Lösche: ") + user);
  EXPECT_EQ(of_user(before) - of_user(table.Rules), told) << "rules deleted against lines told";
  EXPECT_EQ(table.Rules.size() + told, before.size()) << "other rules changed";
  if (of_user(table.Rules) != 0) {
    EXPECT_GE(failures, 1U) << "rules left without a word";
  }
  // The failure of "-d" names the user as given and the error, and ends it.
  static const std::regex kNotDeleted(
      Cp437("Filter für \"User0 Crash\" konnten nicht (gelöscht|gelesen) werden! ") +
      "Isamerror: [1-9][0-9]*");
  if (job.Args[0] == "-d" && CountOf(console, "Filter ") != 0 && console.size() >= 2) {
    // The last line but the final empty one.
    const std::string& failed = console[console.size() - 2];
    EXPECT_TRUE(std::regex_match(failed, kNotDeleted)) << failed;
  }
}

const std::vector<DeleteJob>& DeleteJobs() {
  static const std::vector<DeleteJob> jobs = {
      {"scan", {"-s", "QX", "0", "answer.txt", "upload.txt"}},
      {"-d", {"-d", "User0", "Crash"}},
      {":d", {"-s", "QX", "0", "answer.txt", "sysop.txt"}},
  };
  return jobs;
}

void PrepareDeletes(const CrashBox& box) {
  RulesToDelete().PutInto(box);
  box.Write("upload.txt", DeletingUpload());
  box.Write("sysop.txt", "#P1\r\nVHans Wurst @ QX\r\n:dUser0 Crash\r\n#\r\n");
  box.Write("wortsieb.CFG", kSysopConfig);
}

// A disk that fails once at any call of a job that deletes rules (a scan
// of delete mails after a mail that stores rules, "-d", a sysop's ":d")
// on the table's files: every console and answer line tells what the
// table then holds. (A failing answer file is swept on its own below. A disk
// that stays full is the small file system's case below: failing every
// write from one on would fail writes into room the files already have,
// such as the notice to other copies once a change is in the files.)
TEST(FileFaultTest, AFailingCallDuringDeletesTellsWhatTheTableHolds) {
  for (const DeleteJob& job : DeleteJobs()) {
    const auto prepare = PrepareDeletes;
    std::set<std::string> before;
    std::map<std::string, int64_t> calls;
    {
      CrashBox box(WORTSIEB_FAULTS_BINARY);
      prepare(box);
      before = ReadTable(box).Rules;
      ASSERT_EQ(box.Run(job.Args, {"WORTSIEB_FAULT_COUNTS=" + box.Path("counts"), kTableFiles}), 0);
      calls = CallsIn(box);
    }
    ASSERT_GT(calls.at("write"), 0) << job.Name;
    std::vector<std::string> plans;
    for (const std::string& point : kPoints) {
      for (const std::string& error : kErrors) {
        for (const int64_t n : SweepOf(calls.at(point), kSanitizerBuild ? kSweepPoints : 0))
          plans.push_back(point + ":" + std::to_string(n) + ":" + error);
      }
    }
    for (const std::string& plan : plans) {
      SCOPED_TRACE(std::string(job.Name) + ", " + plan);
      CrashBox box(WORTSIEB_FAULTS_BINARY);
      prepare(box);
      EXPECT_EQ(box.Run(job.Args, FaultEnvironment(box, plan, kTableFiles)), 0);
      EXPECT_TRUE(box.Exists("fired"));
      EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
      ExpectTableAsTold(job, box, before);
    }
  }
}

// One user's mail that deletes the rules it has, then one that stores
// new ones, in one batch: the stores take the records that the deletes
// freed first, then grow the files. The second mail also stores rules the
// user has with the kind in capitals, which writes over their records.
constexpr int kUpdatedRules = 4;

std::string FreeingUpload(int stores) {
  std::string bytes;
  auto line = [&bytes](const std::string& text) { bytes += text + "\r\n"; };
  line("#P1");
  line("VUser0 Crash @ QX");
  line("WFilter");
  for (int r = 0; r < kDeletedRules; ++r) line(":pa-Sender" + std::to_string(r) + " @ XY");
  line("#");
  line("#P2");
  line("VUser0 Crash @ QX");
  line("WFilter");
  for (int r = 0; r < stores; ++r) line(":PA+Neu" + std::to_string(r) + " @ XY");
  for (int r = 0; r < kUpdatedRules; ++r) line(":PW+Betreff" + std::to_string(r));
  line("#");
  return bytes;
}

// The scan of such an upload told what the table holds: each command once,
// on the console or in the answer, and the table sound and made of what
// it held before and what the lines said; a rule it held before has the
// kind in capitals only when a line told that it was stored.
void ExpectFreeingScanAsTold(const CrashBox& box, const std::set<std::string>& before,
                             size_t commands, const std::string& console_file,
                             const std::string& answer_file) {
  const std::vector<std::string> console = Lines(box.Read(console_file));
  const std::vector<std::string> answer = Lines(box.Read(answer_file));
  const TableState table = ReadTable(box);
  EXPECT_EQ(table.OpenError, 0);
  EXPECT_EQ(table.Fault, "");
  std::set<std::string> told = before;
  std::set<std::string> stored;
  for (const std::string& line : console) {
    if (line.rfind("Speichere: ", 0) == 0) {
      told.insert(Trim(line.substr(11)));
      stored.insert(Trim(line.substr(11)));
    }
    if (line.rfind(Cp437("Lösche: "), 0) == 0) told.erase(Trim(line.substr(8)));
  }
  EXPECT_TRUE(table.Rules == told)
      << table.Rules.size() << " rules in the table, " << told.size() << " as told";
  for (const auto& [key, record] : table.Records) {
    if (!before.contains(key)) continue;
    const bool capitals = record.substr(kKindOffset + 1, kKindWidth) == "PW";
    EXPECT_EQ(capitals, stored.contains(key)) << key;
  }
  EXPECT_EQ(CountOf(console, "Speichere: ") + CountOf(console, Cp437("Lösche: ")) +
                CountOf(answer, ":Isamerror: "),
            commands)
      << "a command told twice or not at all";
}

// A batch whose later mail stores rules into the records its first mail
// freed by deleting rules, at a failing call anywhere in the run: when the
// failure takes the batch back and its mails run again one at a time, the
// records that the stores wrote over hold the deleted rules again, so that
// each delete finds its rule, each store is told once it is in the table,
// and the table holds what the lines said.
TEST(FileFaultTest, StoresIntoRecordsFreedInTheSameBatchAreTakenBackWhole) {
  const std::string upload = FreeingUpload(kDeletedRules);
  auto prepare = [&upload](const CrashBox& box) {
    RulesToDelete().PutInto(box);
    box.Write("upload.txt", upload);
  };
  const std::vector<std::string> args = {"-s", "QX", "0", "answer.txt", "upload.txt"};
  std::set<std::string> before;
  std::map<std::string, int64_t> calls;
  {
    CrashBox box(WORTSIEB_FAULTS_BINARY);
    prepare(box);
    before = ReadTable(box).Rules;
    ASSERT_EQ(box.Run(args, {"WORTSIEB_FAULT_COUNTS=" + box.Path("counts"), kAfterStartUp}), 0);
    calls = CallsIn(box);
  }
  ASSERT_GT(calls.at("write"), 0);
  // Each call failing once (a disk that stays full fails the notice to
  // other copies too, once the changes are in the files: the small file
  // system's cases below).
  std::vector<std::string> plans;
  for (const std::string& point : kPoints) {
    for (const std::string& error : kErrors) {
      for (const int64_t n : SweepOf(calls.at(point), 0))
        plans.push_back(point + ":" + std::to_string(n) + ":" + error);
    }
  }
  for (const std::string& plan : plans) {
    SCOPED_TRACE(plan);
    CrashBox box(WORTSIEB_FAULTS_BINARY);
    prepare(box);
    EXPECT_EQ(box.Run(args, FaultEnvironment(box, plan, kAfterStartUp)), 0);
    EXPECT_TRUE(box.Exists("fired"));
    EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
    ExpectFreeingScanAsTold(box, before, 2 * kDeletedRules + kUpdatedRules, "console.txt",
                            "answer.txt");
  }
}

// A file system of the test's own, of the given size, mounted while the
// object lives (mounting needs the right to; Mounted tells).
class SmallDisk {
 public:
  explicit SmallDisk(uintmax_t bytes) {
    char pattern[] = "/tmp/ws_disk_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  bool Mounted() const { return mounted_; }
  const std::string& Dir() const { return dir_; }

  // Takes all room but free bytes into one file, or gives it back.
  bool Fill(uintmax_t free) const {
    std::error_code ec;
    const uintmax_t available = std::filesystem::space(dir_, ec).available;
    if (ec) return false;
    const int fd = ::open(FillName().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool filled =
        available <= free || ::posix_fallocate(fd, 0, static_cast<off_t>(available - free)) == 0;
    ::close(fd);
    return filled;
  }
  void Empty() const { std::filesystem::remove(FillName()); }

 private:
  std::string FillName() const { return dir_ + "/fill"; }

  std::string dir_;
  bool mounted_ = false;
};

// A small disk with room for the program's copy in a box and 8 MB, and a
// directory off it for the console and the answer file.
class FullDiskRuns {
 public:
  FullDiskRuns() : outputs_("ws_outputs") {}

  void Mount() {
    std::error_code ec;
    const uintmax_t program = std::filesystem::file_size(WORTSIEB_BINARY, ec);
    ASSERT_FALSE(ec);
    disk_.emplace(program + (uintmax_t{8} << 20));
  }
  bool Mounted() const { return disk_ && disk_->Mounted(); }
  const std::string& Dir() const { return disk_->Dir(); }
  std::string Console() const { return outputs_.Path("console.txt"); }
  std::string Answer() const { return outputs_.Path("answer.txt"); }

  // Runs the job in the box with the disk full but for `free` bytes, then
  // lists the table with the room given back.
  void Run(const CrashBox& box, const std::vector<std::string>& args, uintmax_t free) const {
    std::error_code ec;
    std::filesystem::remove(Answer(), ec);
    ASSERT_TRUE(disk_->Fill(free));
    EXPECT_EQ(box.Run(args, {}, Console()), 0);
    disk_->Empty();
    EXPECT_EQ(box.Run({"-l"}, {}, outputs_.Path("list.txt")), 0);
  }

 private:
  std::optional<SmallDisk> disk_;
  ScratchDir outputs_;
};

// The same jobs on a disk that is full but for a little room, at many fill
// levels: the first changes fit, the next ones find the disk full and it
// stays so. The console and the answer file lie outside that disk.
TEST(FileFaultTest, DeletesOnADiskThatStaysFullTellWhatTheTableHolds) {
  FullDiskRuns runs;
  ASSERT_NO_FATAL_FAILURE(runs.Mount());
  if (!runs.Mounted()) GTEST_SKIP() << "no file system of the test's own can be mounted here";
  for (DeleteJob job : DeleteJobs()) {
    std::replace(job.Args.begin(), job.Args.end(), std::string("answer.txt"), runs.Answer());
    std::set<std::string> before;
    for (uintmax_t free = 0; free <= (uintmax_t{96} << 10); free += 4096) {
      SCOPED_TRACE(std::string(job.Name) + ", " + std::to_string(free) + " bytes free");
      CrashBox box(WORTSIEB_BINARY, runs.Dir());
      PrepareDeletes(box);
      if (before.empty()) before = ReadTable(box).Rules;
      ASSERT_NO_FATAL_FAILURE(runs.Run(box, job.Args, free));
      ExpectTableAsTold(job, box, before, runs.Console(), runs.Answer());
    }
  }
}

// The same batch with more stores than freed records, on a disk that is
// full but for a little room, at many fill levels: the files fill up while
// the stores write over the freed records, grow the data file and split
// index pages. The console and the answer file lie outside that disk.
TEST(FileFaultTest, StoresIntoFreedRecordsOnADiskThatStaysFullTellWhatTheTableHolds) {
  constexpr int kStores = 300;
  FullDiskRuns runs;
  ASSERT_NO_FATAL_FAILURE(runs.Mount());
  if (!runs.Mounted()) GTEST_SKIP() << "no file system of the test's own can be mounted here";
  const std::string upload = FreeingUpload(kStores);
  std::set<std::string> before;
  for (uintmax_t free = 0; free <= (uintmax_t{160} << 10); free += 8192) {
    SCOPED_TRACE(std::to_string(free) + " bytes free");
    CrashBox box(WORTSIEB_BINARY, runs.Dir());
    RulesToDelete().PutInto(box);
    box.Write("upload.txt", upload);
    if (before.empty()) before = ReadTable(box).Rules;
    ASSERT_NO_FATAL_FAILURE(runs.Run(box, {"-s", "QX", "0", runs.Answer(), "upload.txt"}, free));
    ExpectFreeingScanAsTold(box, before, kDeletedRules + kStores + kUpdatedRules, runs.Console(),
                            runs.Answer());
  }
}

// "-r" with the plan's call failing: the fault fires, the data file stays
// and the table holds the rules it held before.
void ExpectReorganisationLosesNoRule(const TableFiles& files, const std::string& plan,
                                     const std::set<std::string>& before) {
  SCOPED_TRACE(plan);
  CrashBox box(WORTSIEB_FAULTS_BINARY);
  files.PutInto(box);
  EXPECT_EQ(box.Run({"-r"}, FaultEnvironment(box, plan)), 0);
  EXPECT_TRUE(box.Exists("fired"));
  EXPECT_TRUE(box.Exists("wortsieb.DAT")) << "the failed reorganisation left no data file";
  EXPECT_EQ(box.Run({"-l"}, {}, "list.txt"), 0);
  ExpectRulesUnchanged(ReadTable(box), before);
}

TEST(FileFaultTest, AFailingCallDuringAReorganisationLosesNoRule) {
  const TableFiles& files = ScannedTable(kUsers, kRules);
  std::set<std::string> before;
  std::map<std::string, int64_t> calls;
  ASSERT_NO_FATAL_FAILURE(CountReorganisation(files, before, calls));
  ASSERT_GT(calls.at("rename"), 0);
  for (const std::string& plan : PlansFor(calls))
    ExpectReorganisationLosesNoRule(files, plan, before);
}

// The same with the table's files failing to open or to give back bytes.
TEST(FileFaultTest, AFailingOpenOrReadDuringAReorganisationLosesNoRule) {
  const TableFiles& files = ScannedTable(kUsers, kRules);
  std::set<std::string> before;
  std::map<std::string, int64_t> calls;
  ASSERT_NO_FATAL_FAILURE(CountReorganisation(files, before, calls));
  for (const std::string point : {"open", "read"}) {
    ASSERT_GT(calls.at(point), 0) << point;
    for (const int64_t n : SweepOf(calls.at(point), kSweepPoints)) {
      ExpectReorganisationLosesNoRule(files, point + ":" + std::to_string(n) + ":EIO", before);
    }
  }
}

}  // namespace
// The key file is read through the same file layer as the table: a read
// or a close of it that fails stops the run with the line that names the
// file, before any command, and the table keeps its rules.
TEST(FileFaultTest, AFailingReadOrCloseOfTheKeyFileStopsBeforeAnyCommand) {
  const std::string upload = RulesUpload(kUsers, kRules);
  const std::string key_file = "WORTSIEB_FAULT_FILES=wortsieb.KEY";
  const struct {
    const char* Plan;
    const char* Line;
  } cases[] = {{"read:1:EIO", "Lesefehler: "}, {"close:1:EIO", "Schließfehler: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Plan);
    CrashBox box(WORTSIEB_FAULTS_BINARY);
    RulesToDelete().PutInto(box);
    const std::set<std::string> before = ReadTable(box).Rules;
    box.Write("upload.txt", upload);
    EXPECT_EQ(box.Run(box.ScanArgs(), FaultEnvironment(box, c.Plan, key_file)), 0);
    EXPECT_TRUE(box.Exists("fired"));
    const std::string console = box.Read("console.txt");
    EXPECT_NE(console.find(Cp437(c.Line) + box.Path("wortsieb.KEY")), std::string::npos) << console;
    EXPECT_EQ(console.find("Speichere: "), std::string::npos);
    EXPECT_EQ(ReadTable(box).Rules, before);
  }
}

}  // namespace wortsieb::testing
