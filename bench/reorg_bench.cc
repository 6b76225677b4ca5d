// "-r" of the built program on a rule table of which a third of the rules
// were deleted, beside its peer, the sqlite3 command-line tool running
// VACUUM on a database of the same rows with a unique index on the same
// key (user, group, sender pattern, subject pattern), deleted the same way.
// One run of each per size, in the same process run: wall time and peak
// memory (of the child process), and their ratios. Two sizes show whether
// the program's memory stays flat as the table grows.
//
//   reorg_bench [program] [work directory] [rules ...]
//
// The table is made by the program itself ("-s" of an upload that adds
// the rules and deletes every third); the database through the SQLite
// library. Both files are freshly written, so both runs meet a warm cache.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
  long PeakKb = 0;
  int ExitCode = -1;
};

// Runs the command in dir with standard output to /dev/null.
Usage RunChild(const std::string& dir, std::vector<std::string> args) {
  Usage usage;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_WRONLY);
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
  ::wait4(pid, &status, 0, &ru);
  usage.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  usage.PeakKb = ru.ru_maxrss;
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

  std::printf("%9s %9s | %9s %9s %7s | %10s %10s %7s | %12s %12s\n", "rules", "deleted", "-r s",
              "VACUUM s", "ratio", "-r MB", "VACUUM MB", "ratio", "DAT+IX after", "db after");
  for (const int rules : sizes) {
    const int users = (rules + kRulesPerUser - 1) / kRulesPerUser;
    const int total = users * kRulesPerUser;
    const int deleted = users * ((kRulesPerUser + 2) / 3);
    const std::string box = work + "/box" + std::to_string(total);
    std::filesystem::remove_all(box);
    std::filesystem::create_directories(box);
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

    const Usage reorg = RunChild(box, {"./wortsieb", "-r"});
    const Usage vacuum = RunChild(box, {"sqlite3", "peer.db", "VACUUM;"});
    if (reorg.ExitCode != 0 || vacuum.ExitCode != 0) {
      std::fprintf(stderr, "a run failed: -r %d, VACUUM %d\n", reorg.ExitCode, vacuum.ExitCode);
      return 1;
    }
    const int64_t after = SizeOf(box + "/wortsieb.DAT") + SizeOf(box + "/wortsieb.IX");
    const bool compact =
        SizeOf(box + "/wortsieb.DAT") == int64_t{total - deleted + 1} * kRecordLength;
    std::printf("%9d %9d | %9.3f %9.3f %7.2f | %10.1f %10.1f %7.2f | %12lld %12lld%s\n", total,
                deleted, reorg.Seconds, vacuum.Seconds, reorg.Seconds / vacuum.Seconds,
                static_cast<double>(reorg.PeakKb) / 1024.0,
                static_cast<double>(vacuum.PeakKb) / 1024.0,
                static_cast<double>(reorg.PeakKb) / static_cast<double>(vacuum.PeakKb),
                static_cast<long long>(after), static_cast<long long>(SizeOf(box + "/peer.db")),
                compact ? "" : "  (data file not compacted)");
    std::filesystem::remove_all(box);
  }
  return 0;
}
