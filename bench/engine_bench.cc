// The engine against SQLite on the same workload: records of 257 bytes
// with a unique 140-character key, inserted in random order, looked up one
// by one, scanned in key order, and half of them deleted. For each size
// given (100,000 and 1,000,000 unless told otherwise) prints the time per
// operation of both and their ratio, the peak memory of each (every part
// runs in a child process of its own, which makes its own keys: the peak
// counts them, "own" is the peak less what the process held before its
// part began), and for every size after the first how much slower each
// operation is per operation than at the first size. The engine runs in
// rounds (5 unless told otherwise) that go through the sizes in turn: its
// figures are the medians of the rounds, and its growth the median of the
// ratios of rounds that ran next to each other, since the speed of a
// shared machine drifts from minute to minute. Beside the engine and
// SQLite stands the floor of the workload's memory reads without any
// engine (RunFloor), and how it grows, with the time of one trip to memory
// when the whole workload is in reach.
//
// Then the engine shared between stations: 1, 2, 4 and 8 processes on one
// file, each running a fixed number of table operations (store a record
// with its key, remove one, or look one up), every one under the write
// lock as the keyed table does it, with and without the journal, beside
// the same operations in single-user mode. Prints operations per second.
//
//   engine_bench [directory] [records[,records...]] [operations per station]
//                [engine rounds]

#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "isam/page_pool.h"
#include "isam/tree_check.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecordLength = 257;
constexpr int kKeyLength = 140;

// The keys of the workload, kKeyLength bytes each, in one block: reaching
// one costs the benchmark one cache line or two, not a string object and
// its bytes somewhere else.
class Keys {
 public:
  explicit Keys(size_t count) : bytes_(count * kKeyLength) {
    for (size_t n = 0; n < count; ++n) Make(n, bytes_.data() + n * kKeyLength);
  }
  size_t size() const { return bytes_.size() / kKeyLength; }
  std::string_view operator[](size_t n) const {
    return {bytes_.data() + n * kKeyLength, kKeyLength};
  }

 private:
  static void Make(uint64_t n, char* out) {
    // Random-looking leading characters, as real keys spread over the index.
    uint64_t h = (n + 1) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 31;
    std::string key;
    key.reserve(kKeyLength);
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    key += text;
    std::snprintf(text, sizeof text, "%08llu", static_cast<unsigned long long>(n));
    while (key.size() + 8 < kKeyLength) key += text;
    key.resize(kKeyLength, 'x');
    std::copy(key.begin(), key.end(), out);
  }

  std::vector<char> bytes_;
};

struct Timer {
  Clock::time_point Start = Clock::now();
  double Seconds() const { return std::chrono::duration<double>(Clock::now() - Start).count(); }
};

struct Figures {
  double Insert = 0, Lookup = 0, Scan = 0, Remove = 0;  // seconds (the floor: Insert and Lookup)
  double PeakKb = 0, BeforeKb = 0;                      // VmHWM at the end, VmRSS before the part
  int32_t Pages = 0, Buffers = 0;   // the engine's index pages and pool at the end
  double ChaseNs = 0, ChaseMb = 0;  // the floor's chase: nanoseconds per read, block size
};

// A field of /proc/self/status in kB, 0 when missing.
double StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
      return std::strtod(line.c_str() + length + 1, nullptr);
    }
  }
  return 0;
}

[[noreturn]] void Die(const char* what, int code) {
  std::fprintf(stderr, "%s failed: %d\n", what, code);
  std::exit(1);
}

Figures RunEngine(const std::string& dir, const Keys& keys, const std::vector<size_t>& insert_order,
                  const std::vector<size_t>& lookup_order) {
  using namespace wortsieb;
  Figures f;
  if (StartEngine(0, 0) == 0) Die("StartEngine", IsamError);
  const std::string name = dir + "/bench";
  KeySpec key_specs[3] = {{kKeyLength, 0}};
  CreateIndexedFile(name, kRecordLength, 1, key_specs);
  if (!IsamSucceeded) Die("CreateIndexedFile", IsamError);
  IndexedFile* file = nullptr;
  OpenIndexedFile(file, name, false, false, false, false);
  if (!IsamSucceeded) Die("OpenIndexedFile", IsamError);

  std::vector<int32_t> refs(keys.size());
  std::vector<uint8_t> record(kRecordLength, 'r');
  record[0] = record[1] = record[2] = record[3] = 0;
  Timer insert;
  for (size_t i : insert_order) {
    int32_t ref = 0;
    std::copy(keys[i].begin(), keys[i].begin() + 100, record.begin() + 4);
    AddRecord(file, ref, record.data());
    if (!IsamSucceeded) Die("AddRecord", IsamError);
    AddKey(file, 1, ref, keys[i]);
    if (!IsamSucceeded) Die("AddKey", IsamError);
    refs[i] = ref;
  }
  f.Insert = insert.Seconds();
  f.Pages = file->Descriptors[1].Allocated;

  std::vector<uint8_t> back(kRecordLength);
  Timer lookup;
  for (size_t i : lookup_order) {
    int32_t ref = 0;
    FindKey(file, 1, ref, keys[i]);
    if (!IsamSucceeded || ref != refs[i]) Die("FindKey", IsamError);
    GetRecord(file, ref, back.data(), true);
    if (!IsamSucceeded) Die("GetRecord", IsamError);
  }
  f.Lookup = lookup.Seconds();

  Timer scan;
  std::string key;
  size_t seen = 0;
  for (;;) {
    int32_t ref = 0;
    SearchKeyGreater(file, 1, ref, key);
    if (!IsamSucceeded) break;
    ++seen;
  }
  f.Scan = scan.Seconds();
  if (seen != keys.size()) Die("scan count", static_cast<int>(seen));

  Timer remove;
  for (size_t j = 0; j < lookup_order.size(); j += 2) {
    const size_t i = lookup_order[j];
    DeleteKey(file, 1, refs[i], keys[i]);
    if (!IsamSucceeded) Die("DeleteKey", IsamError);
    DeleteRecord(file, refs[i]);
    if (!IsamSucceeded) Die("DeleteRecord", IsamError);
  }
  f.Remove = remove.Seconds();
  f.Buffers = PagePoolSize();
  CloseIndexedFile(file);
  if (!IsamSucceeded) Die("CloseIndexedFile", IsamError);
  StopEngine();
  return f;
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

Figures RunSqlite(const std::string& dir, const Keys& keys, const std::vector<size_t>& insert_order,
                  const std::vector<size_t>& lookup_order) {
  Figures f;
  sqlite3* db = nullptr;
  Check(sqlite3_open((dir + "/bench.sqlite").c_str(), &db), db, "open");
  Check(sqlite3_exec(db,
                     "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;"
                     "CREATE TABLE t(id INTEGER PRIMARY KEY, k TEXT NOT NULL, data BLOB);"
                     "CREATE UNIQUE INDEX tk ON t(k);",
                     nullptr, nullptr, nullptr),
        db, "schema");
  sqlite3_stmt* insert_stmt = nullptr;
  sqlite3_stmt* lookup_stmt = nullptr;
  sqlite3_stmt* scan_stmt = nullptr;
  sqlite3_stmt* delete_stmt = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO t(k, data) VALUES(?1, ?2)", -1, &insert_stmt, nullptr),
        db, "prepare");
  Check(sqlite3_prepare_v2(db, "SELECT id, data FROM t WHERE k = ?1", -1, &lookup_stmt, nullptr),
        db, "prepare");
  Check(sqlite3_prepare_v2(db, "SELECT k, id FROM t ORDER BY k", -1, &scan_stmt, nullptr), db,
        "prepare");
  Check(sqlite3_prepare_v2(db, "DELETE FROM t WHERE k = ?1", -1, &delete_stmt, nullptr), db,
        "prepare");

  std::vector<uint8_t> record(kRecordLength - 4, 'r');
  Timer insert;
  for (size_t i : insert_order) {
    std::copy(keys[i].begin(), keys[i].begin() + 100, record.begin());
    sqlite3_bind_text(insert_stmt, 1, keys[i].data(), kKeyLength, SQLITE_STATIC);
    sqlite3_bind_blob(insert_stmt, 2, record.data(), static_cast<int>(record.size()),
                      SQLITE_STATIC);
    Check(sqlite3_step(insert_stmt), db, "insert");
    sqlite3_reset(insert_stmt);
  }
  f.Insert = insert.Seconds();

  std::vector<uint8_t> back(kRecordLength);
  Timer lookup;
  for (size_t i : lookup_order) {
    sqlite3_bind_text(lookup_stmt, 1, keys[i].data(), kKeyLength, SQLITE_STATIC);
    if (sqlite3_step(lookup_stmt) != SQLITE_ROW) Die("lookup", 0);
    const void* data = sqlite3_column_blob(lookup_stmt, 1);
    std::copy_n(static_cast<const uint8_t*>(data), kRecordLength - 4, back.begin());
    sqlite3_reset(lookup_stmt);
  }
  f.Lookup = lookup.Seconds();

  Timer scan;
  size_t seen = 0;
  std::string key;
  while (sqlite3_step(scan_stmt) == SQLITE_ROW) {
    key.assign(reinterpret_cast<const char*>(sqlite3_column_text(scan_stmt, 0)),
               static_cast<size_t>(sqlite3_column_bytes(scan_stmt, 0)));
    ++seen;
  }
  sqlite3_reset(scan_stmt);
  f.Scan = scan.Seconds();
  if (seen != keys.size()) Die("sqlite scan count", static_cast<int>(seen));

  Timer remove;
  for (size_t j = 0; j < lookup_order.size(); j += 2) {
    const size_t i = lookup_order[j];
    sqlite3_bind_text(delete_stmt, 1, keys[i].data(), kKeyLength, SQLITE_STATIC);
    Check(sqlite3_step(delete_stmt), db, "delete");
    sqlite3_reset(delete_stmt);
  }
  f.Remove = remove.Seconds();
  for (sqlite3_stmt* s : {insert_stmt, lookup_stmt, scan_stmt, delete_stmt}) sqlite3_finalize(s);
  sqlite3_close(db);
  return f;
}

// Where the floor's reads end, so that they are not left out.
volatile uint64_t floor_sink = 0;

// Anonymous memory of `bytes`, offered whole 2 MB pages and touched
// throughout, so that neither the system's first touch nor a missing
// address translation of small pages counts.
uint8_t* TouchedBlock(size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) Die("mmap", errno);
  ::madvise(p, bytes, MADV_HUGEPAGE);
  auto* block = static_cast<uint8_t*>(p);
  std::mt19937_64 random(7);
  for (size_t at = 0; at + 8 <= bytes; at += 64) {
    const uint64_t value = random();
    std::memcpy(block + at, &value, 8);
  }
  return block;
}

// Nanoseconds per read of a chain of reads through a block of `bytes`, in
// small pages as the pool's and the keys' memory are: every cache line of
// the block holds the offset of the next one to read, in one random cycle
// through all of them, so that each read waits for the one before. The
// best of three rounds of four million reads each. What one trip to memory
// costs when the whole workload is in reach, which sets how much any
// search that follows addresses slows down from one size to the next.
double ChaseNanoseconds(size_t bytes) {
  const size_t lines = std::max<size_t>(bytes / 64, 2);
  std::vector<uint64_t> block(lines * 8);
  std::vector<uint32_t> order(lines);
  for (size_t i = 0; i < lines; ++i) order[i] = static_cast<uint32_t>(i);
  std::mt19937_64 random(11);
  // One cycle through every line (Sattolo's shuffle).
  for (size_t i = lines - 1; i > 0; --i) std::swap(order[i], order[random() % i]);
  for (size_t i = 0; i < lines; ++i) {
    block[size_t{order[i]} * 8] = uint64_t{order[(i + 1) % lines]} * 8;
  }
  constexpr size_t kReads = 4000000;
  double best = 1e30;
  uint64_t at = 0;
  for (int round = 0; round < 3; ++round) {
    Timer chase;
    for (size_t n = 0; n < kReads; ++n) at = block[at];
    best = std::min(best, chase.Seconds());
  }
  floor_sink = at;
  return best * 1e9 / static_cast<double>(kReads);
}

// The floor of the workload's memory reads, without the engine. Per lookup
// the key's line of the workload, then, each address taken from the line
// read before, a line of the search aid and header of one of `pages` page
// buffers laid out as the pool lays them out, a line of that page's items
// and a line of one of the records: the reads that a lookup in a tree whose
// inner pages stay in the cache cannot do without. Per insertion the key's
// line, the aid's line, and half a full page's items moved up by one item,
// as an insertion into a leaf does. Any engine that keeps these structures
// in memory pays at least this; how it grows from one size to the next is
// what the memory of the machine gives.
Figures RunFloor(const Keys& keys, const std::vector<size_t>& order, int32_t pages) {
  using namespace wortsieb;
  Figures f;
  const size_t count = keys.size();
  const auto buffers = static_cast<size_t>(std::max(pages, 1));
  const size_t stride = kPageBufferStride;
  uint8_t* pool = TouchedBlock(buffers * stride);
  uint8_t* records = TouchedBlock(count * kRecordLength);
  auto word = [](const void* at) {
    uint64_t value;
    std::memcpy(&value, at, 8);
    return value;
  };
  uint64_t v = 0;
  // Half of the items of an average page move.
  const size_t moved = std::clamp<size_t>(count / buffers / 2, 1, kMaxItems / 2);
  // The best of three rounds: a floor, which other work on the machine can
  // only raise.
  f.Lookup = f.Insert = 1e30;
  for (int round = 0; round < 3; ++round) {
    Timer lookup;
    for (size_t i : order) {
      v = word(keys[i].data() + (v & 1)) * 0x9E3779B97F4A7C15ull;
      uint8_t* buffer = pool + (v >> 20) % buffers * stride;
      v = word(buffer + (v >> 8) % (kSearchAidBytes / 64 + 1) * 64);
      v = word(buffer + kSearchAidBytes + (v >> 8) % (kExpandedPageSize / 64) * 64);
      v += records[(v >> 8) % count * kRecordLength];
    }
    f.Lookup = std::min(f.Lookup, lookup.Seconds());
    Timer insert;
    for (size_t i : order) {
      v = word(keys[i].data() + (v & 1)) * 0x9E3779B97F4A7C15ull;
      uint8_t* buffer = pool + (v >> 20) % buffers * stride;
      v = word(buffer + (v >> 8) % (kSearchAidBytes / 64 + 1) * 64);
      uint8_t* slot =
          buffer + kSearchAidBytes + kPageHeaderSize + (v >> 8) % (kMaxItems - moved) * kSlotSize;
      std::memmove(slot + kSlotSize, slot, moved * kSlotSize);
      v += slot[kSlotSize];
    }
    f.Insert = std::min(f.Insert, insert.Seconds());
  }
  floor_sink = v;
  ::munmap(pool, buffers * stride);
  ::munmap(records, count * kRecordLength);
  const size_t workload = buffers * stride + count * (kRecordLength + kKeyLength);
  f.ChaseMb = static_cast<double>(workload) / 1e6;
  f.ChaseNs = ChaseNanoseconds(workload);
  return f;
}

void DeleteStationFiles(const std::string& name) {
  for (const char* extension : {".DAT", ".IX", ".DIA"}) std::filesystem::remove(name + extension);
}

void Line(const char* what, double engine, double sqlite, size_t count) {
  const double e = engine * 1e6 / static_cast<double>(count);
  const double s = sqlite * 1e6 / static_cast<double>(count);
  std::printf("%-8s %10zu %12.3f %12.3f %8.2f\n", what, count, e, s, e / s);
}

// Runs part(keys, insert order, lookup order) for `count` records in a
// child process and hands its figures back through a pipe.
Figures RunInChild(size_t count,
                   const std::function<Figures(const Keys&, const std::vector<size_t>&,
                                               const std::vector<size_t>&)>& part) {
  int channel[2];
  if (::pipe(channel) != 0) Die("pipe", errno);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork", errno);
  if (pid == 0) {
    ::close(channel[0]);
    const Keys keys(count);
    std::vector<size_t> insert_order(count);
    for (size_t i = 0; i < count; ++i) insert_order[i] = i;
    std::vector<size_t> lookup_order = insert_order;
    std::mt19937_64 random(20260101);
    std::shuffle(insert_order.begin(), insert_order.end(), random);
    std::shuffle(lookup_order.begin(), lookup_order.end(), random);
    const double before = StatusKb("VmRSS");
    Figures f = part(keys, insert_order, lookup_order);
    f.BeforeKb = before;
    f.PeakKb = StatusKb("VmHWM");
    const bool sent = ::write(channel[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    ::_exit(sent ? 0 : 1);
  }
  ::close(channel[1]);
  Figures f;
  const bool got = ::read(channel[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("benchmark child", status);
  return f;
}

struct SizeFigures {
  size_t Count = 0;
  std::vector<Figures> EngineRounds;  // in the order they ran
  Figures Engine, Sqlite, Floor;      // Engine: the median of the rounds, field by field
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The field of every round's figures.
std::vector<double> Field(const std::vector<Figures>& rounds, double Figures::*field) {
  std::vector<double> values;
  values.reserve(rounds.size());
  for (const Figures& f : rounds) values.push_back(f.*field);
  return values;
}

Figures MedianFigures(const std::vector<Figures>& rounds) {
  Figures m = rounds.back();
  for (double Figures::*field : {&Figures::Insert, &Figures::Lookup, &Figures::Scan,
                                 &Figures::Remove, &Figures::PeakKb, &Figures::BeforeKb}) {
    m.*field = Median(Field(rounds, field));
  }
  return m;
}

// One round of the engine at `count` records.
Figures RunEngineRound(const std::string& dir, size_t count) {
  const Figures f =
      RunInChild(count, [&](const auto& keys, const auto& insert, const auto& lookup) {
        return RunEngine(dir, keys, insert, lookup);
      });
  for (const char* name : {"/bench.DAT", "/bench.IX", "/bench.DIA"}) {
    std::filesystem::remove(dir + name);
  }
  return f;
}

// SQLite and the floor at the size of r, once each, after the engine's
// rounds.
void RunPeers(const std::string& dir, SizeFigures& r) {
  r.Engine = MedianFigures(r.EngineRounds);
  r.Sqlite = RunInChild(r.Count, [&](const auto& keys, const auto& insert, const auto& lookup) {
    return RunSqlite(dir, keys, insert, lookup);
  });
  r.Floor = RunInChild(r.Count, [&](const auto& keys, const auto&, const auto& lookup) {
    return RunFloor(keys, lookup, r.Engine.Pages);
  });
  std::filesystem::remove(dir + "/bench.sqlite");
}

void PrintSize(const SizeFigures& r) {
  const size_t deleted = (r.Count + 1) / 2;
  std::printf(
      "%zu records: engine %d index pages, pool of %d buffers (cap %d); engine figures "
      "the median of %zu rounds\n",
      r.Count, r.Engine.Pages, r.Engine.Buffers, wortsieb::PageBufferCap(), r.EngineRounds.size());
  std::printf("%-8s %10s %12s %12s %8s\n", "", "ops", "engine us", "sqlite us", "ratio");
  Line("insert", r.Engine.Insert, r.Sqlite.Insert, r.Count);
  Line("lookup", r.Engine.Lookup, r.Sqlite.Lookup, r.Count);
  Line("scan", r.Engine.Scan, r.Sqlite.Scan, r.Count);
  Line("delete", r.Engine.Remove, r.Sqlite.Remove, deleted);
  std::printf("%-8s %10s %12.1f %12.1f %8.2f   peak MB\n", "memory", "", r.Engine.PeakKb / 1024,
              r.Sqlite.PeakKb / 1024, r.Engine.PeakKb / r.Sqlite.PeakKb);
  const double engine_own = (r.Engine.PeakKb - r.Engine.BeforeKb) / 1024;
  const double sqlite_own = (r.Sqlite.PeakKb - r.Sqlite.BeforeKb) / 1024;
  std::printf("%-8s %10s %12.1f %12.1f %8.2f   own MB\n", "", "", engine_own, sqlite_own,
              engine_own / sqlite_own);
  const double n = static_cast<double>(r.Count);
  std::printf("floor of the memory reads alone (best of 3): lookup %.3f us, insert %.3f us\n",
              r.Floor.Lookup * 1e6 / n, r.Floor.Insert * 1e6 / n);
  std::printf("one read waiting for the one before, in %.0f MB (best of 3): %.1f ns\n\n",
              r.Floor.ChaseMb, r.Floor.ChaseNs);
}

// Time per operation at `later` over the time at `first`: for the engine
// the median of the ratios of rounds that ran in turn, with the lowest and
// highest, for SQLite and the floor the ratio of their one run each.
void PrintGrowth(const SizeFigures& first, const SizeFigures& later) {
  std::printf("per operation, %zu records over %zu\n", later.Count, first.Count);
  std::printf("%-8s %12s %15s %12s %12s\n", "", "engine", "(rounds)", "sqlite", "floor");
  const double n = static_cast<double>(later.Count) / static_cast<double>(first.Count);
  auto row = [&](const char* what, double Figures::*field) {
    std::vector<double> ratios;
    const size_t rounds = std::min(first.EngineRounds.size(), later.EngineRounds.size());
    ratios.reserve(rounds);
    for (size_t i = 0; i < rounds; ++i) {
      ratios.push_back(later.EngineRounds[i].*field / first.EngineRounds[i].*field / n);
    }
    std::sort(ratios.begin(), ratios.end());
    char range[40];
    std::snprintf(range, sizeof range, "(%.2f-%.2f)", ratios.front(), ratios.back());
    std::printf("%-8s %12.2f %15s %12.2f", what, Median(ratios), range,
                later.Sqlite.*field / first.Sqlite.*field / n);
  };
  row("insert", &Figures::Insert);
  std::printf(" %12.2f\n", later.Floor.Insert / first.Floor.Insert / n);
  row("lookup", &Figures::Lookup);
  std::printf(" %12.2f\n", later.Floor.Lookup / first.Floor.Lookup / n);
  row("scan", &Figures::Scan);
  std::printf("\n");
  row("delete", &Figures::Remove);
  std::printf("\n%-8s %12s %15s %12s %12.2f\n\n", "chase", "", "", "",
              later.Floor.ChaseNs / first.Floor.ChaseNs);
}

// "100000,1000000" -> {100000, 1000000}.
std::vector<size_t> Sizes(const char* text) {
  std::vector<size_t> sizes;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const size_t n = std::strtoul(item.c_str(), nullptr, 10);
    if (n > 0) sizes.push_back(n);
  }
  return sizes;
}

// ---- stations ---------------------------------------------------------

constexpr int kStationKeyLength = 60;

std::string StationKey(int station, int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%02d-%07d", static_cast<unsigned>(n * 2654435761u),
                station, n);
  std::string key = text;
  key.resize(kStationKeyLength, '.');
  return key;
}

// One station's operations on an open handle: store, remove or look up,
// each under the write lock when `lock` is set.
void StationOperations(wortsieb::IndexedFile* file, int station, int operations, int prefill,
                       bool lock) {
  using namespace wortsieb;
  std::mt19937 random(static_cast<unsigned>(station) * 7919u + 1u);
  std::vector<uint8_t> record(kRecordLength, 's');
  record[0] = record[1] = record[2] = record[3] = 0;
  std::vector<int> mine;
  int next = 0;
  for (int i = 0; i < operations; ++i) {
    if (lock) {
      LockIndexedFile(file);
      if (!IsamSucceeded) Die("LockIndexedFile", IsamError);
    }
    const unsigned choice = random() % 10;
    if (choice < 4 || (choice < 6 && mine.empty())) {
      const std::string key = StationKey(station + 1, next);
      int32_t ref = 0;
      AddRecord(file, ref, record.data());
      if (!IsamSucceeded) Die("AddRecord", IsamError);
      AddKey(file, 1, ref, key);
      if (!IsamSucceeded) Die("AddKey", IsamError);
      mine.push_back(next++);
    } else if (choice < 6) {
      const size_t at = random() % mine.size();
      const std::string key = StationKey(station + 1, mine[at]);
      mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(at));
      int32_t ref = 0;
      FindKey(file, 1, ref, key);
      if (!IsamSucceeded) Die("FindKey", IsamError);
      DeleteKey(file, 1, ref, key);
      if (!IsamSucceeded) Die("DeleteKey", IsamError);
      DeleteRecord(file, ref);
      if (!IsamSucceeded) Die("DeleteRecord", IsamError);
    } else {
      std::string key = StationKey(0, static_cast<int>(random() % static_cast<unsigned>(prefill)));
      int32_t ref = 0;
      SearchKey(file, 1, ref, key);
      if (!IsamSucceeded) Die("SearchKey", IsamError);
      GetRecord(file, ref, record.data(), true);
      if (!IsamSucceeded) Die("GetRecord", IsamError);
      record[0] = record[1] = record[2] = record[3] = 0;
    }
    if (lock) {
      UnlockIndexedFile(file);
      if (!IsamSucceeded) Die("UnlockIndexedFile", IsamError);
    }
  }
}

// A file of `prefill` records with keys, made in single-user mode.
void MakeStationFile(const std::string& name, int prefill) {
  using namespace wortsieb;
  if (StartEngine(0, 0) == 0) Die("StartEngine", IsamError);
  KeySpec key_specs[3] = {{kStationKeyLength, 0}};
  CreateIndexedFile(name, kRecordLength, 1, key_specs);
  if (!IsamSucceeded) Die("CreateIndexedFile", IsamError);
  IndexedFile* file = nullptr;
  OpenIndexedFile(file, name, false, false, false, false);
  if (!IsamSucceeded) Die("OpenIndexedFile", IsamError);
  std::vector<uint8_t> record(kRecordLength, 'p');
  record[0] = record[1] = record[2] = record[3] = 0;
  for (int n = 0; n < prefill; ++n) {
    int32_t ref = 0;
    AddRecord(file, ref, record.data());
    AddKey(file, 1, ref, StationKey(0, n));
    if (!IsamSucceeded) Die("prefill", IsamError);
  }
  CloseIndexedFile(file);
  StopEngine();
}

// Operations per second of all stations together.
double RunStations(const std::string& dir, int stations, int operations, int prefill,
                   bool journal) {
  using namespace wortsieb;
  const std::string name = dir + "/stations";
  MakeStationFile(name, prefill);
  if (StartEngine(1, 0) == 0) Die("StartEngine network", IsamError);
  int ready[2];
  int go[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0) Die("pipe", errno);
  std::vector<pid_t> pids;
  std::fflush(nullptr);
  for (int s = 0; s < stations; ++s) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      IndexedFile* file = nullptr;
      OpenIndexedFile(file, name, false, false, journal, true);
      if (!IsamSucceeded) Die("OpenIndexedFile shared", IsamError);
      char c = 'r';
      if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(2);
      StationOperations(file, s, operations, prefill, true);
      CloseIndexedFile(file);
      ::_exit(IsamSucceeded ? 0 : 1);
    }
    pids.push_back(pid);
  }
  ::close(ready[1]);
  ::close(go[0]);
  for (int s = 0; s < stations; ++s) {
    char c;
    if (::read(ready[0], &c, 1) != 1) Die("station start", s);
  }
  Timer timer;
  const std::string start(static_cast<size_t>(stations), 'g');
  if (::write(go[1], start.data(), start.size()) != static_cast<ssize_t>(start.size()))
    Die("go", errno);
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("station", status);
  }
  const double seconds = timer.Seconds();
  ::close(ready[0]);
  ::close(go[1]);
  // The result must be sound.
  IndexedFile* file = nullptr;
  OpenIndexedFile(file, name, false, false, journal, true);
  if (!IsamSucceeded) Die("reopen", IsamError);
  LockIndexedFile(file);
  if (!CheckAllIndexTrees(file).empty()) Die("tree check after stations", 0);
  UnlockIndexedFile(file);
  CloseIndexedFile(file);
  StopEngine();
  DeleteStationFiles(name);
  return stations * operations / seconds;
}

double RunSingleUser(const std::string& dir, int operations, int prefill) {
  using namespace wortsieb;
  const std::string name = dir + "/stations";
  MakeStationFile(name, prefill);
  if (StartEngine(0, 0) == 0) Die("StartEngine", IsamError);
  IndexedFile* file = nullptr;
  OpenIndexedFile(file, name, false, false, false, false);
  if (!IsamSucceeded) Die("OpenIndexedFile", IsamError);
  Timer timer;
  StationOperations(file, 0, operations, prefill, false);
  CloseIndexedFile(file);
  const double seconds = timer.Seconds();
  StopEngine();
  DeleteStationFiles(name);
  return operations / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  if (argc > 1) {
    dir = argv[1];
  } else {
    char name[] = "/tmp/wortsieb-bench-XXXXXX";
    if (!::mkdtemp(name)) return 1;
    dir = name;
  }
  std::vector<size_t> sizes = Sizes(argc > 2 ? argv[2] : "100000,1000000");
  if (sizes.empty()) sizes = {100000};
  const int rounds = std::max(argc > 4 ? std::atoi(argv[4]) : 5, 1);
  std::vector<SizeFigures> results(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) results[i].Count = sizes[i];
  // The engine's rounds go through the sizes in turn, so that a change in
  // the machine's speed meets every size alike.
  for (int round = 0; round < rounds; ++round) {
    for (SizeFigures& r : results) r.EngineRounds.push_back(RunEngineRound(dir, r.Count));
  }
  for (SizeFigures& r : results) {
    RunPeers(dir, r);
    PrintSize(r);
  }
  for (size_t i = 1; i < results.size(); ++i) PrintGrowth(results[0], results[i]);

  const int per_station = argc > 3 ? std::atoi(argv[3]) : 5000;
  const int prefill = 20000;
  std::printf(
      "\ntable operations (40%% store, 20%% remove, 40%% look up) on %d records, %d per station\n",
      prefill, per_station);
  const double single = RunSingleUser(dir, per_station, prefill);
  std::printf("%-22s %12s %12s %12s\n", "", "ops/s", "per station", "vs single");
  std::printf("%-22s %12.0f %12.0f %12.2f\n", "single user", single, single, 1.0);
  for (bool journal : {false, true}) {
    for (int stations : {1, 2, 4, 8}) {
      const double rate = RunStations(dir, stations, per_station, prefill, journal);
      char what[40];
      std::snprintf(what, sizeof what, "%d station%s%s", stations, stations == 1 ? "" : "s",
                    journal ? " journal" : "");
      std::printf("%-22s %12.0f %12.0f %12.2f\n", what, rate, rate / stations, rate / single);
    }
  }
  if (argc <= 1) std::filesystem::remove_all(dir);
  return 0;
}
