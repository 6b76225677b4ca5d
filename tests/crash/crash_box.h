// Support for whole runs of the built program that do not end as planned:
// a box directory with a copy of a program (the shipped one or the one with
// failing file calls);
// uploads of many command mails; the rules a run acknowledged on its
// console; and the rule table as the engine finds it afterwards, read in
// this process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "isam/isam.h"
#include "isam/tree_check.h"
#include "store/filter_rule.h"
#include "store/key_description.h"
#include "store/key_line_parser.h"
#include "support/box_dir.h"
#include "support/sanitizer_build.h"
#include "util/cp437.h"
#include "util/exit_steps.h"
#include "util/text.h"

namespace wortsieb::testing {

// Boxes live in memory (/dev/shm) where it exists and has room for the
// crash tests running side by side: a killed process leaves there what it
// wrote just as on a disk, and the many commits of the runs cost nothing,
// however busy the disk is. A small /dev/shm (a container's 64 MB) would
// fill up and fail the runs for want of space, so they go to the disk then.
inline std::filesystem::path CrashBoxBase() {
  constexpr std::uintmax_t kRoomNeeded = std::uintmax_t{1} << 30;
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0 &&
      std::filesystem::space("/dev/shm", ec).available >= kRoomNeeded && !ec)
    return "/dev/shm";
  return {};
}

class CrashBox : public BoxDir {
 public:
  explicit CrashBox(const std::string& program = WORTSIEB_BINARY)
      : BoxDir("ws_crash", CrashBoxBase(), program) {}
  // A box in the directory base (a file system of the test's own).
  CrashBox(const std::string& program, const std::filesystem::path& base)
      : BoxDir("ws_crash", base, program) {}

  // Starts ./wortsieb in the box with the arguments and the extra
  // environment ("NAME=value"). Standard output goes to the file
  // console_file, or, when pipe_out is given, into a pipe whose read end
  // it receives.
  pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
              const std::string& console_file = "console.txt", int* pipe_out = nullptr) const {
    int fds[2] = {-1, -1};
    if (pipe_out != nullptr && ::pipe(fds) != 0) return -1;
    const std::string out_name = Path(console_file);
    const pid_t pid = ::fork();
    if (pid == 0) {
      int fd = -1;
      if (pipe_out != nullptr) {
        ::close(fds[0]);
        fd = fds[1];
      } else {
        fd = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      }
      // The signals as a box or a shell hands them over.
      for (int s : {SIGTERM, SIGHUP, SIGINT, SIGPIPE}) ::signal(s, SIG_DFL);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      ExecInBox(fd, args);
    }
    if (pipe_out != nullptr) {
      ::close(fds[1]);
      *pipe_out = fds[0];
    }
    return pid;
  }

  // The exit code, or 128 + the signal that ended the process.
  static int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ExitCodeOf(status);
  }

  // Runs to the end; the console goes to console_file.
  int Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
          const std::string& console_file = "console.txt") const {
    return WaitFor(Start(args, env, console_file));
  }

  // The upload of the "-s" runs.
  std::vector<std::string> ScanArgs() const {
    return {"-s", "QX", "0", "answer.txt", "upload.txt"};
  }
};

// The configuration of a box whose sysop is Hans Wurst.
inline constexpr char kSysopConfig[] = "OPA Hans Wurst @ QX\r\n";

// An upload of command mails from users users: a first mail adds rules
// rules, a second deletes every third of them, a third adds rules new ones
// (which take the record slots the deletions freed). Without the deletes,
// the table ends with every rule the upload asks for. With reorganise, the
// sysop's ":r" comes after the second mail of the middle user (the box
// then needs kSysopConfig).
inline std::string RulesUpload(int users, int rules, bool with_deletes = true,
                               bool reorganise = false) {
  std::string bytes;
  int number = 0;
  auto line = [&bytes](const std::string& text) { bytes += text + "\r\n"; };
  auto mail = [&](const std::string& sender) {
    line("#P" + std::to_string(++number));
    line("V" + sender + " @ QX");
    line("AWortsieb @ QX");
    line("WFilter");
    line("E199703281504");
  };
  for (int u = 0; u < users; ++u) {
    const std::string user = "User" + std::to_string(u) + " Crash";
    mail(user);
    for (int r = 0; r < rules; ++r) line(":PA+Sender" + std::to_string(r) + " @ XY");
    line("#");
    if (with_deletes) {
      mail(user);
      for (int r = 0; r < rules; r += 3) line(":pa-Sender" + std::to_string(r) + " @ XY");
      line("#");
    }
    if (reorganise && u == users / 2) {
      mail("Hans Wurst");
      line(":r");
      line("#");
    }
    mail(user);
    for (int r = 0; r < rules; ++r) line(":pw+Betreff" + std::to_string(r));
    line("#");
  }
  return bytes;
}

// Puts that upload into the box, with the sysop's configuration for ":r".
inline void PutUpload(const CrashBox& box, int users, int rules, bool reorganise = false) {
  box.Write("upload.txt", RulesUpload(users, rules, true, reorganise));
  if (reorganise) box.Write("wortsieb.CFG", kSysopConfig);
}

// What the console of a run says about the rules, in whole lines only (a
// line cut off by a kill does not count). "Speichere: " is printed once the
// rule is stored. "Lösche: " is printed before the rule is removed, and
// lines are written out in batches, so a rule last said stored may have
// been removed since, by a delete whose line did not get out.
struct ConsoleRules {
  std::set<std::string> Asked;    // said stored at least once
  std::set<std::string> Deleted;  // said being deleted at least once
  std::set<std::string> Stored;   // last said: stored
  size_t StoredLines = 0;
};

inline ConsoleRules RulesOnConsole(const std::string& out) {
  static const std::string kStore = "Speichere: ";
  static const std::string kDelete = Cp437("Lösche: ");
  ConsoleRules rules;
  size_t start = 0;
  for (size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = out.substr(start, end - start);
    // A progress count ends with a bare CR, and the next line is written
    // over it.
    const size_t cr = line.rfind('\r');
    if (cr != std::string::npos) line.erase(0, cr + 1);
    if (line.rfind(kStore, 0) == 0) {
      const std::string rule = Trim(line.substr(kStore.size()));
      rules.Stored.insert(rule);
      rules.Asked.insert(rule);
      ++rules.StoredLines;
    } else if (line.rfind(kDelete, 0) == 0) {
      const std::string rule = Trim(line.substr(kDelete.size()));
      rules.Stored.erase(rule);
      rules.Deleted.insert(rule);
    }
  }
  return rules;
}

// The calls of each fault point that a run of the program with failing
// file calls made, from the counts file it wrote (WORTSIEB_FAULT_COUNTS).
inline std::map<std::string, int64_t> CallsIn(const CrashBox& box,
                                              const std::string& name = "counts") {
  std::map<std::string, int64_t> calls;
  std::istringstream in(box.Read(name));
  std::string point;
  int64_t count = 0;
  while (in >> point >> count) calls[point] = count;
  return calls;
}

// N = 1..total when that is at most points values (or points is 0);
// otherwise points values: the first few, the last few and values evenly
// between.
inline std::vector<int64_t> SweepOf(int64_t total, int64_t points) {
  std::vector<int64_t> n;
  if (total <= points || points <= 0) {
    for (int64_t i = 1; i <= total; ++i) n.push_back(i);
    return n;
  }
  if (points < 9) {
    for (int64_t i = 0; i < points; ++i)
      n.push_back(1 + i * (total - 1) / std::max<int64_t>(points - 1, 1));
  } else {
    for (int64_t i = 1; i <= 4; ++i) n.push_back(i);
    for (int64_t i = 0; i < points - 8; ++i) n.push_back(5 + i * (total - 8) / (points - 8));
    for (int64_t i = total - 3; i <= total; ++i) n.push_back(i);
  }
  std::sort(n.begin(), n.end());
  n.erase(std::unique(n.begin(), n.end()), n.end());
  return n;
}

// The table files a whole scan of RulesUpload(users, rules) leaves, once
// per test process, for runs on a large table with free slots ("-r").
struct TableFiles {
  std::string Dat;
  std::string Ix;
  void PutInto(const CrashBox& box) const {
    box.Write("wortsieb.DAT", Dat);
    box.Write("wortsieb.IX", Ix);
  }
};

inline const TableFiles& ScannedTable(int users, int rules) {
  static std::map<std::pair<int, int>, TableFiles> done;
  const auto key = std::make_pair(users, rules);
  auto found = done.find(key);
  if (found != done.end()) return found->second;
  TableFiles& files = done[key];
  CrashBox box;
  box.Write("upload.txt", RulesUpload(users, rules));
  EXPECT_EQ(box.Run(box.ScanArgs()), 0);
  files.Dat = box.Read("wortsieb.DAT");
  files.Ix = box.Read("wortsieb.IX");
  return files;
}

// The data file of an open table against its header: as long as the
// records it counts, its free chain inside them, without a circle and as
// long as its count, and every record either in use (status word 0) or on
// the chain. "" when it holds.
inline std::string CheckDataFile(IndexedFile* file, const std::string& path) {
  const IndexDescriptor& d = file->Descriptors[0];
  const int64_t wanted = (int64_t{d.Allocated} + 1) * d.Size;
  const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
  if (size != wanted) {
    return "data file of " + std::to_string(size) + " bytes, its header counts " +
           std::to_string(d.Allocated) + " records (" + std::to_string(wanted) + " bytes)";
  }
  std::vector<uint8_t> record(static_cast<size_t>(d.Size));
  std::set<int32_t> free;
  for (int32_t n = d.FirstFree; n != -1;) {
    if (n < 1 || n > d.Allocated) return "free record " + std::to_string(n) + " outside the file";
    if (!free.insert(n).second) return "the free chain of records runs in a circle";
    GetRecord(file, n, record.data(), true);
    if (!IsamSucceeded) return "free record " + std::to_string(n) + " unreadable";
    n = LoadInt32(record.data());
  }
  if (static_cast<int32_t>(free.size()) != d.FreeCount) {
    return "free chain of " + std::to_string(free.size()) + " records, the header counts " +
           std::to_string(d.FreeCount);
  }
  for (int32_t n = 1; n <= d.Allocated; ++n) {
    GetRecord(file, n, record.data(), true);
    if (!IsamSucceeded) return "record " + std::to_string(n) + " unreadable";
    if (LoadInt32(record.data()) != 0 && !free.contains(n)) {
      return "record " + std::to_string(n) + " neither in use nor free";
    }
  }
  return "";
}

// The index file of an open table against its headers: as long as the
// rows of the most pages an index has.
inline std::string CheckIndexFileLength(IndexedFile* file, const std::string& path) {
  int32_t rows = 0;
  for (int k = 1; k <= file->IndexCount; ++k) rows = std::max(rows, file->Descriptors[k].Allocated);
  const int64_t wanted = (int64_t{rows} + 1) * file->RowSize;
  const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
  if (size == wanted) return "";
  return "index file of " + std::to_string(size) + " bytes, its headers count " +
         std::to_string(rows) + " rows (" + std::to_string(wanted) + " bytes)";
}

// The rule table as a plain open finds it.
struct TableState {
  uint16_t OpenError = 0;                      // 0: opened
  uint8_t InUpdate = 0;                        // byte 20 of the data file
  std::string Fault;                           // "" when the structure is sound
  std::set<std::string> Rules;                 // trimmed key texts of the records in use
  std::map<std::string, std::string> Records;  // the records in use by key
};

inline TableState ReadTable(const CrashBox& box) {
  TableState state;
  {
    std::ifstream dat(box.Path("wortsieb.DAT"), std::ios::binary);
    dat.seekg(20);
    char byte = 0;
    if (dat.get(byte)) state.InUpdate = static_cast<uint8_t>(byte);
  }
  KeyDescriptionSet keys;
  const std::string key_error = ReadKeyFile(box.Path("wortsieb.KEY"), keys);
  if (!key_error.empty()) {
    state.Fault = "key file: " + key_error;
    return state;
  }
  StartEngine(0, 1 << 30);
  IndexedFile* file = nullptr;
  OpenIndexedFile(file, box.Path("wortsieb"), {.ReadOnly = true});
  if (!IsamSucceeded) {
    state.OpenError = IsamError;
  } else {
    // Every index page in the tree or on its free chain, each chain walked
    // and counted; then the data file.
    state.Fault = CheckAllIndexTrees(file);
    if (state.Fault.empty()) state.Fault = CheckDataFile(file, box.Path("wortsieb.DAT"));
    if (state.Fault.empty()) state.Fault = CheckIndexFileLength(file, box.Path("wortsieb.IX"));
    const int32_t slots = FileLengthInRecords(file) - 1;
    int32_t live = 0;
    FilterRule record;
    for (int32_t ref = 1; ref <= slots && state.Fault.empty(); ++ref) {
      GetRecord(file, ref, record.data(), true);
      if (!IsamSucceeded) {
        state.Fault = "record " + std::to_string(ref) + " unreadable: " + std::to_string(IsamError);
        break;
      }
      if (LoadInt32(record.data()) != 0) continue;
      ++live;
      const std::string key = keys.KeyText(record.data(), 1);
      if (!KeyExists(file, 1, ref, key))
        state.Fault = "record " + std::to_string(ref) + " has no key: " + key;
      state.Rules.insert(Trim(key));
      state.Records[Trim(key)] =
          std::string(reinterpret_cast<const char*>(record.data()), kFilterRuleSize);
    }
    if (state.Fault.empty() && KeyCount(file, 1) != live) {
      state.Fault =
          std::to_string(KeyCount(file, 1)) + " keys for " + std::to_string(live) + " records";
    }
    CloseIndexedFile(file);
  }
  StopEngine();
  ClearExitSteps();
  return state;
}

// A "-r" after a kill round's "-l": it neither adds nor loses a rule, nor
// changes one, against the table the "-l" left.
inline void ExpectRepairKeepsTheRules(const CrashBox& box) {
  const TableState before = ReadTable(box);
  if (before.OpenError != 0) return;  // reported by the round's own checks
  EXPECT_EQ(box.Run({"-r"}, {}, "reorganise.txt"), 0);
  const TableState after = ReadTable(box);
  EXPECT_EQ(after.OpenError, 0) << "the table does not open after -r";
  EXPECT_EQ(after.Fault, "") << "after -r";
  EXPECT_TRUE(after.Records == before.Records)
      << "-r: " << after.Records.size() << " rules after, " << before.Records.size() << " before";
}

// The rules a table holds and the calls of each fault point that a whole
// "-r" on it by the program with failing file calls makes. Call it under
// ASSERT_NO_FATAL_FAILURE: the "-r" must end well.
inline void CountReorganisation(const TableFiles& files, std::set<std::string>& before,
                                std::map<std::string, int64_t>& calls) {
  CrashBox box(WORTSIEB_FAULTS_BINARY);
  files.PutInto(box);
  before = ReadTable(box).Rules;
  ASSERT_EQ(box.Run({"-r"}, {"WORTSIEB_FAULT_COUNTS=" + box.Path("counts")}), 0);
  calls = CallsIn(box);
}

// The table after a reorganisation that did not end as planned and the
// next run: it opens, is sound and holds the rules it held before.
inline void ExpectRulesUnchanged(const TableState& table, const std::set<std::string>& before) {
  EXPECT_EQ(table.OpenError, 0);
  EXPECT_EQ(table.InUpdate, 0);
  EXPECT_EQ(table.Fault, "");
  EXPECT_TRUE(table.Rules == before)
      << table.Rules.size() << " rules after, " << before.size() << " before";
}

// A whole run of the upload RulesUpload(users, rules, reorganise) by the
// program, once
// per test process: the rules it stores (every rule a command asks for),
// its time, and, for the program with failing file calls, how many calls
// of each fault point it makes.
struct WholeScan {
  std::set<std::string> Asked;
  std::set<std::string> Deleted;               // the rules some command deletes
  std::map<std::string, std::string> Records;  // every asked rule as stored
  double Seconds = 0;
  std::map<std::string, int64_t> Calls;
};

inline const WholeScan& WholeScanOf(int users, int rules,
                                    const std::string& program = WORTSIEB_BINARY,
                                    bool reorganise = false) {
  static std::map<std::tuple<int, int, std::string, bool>, WholeScan> done;
  const auto key = std::make_tuple(users, rules, program, reorganise);
  auto found = done.find(key);
  if (found != done.end()) return found->second;
  WholeScan& scan = done[key];
  CrashBox box(program);
  PutUpload(box, users, rules, reorganise);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(box.Run(box.ScanArgs(), {"WORTSIEB_FAULT_COUNTS=" + box.Path("counts")}), 0);
  scan.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const ConsoleRules said = RulesOnConsole(box.Read("console.txt"));
  scan.Asked = said.Asked;
  scan.Deleted = said.Deleted;
  scan.Calls = CallsIn(box);
  // Every rule as a command stores it: the same upload without deletes.
  CrashBox all;
  all.Write("upload.txt", RulesUpload(users, rules, false));
  EXPECT_EQ(all.Run(all.ScanArgs()), 0);
  scan.Records = ReadTable(all).Records;
  EXPECT_EQ(scan.Records.size(), scan.Asked.size());
  return scan;
}

// The rule after a run that did not end as planned and the next run: the
// table opens, is sound, holds every rule the console last said was stored
// (but those that some command of the upload deletes: the delete may have
// run unseen), and none that no command asked for.
inline void ExpectRulesKept(const TableState& table, const ConsoleRules& said,
                            const WholeScan& whole) {
  EXPECT_EQ(table.OpenError, 0) << "the table does not open";
  EXPECT_EQ(table.InUpdate, 0) << "the table is left marked in update";
  EXPECT_EQ(table.Fault, "");
  size_t lost = 0;
  for (const std::string& rule : said.Stored) {
    if (whole.Deleted.contains(rule) || table.Rules.contains(rule)) continue;
    if (++lost <= 3) ADD_FAILURE() << "lost: " << rule;
  }
  EXPECT_EQ(lost, 0u) << "rules acknowledged on the console and missing from the table";
  size_t phantom = 0;
  for (const auto& [rule, bytes] : table.Records) {
    const auto asked = whole.Records.find(rule);
    if (asked != whole.Records.end() && asked->second == bytes) continue;
    if (++phantom <= 3) {
      ADD_FAILURE() << (asked == whole.Records.end() ? "phantom: "
                                                     : "stored otherwise than asked: ")
                    << rule;
    }
  }
  EXPECT_EQ(phantom, 0u) << "rules in the table that no command asked for";
}

}  // namespace wortsieb::testing
