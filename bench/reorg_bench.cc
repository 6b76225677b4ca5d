// "-r" of the built program on a rule table of which a third of the rules
// were deleted, beside its peer, the sqlite3 command-line tool running
// VACUUM on a database of the same rows with a unique index on the same
// key (user, group, sender pattern, subject pattern), deleted the same way.
// Rounds of one run of each per size (RUNS, 5 unless set), alternating
// which goes first, each from the same files: medians of wall time,
// processor time (user and system, of all its threads) and peak memory of
// the child process and their ratios, and of the bytes each handed to
// write calls besides its standard output, for the program also over the
// sizes of the new data and index files. Two sizes show whether the
// program's memory stays flat as the table grows.
//
//   RUNS=5 reorg_bench [program] [work directory] [rules ...]
//
// The table is made by the program itself ("-s" of an upload that adds
// the rules and deletes every third); the database through the SQLite
// library. Both files are freshly written, so both runs meet a warm cache.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRulesPerUser = 1000;
constexpr int kRecordLength = 257;

struct Usage {
  double Seconds = 0;
  double CpuSeconds = 0;  // user and system time of the child, its threads included
  long PeakKb = 0;
  int ExitCode = -1;
  // From /proc/<pid>/io: bytes handed to write calls (standard output
  // included), bytes that reached the file system's page cache, writes.
  long long WrittenBytes = -1;
  long long StorageBytes = -1;
  long long Writes = -1;
  long long OutputBytes = 0;  // of those, standard output's
};

// The child's write figures, read while it is a zombie, before it is reaped.
void ReadWrites(pid_t pid, Usage& usage) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) return;
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long long value = 0;
  while (io >> name >> value) {
    if (name == "wchar:") usage.WrittenBytes = value;
    if (name == "write_bytes:") usage.StorageBytes = value;
    if (name == "syscw:") usage.Writes = value;
  }
}

// Runs the command in dir with standard output to the file ".stdout" there.
Usage RunChild(const std::string& dir, std::vector<std::string> args) {
  Usage usage;
  const std::string out = dir + "/.stdout";
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int null = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, STDOUT_FILENO);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru {};
  ReadWrites(pid, usage);
  ::wait4(pid, &status, 0, &ru);
  usage.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code ec;
  usage.OutputBytes = static_cast<long long>(std::filesystem::file_size(out, ec));
  if (ec) usage.OutputBytes = 0;
  std::filesystem::remove(out, ec);
  usage.PeakKb = ru.ru_maxrss;
  usage.CpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  usage.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return usage;
}

std::string User(int u) { return "User" + std::to_string(u) + " Bench"; }
std::string Sender(int r) { return "Absender" + std::to_string(r) + " @ XY"; }

// Every user adds kRulesPerUser rules in one mail and deletes every third
// of them in a second.
void WriteUpload(const std::string& path, int users) {
  std::ofstream out(path, std::ios::binary);
  int number = 0;
  auto head = [&](int u) {
    out << "#P" << ++number << "\r\nV" << User(u)
        << " @ QX\r\nAWortsieb @ QX\r\nWFilter\r\nE199703281504\r\n";
  };
  for (int u = 0; u < users; ++u) {
    head(u);
    for (int r = 0; r < kRulesPerUser; ++r) out << ":PA+" << Sender(r) << "\r\n";
    out << "#\r\n";
    head(u);
    for (int r = 0; r < kRulesPerUser; r += 3) out << ":pa-" << Sender(r) << "\r\n";
    out << "#\r\n";
  }
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

// The same rows as the program stores them (upper case, no blanks), with
// the same deletions.
void MakePeerDatabase(const std::string& path, int users) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db, "open");
  Check(sqlite3_exec(db,
                     "CREATE TABLE rules(user TEXT, grp TEXT, sender TEXT, subject TEXT, kind TEXT,"
                     " delete_all INTEGER, is_add INTEGER, line_length INTEGER);"
                     "CREATE UNIQUE INDEX rules_key ON rules(user, grp, sender, subject);"
                     "BEGIN;",
                     nullptr, nullptr, nullptr),
        db, "create");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO rules VALUES(?, '', ?, '', 'PA', 1, 1, 0)", -1, &insert,
                           nullptr),
        db, "prepare");
  sqlite3_stmt* remove = nullptr;
  Check(sqlite3_prepare_v2(
            db, "DELETE FROM rules WHERE user = ? AND grp = '' AND sender = ? AND subject = ''", -1,
            &remove, nullptr),
        db, "prepare");
  auto bind = [](sqlite3_stmt* s, const std::string& user, const std::string& sender) {
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, user.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, sender.c_str(), -1, SQLITE_TRANSIENT);
  };
  for (int u = 0; u < users; ++u) {
    const std::string user = "USER" + std::to_string(u) + " BENCH";
    for (int r = 0; r < kRulesPerUser; ++r) {
      bind(insert, user, "ABSENDER" + std::to_string(r) + "@XY");
      Check(sqlite3_step(insert), db, "insert");
    }
    for (int r = 0; r < kRulesPerUser; r += 3) {
      bind(remove, user, "ABSENDER" + std::to_string(r) + "@XY");
      Check(sqlite3_step(remove), db, "delete");
    }
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(remove);
  Check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int64_t SizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program =
      std::filesystem::absolute(argc > 1 ? argv[1] : WORTSIEB_BINARY).string();
  const std::string work = std::filesystem::absolute(argc > 2 ? argv[2] : "reorg-bench").string();
  std::vector<int> sizes;
  for (int i = 3; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {100000, 500000};

  const char* runs_text = std::getenv("RUNS");
  const int rounds = std::max(1, runs_text != nullptr ? std::atoi(runs_text) : 5);

  std::printf("%d rounds, medians; bytes = bytes handed to write calls, standard output left out\n",
              rounds);
  std::printf("%9s %9s | %8s %8s %6s | %7s %7s %6s | %7s %7s %6s | %12s %9s %6s | %10s %9s | %8s\n",
              "rules", "deleted", "-r s", "VACUUM s", "ratio", "-r cpu", "VAC cpu", "ratio",
              "-r MB", "VAC MB", "ratio", "DAT+IX after", "-r bytes", "/files", "VAC bytes",
              "db after", "-r writes");
  for (const int rules : sizes) {
    const int users = (rules + kRulesPerUser - 1) / kRulesPerUser;
    const int total = users * kRulesPerUser;
    const int deleted = users * ((kRulesPerUser + 2) / 3);
    const std::string box = work + "/box" + std::to_string(total);
    std::filesystem::remove_all(box);
    std::filesystem::create_directories(box + "/kept");
    std::filesystem::copy_file(program, box + "/wortsieb");
    std::filesystem::permissions(box + "/wortsieb", std::filesystem::perms::owner_all);
    std::filesystem::copy_file(std::filesystem::path(program).replace_extension("KEY"),
                               box + "/wortsieb.KEY");

    WriteUpload(box + "/upload.txt", users);
    const Usage fill = RunChild(box, {"./wortsieb", "-s", "QX", "0", "answer.txt", "upload.txt"});
    if (fill.ExitCode != 0) {
      std::fprintf(stderr, "filling the table failed: %d\n", fill.ExitCode);
      return 1;
    }
    MakePeerDatabase(box + "/peer.db", users);
    // Every round starts from the same files.
    const std::vector<std::string> files = {"wortsieb.DAT", "wortsieb.IX", "peer.db"};
    const std::filesystem::path here(box);
    const std::filesystem::path kept = here / "kept";
    for (const std::string& f : files) std::filesystem::copy_file(here / f, kept / f);

    std::vector<double> seconds[3];
    std::vector<double> cpu[3];
    std::vector<double> peak[3];
    std::vector<double> bytes[2];
    std::vector<double> files_ratio;
    std::vector<double> writes;
    int64_t after = 0;
    bool compact = true;
    for (int round = 0; round < rounds; ++round) {
      for (const std::string& f : files) {
        std::filesystem::copy_file(kept / f, here / f,
                                   std::filesystem::copy_options::overwrite_existing);
      }
      std::filesystem::remove(box + "/wortsieb.DIA");
      // Alternated: in odd rounds the peer goes first.
      Usage reorg;
      Usage vacuum;
      if (round % 2 == 0) {
        reorg = RunChild(box, {"./wortsieb", "-r"});
        vacuum = RunChild(box, {"sqlite3", "peer.db", "VACUUM;"});
      } else {
        vacuum = RunChild(box, {"sqlite3", "peer.db", "VACUUM;"});
        reorg = RunChild(box, {"./wortsieb", "-r"});
      }
      if (reorg.ExitCode != 0 || vacuum.ExitCode != 0) {
        std::fprintf(stderr, "a run failed: -r %d, VACUUM %d\n", reorg.ExitCode, vacuum.ExitCode);
        return 1;
      }
      after = SizeOf(box + "/wortsieb.DAT") + SizeOf(box + "/wortsieb.IX");
      if (SizeOf(box + "/wortsieb.DAT") != int64_t{total - deleted + 1} * kRecordLength) {
        compact = false;
      }
      seconds[0].push_back(reorg.Seconds);
      seconds[1].push_back(vacuum.Seconds);
      seconds[2].push_back(reorg.Seconds / vacuum.Seconds);
      cpu[0].push_back(reorg.CpuSeconds);
      cpu[1].push_back(vacuum.CpuSeconds);
      cpu[2].push_back(reorg.CpuSeconds / vacuum.CpuSeconds);
      peak[0].push_back(static_cast<double>(reorg.PeakKb) / 1024.0);
      peak[1].push_back(static_cast<double>(vacuum.PeakKb) / 1024.0);
      peak[2].push_back(static_cast<double>(reorg.PeakKb) / static_cast<double>(vacuum.PeakKb));
      const double reorg_bytes = static_cast<double>(reorg.WrittenBytes - reorg.OutputBytes);
      bytes[0].push_back(reorg_bytes);
      bytes[1].push_back(static_cast<double>(vacuum.WrittenBytes - vacuum.OutputBytes));
      files_ratio.push_back(reorg_bytes / static_cast<double>(after));
      writes.push_back(static_cast<double>(reorg.Writes));
    }
    std::printf(
        "%9d %9d | %8.3f %8.3f %6.2f | %7.3f %7.3f %6.2f | %7.1f %7.1f %6.2f | %12lld %9.0f %6.3f "
        "| %10.0f %9lld | %8.0f%s\n",
        total, deleted, Median(seconds[0]), Median(seconds[1]), Median(seconds[2]), Median(cpu[0]),
        Median(cpu[1]), Median(cpu[2]), Median(peak[0]), Median(peak[1]), Median(peak[2]),
        static_cast<long long>(after), Median(bytes[0]), Median(files_ratio), Median(bytes[1]),
        static_cast<long long>(SizeOf(box + "/peer.db")), Median(writes),
        compact ? "" : "  (data file not compacted)");
    std::fflush(stdout);
    // KEEP=1 leaves the box, with the first files in kept/, for a look
    // with other tools.
    if (std::getenv("KEEP") == nullptr) std::filesystem::remove_all(box);
  }
  return 0;
}
