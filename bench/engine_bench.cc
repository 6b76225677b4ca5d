// The engine beside three embedded peers on the same workload: records of
// 257 bytes under a unique 140-character key, inserted in random order,
// looked up one by one, scanned in key order, and half of them deleted by
// key. The peers: SQLite (a table WITHOUT ROWID, its cache as large as the
// engine's pool, each part that changes the table one transaction), LMDB
// (one write transaction per changing part, no sync) and Berkeley DB's
// btree (without an environment, its cache as large as the engine's pool).
// The output says beside the figures what each has done with its changes
// when a part ends; what is left to the close is timed as the close.
//
// For each size given (100,000 and 1,000,000 unless told otherwise) prints
// the time per operation of every engine, the best peer and the engine's
// figure over it, and the peak memory of each (every run of every engine
// is a child process of its own, which makes its own keys: the peak, its
// ru_maxrss, counts them, "own" is the peak less what the process held
// before its part began; LMDB's count includes the pages of its mapped
// file that the child touched). For every size after the first prints how
// much slower each operation is per operation than at the first size. All
// run in rounds (5 unless told otherwise): each round goes through the
// sizes in turn and, within a size, through every engine; the figures are
// the medians of the rounds, and the growth the median of the ratios of
// rounds that ran next to each other, since the speed of a shared machine
// drifts from minute to minute. Beside them stands the floor of the
// workload's memory reads without any engine (RunFloor), and how it
// grows, with the time of one trip to memory when the whole workload is
// in reach.
//
// Then the engine shared between stations: 1, 2, 4 and 8 processes on one
// file, each running a fixed number of table operations (store a record
// with its key, remove one, or look one up), every one under the write
// lock as the keyed table does it, with and without the journal, beside
// the same operations in single-user mode. Prints operations per second.
//
//   engine_bench [directory] [records[,records...]] [operations per station]
//                [rounds]

#include <db.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/resource.h>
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
#include "isam/record_mapping.h"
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
  double Close = 0;                                     // seconds of the close at the end
  double PeakKb = 0, BeforeKb = 0;  // ru_maxrss at the end, VmRSS before the part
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

// Whether the engine runs with the pool and the mapped data the program
// has (PageBufferCap, kMappedDataBytes), which bound its memory, rather
// than with a pool that may grow to the machine's share and every touched
// page of the data file kept, as an engine that holds its tables in memory.
bool bounded_engine = false;

int32_t EnginePoolCap() {
  return bounded_engine ? wortsieb::PageBufferCap() : wortsieb::MachinePageBufferCap();
}

Figures RunEngine(const std::string& dir, const Keys& keys, const std::vector<size_t>& insert_order,
                  const std::vector<size_t>& lookup_order) {
  using namespace wortsieb;
  Figures f;
  if (StartEngine(0, 0) == 0) Die("StartEngine", IsamError);
  if (!bounded_engine) {
    SetPagePoolCap(EnginePoolCap());
    SetMappedDataBudget(0);
  }
  const std::string name = dir + "/bench";
  KeySpec key_specs[3] = {{kKeyLength, 0}};
  CreateIndexedFile(name, kRecordLength, 1, key_specs);
  if (!IsamSucceeded) Die("CreateIndexedFile", IsamError);
  IndexedFile* file = nullptr;
  OpenIndexedFile(file, name);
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

  // By key, as the peers delete: the key's record is found first.
  Timer remove;
  for (size_t j = 0; j < lookup_order.size(); j += 2) {
    const size_t i = lookup_order[j];
    int32_t ref = 0;
    FindKey(file, 1, ref, keys[i]);
    if (!IsamSucceeded || ref != refs[i]) Die("FindKey", IsamError);
    DeleteKey(file, 1, ref, keys[i]);
    if (!IsamSucceeded) Die("DeleteKey", IsamError);
    DeleteRecord(file, ref);
    if (!IsamSucceeded) Die("DeleteRecord", IsamError);
  }
  f.Remove = remove.Seconds();
  f.Buffers = PagePoolSize();
  Timer close;
  CloseIndexedFile(file);
  if (!IsamSucceeded) Die("CloseIndexedFile", IsamError);
  f.Close = close.Seconds();
  StopEngine();
  return f;
}

// ---- the peers ---------------------------------------------------------
//
// Each peer keeps the same records under the same keys: the key's 140
// bytes map to the record's 257 bytes (the engine's whole record, first
// four bytes zero, then the key's first 100 bytes, then 'r'). A lookup
// copies the record into the caller's buffer, the scan copies every key in
// key order, a deletion removes a record by its key. Every part that
// changes the table ends with its changes handed to the system (a commit,
// where the peer has them); what a peer leaves to its close is timed as
// the close.

std::vector<uint8_t> EmptyRecord() {
  std::vector<uint8_t> record(kRecordLength, 'r');
  record[0] = record[1] = record[2] = record[3] = 0;
  return record;
}

// The record of `key` in `record` (from EmptyRecord), as the engine's part
// fills it.
void FillRecord(std::vector<uint8_t>& record, std::string_view key) {
  std::copy(key.begin(), key.begin() + 100, record.begin() + 4);
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

void Exec(sqlite3* db, const char* sql) {
  Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

// SQLite: a table WITHOUT ROWID keyed by the key, its page cache as large
// as `cache_bytes`, no sync and the rollback journal in memory; each part
// that changes the table is one transaction.
Figures RunSqlite(const std::string& dir, const Keys& keys, const std::vector<size_t>& insert_order,
                  const std::vector<size_t>& lookup_order, double cache_bytes) {
  Figures f;
  sqlite3* db = nullptr;
  Check(sqlite3_open((dir + "/bench.sqlite").c_str(), &db), db, "open");
  const std::string cache =
      "PRAGMA cache_size=-" + std::to_string(static_cast<long long>(cache_bytes / 1024) + 1);
  Exec(db, cache.c_str());
  Exec(db,
       "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;"
       "CREATE TABLE t(k BLOB PRIMARY KEY, data BLOB NOT NULL) WITHOUT ROWID;");
  sqlite3_stmt* insert_stmt = nullptr;
  sqlite3_stmt* lookup_stmt = nullptr;
  sqlite3_stmt* scan_stmt = nullptr;
  sqlite3_stmt* delete_stmt = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO t(k, data) VALUES(?1, ?2)", -1, &insert_stmt, nullptr),
        db, "prepare");
  Check(sqlite3_prepare_v2(db, "SELECT data FROM t WHERE k = ?1", -1, &lookup_stmt, nullptr), db,
        "prepare");
  Check(sqlite3_prepare_v2(db, "SELECT k FROM t ORDER BY k", -1, &scan_stmt, nullptr), db,
        "prepare");
  Check(sqlite3_prepare_v2(db, "DELETE FROM t WHERE k = ?1", -1, &delete_stmt, nullptr), db,
        "prepare");

  std::vector<uint8_t> record = EmptyRecord();
  Timer insert;
  Exec(db, "BEGIN");
  for (size_t i : insert_order) {
    FillRecord(record, keys[i]);
    sqlite3_bind_blob(insert_stmt, 1, keys[i].data(), kKeyLength, SQLITE_STATIC);
    sqlite3_bind_blob(insert_stmt, 2, record.data(), kRecordLength, SQLITE_STATIC);
    Check(sqlite3_step(insert_stmt), db, "insert");
    sqlite3_reset(insert_stmt);
  }
  Exec(db, "COMMIT");
  f.Insert = insert.Seconds();

  std::vector<uint8_t> back(kRecordLength);
  Timer lookup;
  Exec(db, "BEGIN");
  for (size_t i : lookup_order) {
    sqlite3_bind_blob(lookup_stmt, 1, keys[i].data(), kKeyLength, SQLITE_STATIC);
    if (sqlite3_step(lookup_stmt) != SQLITE_ROW) Die("sqlite lookup", 0);
    const void* data = sqlite3_column_blob(lookup_stmt, 0);
    if (sqlite3_column_bytes(lookup_stmt, 0) != kRecordLength) Die("sqlite record", 0);
    std::copy_n(static_cast<const uint8_t*>(data), kRecordLength, back.begin());
    sqlite3_reset(lookup_stmt);
  }
  Exec(db, "COMMIT");
  f.Lookup = lookup.Seconds();

  Timer scan;
  size_t seen = 0;
  std::string key;
  while (sqlite3_step(scan_stmt) == SQLITE_ROW) {
    key.assign(static_cast<const char*>(sqlite3_column_blob(scan_stmt, 0)),
               static_cast<size_t>(sqlite3_column_bytes(scan_stmt, 0)));
    ++seen;
  }
  sqlite3_reset(scan_stmt);
  f.Scan = scan.Seconds();
  if (seen != keys.size()) Die("sqlite scan count", static_cast<int>(seen));

  Timer remove;
  Exec(db, "BEGIN");
  for (size_t j = 0; j < lookup_order.size(); j += 2) {
    const size_t i = lookup_order[j];
    sqlite3_bind_blob(delete_stmt, 1, keys[i].data(), kKeyLength, SQLITE_STATIC);
    Check(sqlite3_step(delete_stmt), db, "delete");
    if (sqlite3_changes(db) != 1) Die("sqlite delete", 0);
    sqlite3_reset(delete_stmt);
  }
  Exec(db, "COMMIT");
  f.Remove = remove.Seconds();
  for (sqlite3_stmt* s : {insert_stmt, lookup_stmt, scan_stmt, delete_stmt}) sqlite3_finalize(s);
  Timer close;
  sqlite3_close(db);
  f.Close = close.Seconds();
  return f;
}

void CheckLmdb(int rc, const char* what) {
  if (rc != MDB_SUCCESS) {
    std::fprintf(stderr, "%s: %s\n", what, mdb_strerror(rc));
    std::exit(1);
  }
}

MDB_val LmdbValue(const void* data, size_t size) {
  MDB_val value;
  value.mv_size = size;
  value.mv_data = const_cast<void*>(data);
  return value;
}

// LMDB: one file, no sync on commit; each part that changes the table is
// one write transaction, each part that reads it one read transaction.
Figures RunLmdb(const std::string& dir, const Keys& keys, const std::vector<size_t>& insert_order,
                const std::vector<size_t>& lookup_order) {
  Figures f;
  MDB_env* env = nullptr;
  CheckLmdb(mdb_env_create(&env), "mdb_env_create");
  // Room for the table several times over; the file grows as it is written.
  CheckLmdb(mdb_env_set_mapsize(env, keys.size() * 2048 + (size_t{64} << 20)), "mapsize");
  CheckLmdb(mdb_env_open(env, (dir + "/bench.mdb").c_str(), MDB_NOSUBDIR | MDB_NOSYNC, 0644),
            "mdb_env_open");
  MDB_dbi dbi = 0;
  MDB_txn* txn = nullptr;

  std::vector<uint8_t> record = EmptyRecord();
  Timer insert;
  CheckLmdb(mdb_txn_begin(env, nullptr, 0, &txn), "mdb_txn_begin");
  CheckLmdb(mdb_dbi_open(txn, nullptr, 0, &dbi), "mdb_dbi_open");
  for (size_t i : insert_order) {
    FillRecord(record, keys[i]);
    MDB_val key = LmdbValue(keys[i].data(), kKeyLength);
    MDB_val data = LmdbValue(record.data(), kRecordLength);
    CheckLmdb(mdb_put(txn, dbi, &key, &data, MDB_NOOVERWRITE), "mdb_put");
  }
  CheckLmdb(mdb_txn_commit(txn), "mdb_txn_commit");
  f.Insert = insert.Seconds();

  std::vector<uint8_t> back(kRecordLength);
  Timer lookup;
  CheckLmdb(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
  for (size_t i : lookup_order) {
    MDB_val key = LmdbValue(keys[i].data(), kKeyLength);
    MDB_val data;
    CheckLmdb(mdb_get(txn, dbi, &key, &data), "mdb_get");
    if (data.mv_size != kRecordLength) Die("lmdb record", static_cast<int>(data.mv_size));
    std::copy_n(static_cast<const uint8_t*>(data.mv_data), kRecordLength, back.begin());
  }
  mdb_txn_abort(txn);
  f.Lookup = lookup.Seconds();

  Timer scan;
  size_t seen = 0;
  std::string copy;
  CheckLmdb(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
  MDB_cursor* cursor = nullptr;
  CheckLmdb(mdb_cursor_open(txn, dbi, &cursor), "mdb_cursor_open");
  MDB_val key;
  MDB_val data;
  while (mdb_cursor_get(cursor, &key, &data, MDB_NEXT) == MDB_SUCCESS) {
    copy.assign(static_cast<const char*>(key.mv_data), key.mv_size);
    ++seen;
  }
  mdb_cursor_close(cursor);
  mdb_txn_abort(txn);
  f.Scan = scan.Seconds();
  if (seen != keys.size()) Die("lmdb scan count", static_cast<int>(seen));

  Timer remove;
  CheckLmdb(mdb_txn_begin(env, nullptr, 0, &txn), "mdb_txn_begin");
  for (size_t j = 0; j < lookup_order.size(); j += 2) {
    const size_t i = lookup_order[j];
    MDB_val gone = LmdbValue(keys[i].data(), kKeyLength);
    CheckLmdb(mdb_del(txn, dbi, &gone, nullptr), "mdb_del");
  }
  CheckLmdb(mdb_txn_commit(txn), "mdb_txn_commit");
  f.Remove = remove.Seconds();
  Timer close;
  mdb_env_close(env);
  f.Close = close.Seconds();
  return f;
}

void CheckDb(int rc, const char* what) {
  if (rc != 0) {
    std::fprintf(stderr, "%s: %s\n", what, db_strerror(rc));
    std::exit(1);
  }
}

DBT DbValue(const void* data, size_t size) {
  DBT value;
  std::memset(&value, 0, sizeof value);
  value.data = const_cast<void*>(data);
  value.size = static_cast<u_int32_t>(size);
  return value;
}

// Berkeley DB: a btree database without an environment (no log, no
// transactions, no locks), its cache as large as `cache_bytes`. Changed
// pages stay in the cache until they are evicted or the database closes.
Figures RunBerkeley(const std::string& dir, const Keys& keys,
                    const std::vector<size_t>& insert_order,
                    const std::vector<size_t>& lookup_order, double cache_bytes) {
  Figures f;
  DB* db = nullptr;
  CheckDb(db_create(&db, nullptr, 0), "db_create");
  const auto cache = static_cast<uint64_t>(cache_bytes);
  CheckDb(db->set_cachesize(db, static_cast<u_int32_t>(cache >> 30),
                            static_cast<u_int32_t>(cache & ((uint64_t{1} << 30) - 1)), 1),
          "set_cachesize");
  CheckDb(db->open(db, nullptr, (dir + "/bench.bdb").c_str(), nullptr, DB_BTREE, DB_CREATE, 0644),
          "DB->open");

  std::vector<uint8_t> record = EmptyRecord();
  Timer insert;
  for (size_t i : insert_order) {
    FillRecord(record, keys[i]);
    DBT key = DbValue(keys[i].data(), kKeyLength);
    DBT data = DbValue(record.data(), kRecordLength);
    CheckDb(db->put(db, nullptr, &key, &data, DB_NOOVERWRITE), "DB->put");
  }
  f.Insert = insert.Seconds();

  std::vector<uint8_t> back(kRecordLength);
  Timer lookup;
  for (size_t i : lookup_order) {
    DBT key = DbValue(keys[i].data(), kKeyLength);
    DBT data = DbValue(back.data(), 0);
    data.ulen = kRecordLength;
    data.flags = DB_DBT_USERMEM;
    CheckDb(db->get(db, nullptr, &key, &data, 0), "DB->get");
    if (data.size != kRecordLength) Die("berkeley record", static_cast<int>(data.size));
  }
  f.Lookup = lookup.Seconds();

  Timer scan;
  size_t seen = 0;
  std::string copy;
  DBC* cursor = nullptr;
  CheckDb(db->cursor(db, nullptr, &cursor, 0), "DB->cursor");
  std::vector<char> key_bytes(kKeyLength);
  for (;;) {
    DBT key = DbValue(key_bytes.data(), 0);
    key.ulen = kKeyLength;
    key.flags = DB_DBT_USERMEM;
    // The scan wants the keys only: no byte of the record.
    DBT data = DbValue(nullptr, 0);
    data.flags = DB_DBT_PARTIAL;
    const int rc = cursor->get(cursor, &key, &data, DB_NEXT);
    if (rc == DB_NOTFOUND) break;
    CheckDb(rc, "DBC->get");
    copy.assign(key_bytes.data(), key.size);
    ++seen;
  }
  CheckDb(cursor->close(cursor), "DBC->close");
  f.Scan = scan.Seconds();
  if (seen != keys.size()) Die("berkeley scan count", static_cast<int>(seen));

  Timer remove;
  for (size_t j = 0; j < lookup_order.size(); j += 2) {
    const size_t i = lookup_order[j];
    DBT gone = DbValue(keys[i].data(), kKeyLength);
    CheckDb(db->del(db, nullptr, &gone, 0), "DB->del");
  }
  f.Remove = remove.Seconds();
  Timer close;
  CheckDb(db->close(db, 0), "DB->close");
  f.Close = close.Seconds();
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
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    f.PeakKb = static_cast<double>(usage.ru_maxrss);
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

// The engines of the comparison, in the order each round runs them.
enum Peer { kEngine, kSqlite, kLmdb, kBerkeley, kPeers };
constexpr const char* kPeerNames[kPeers] = {"engine", "sqlite", "lmdb", "bdb"};
// What each engine has done with the changes when a part has ended, and
// what its close still does.
constexpr const char* kDurability[kPeers] = {
    "engine  single user, no journal: records gathered, index pages kept in the pool; "
    "close writes both back, unsynced",
    "sqlite  WITHOUT ROWID, cache as large as the engine's pool, synchronous=OFF, journal "
    "in memory;\n        each changing part one transaction, committed unsynced",
    "lmdb    MDB_NOSYNC: each changing part one write transaction, committed unsynced "
    "(a system\n        crash may undo it)",
    "bdb     btree without an environment (no log, no transactions, no locks), cache as "
    "large as\n        the engine's pool: changed pages stay in the cache until close "
    "writes them back",
};

struct SizeFigures {
  size_t Count = 0;
  std::vector<Figures> Rounds[kPeers];  // in the order they ran
  Figures Median[kPeers];               // the medians of the rounds, field by field
  Figures Floor;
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
  for (double Figures::*field :
       {&Figures::Insert, &Figures::Lookup, &Figures::Scan, &Figures::Remove, &Figures::Close,
        &Figures::PeakKb, &Figures::BeforeKb}) {
    m.*field = Median(Field(rounds, field));
  }
  return m;
}

// One run of `peer` at `count` records in a child of its own; the peers'
// caches are `cache_bytes` large.
Figures RunPart(const std::string& dir, size_t count, Peer peer, double cache_bytes) {
  const Figures f =
      RunInChild(count, [&](const auto& keys, const auto& insert, const auto& lookup) {
        switch (peer) {
          case kEngine: return RunEngine(dir, keys, insert, lookup);
          case kSqlite: return RunSqlite(dir, keys, insert, lookup, cache_bytes);
          case kLmdb: return RunLmdb(dir, keys, insert, lookup);
          default: return RunBerkeley(dir, keys, insert, lookup, cache_bytes);
        }
      });
  for (const char* name : {"/bench.DAT", "/bench.IX", "/bench.DIA", "/bench.sqlite", "/bench.mdb",
                           "/bench.mdb-lock", "/bench.bdb"}) {
    std::filesystem::remove(dir + name);
  }
  return f;
}

// The bytes of the engine's pool at the end of its part.
double PoolBytes(const Figures& engine) {
  return static_cast<double>(engine.Buffers) * wortsieb::kPageBufferBytes;
}

// One round at the size of r: every engine once, the engine first, whose
// pool sets the peers' caches.
void RunRound(const std::string& dir, SizeFigures& r) {
  r.Rounds[kEngine].push_back(RunPart(dir, r.Count, kEngine, 0));
  const double cache = PoolBytes(r.Rounds[kEngine].back());
  for (Peer peer : {kSqlite, kLmdb, kBerkeley}) {
    r.Rounds[peer].push_back(RunPart(dir, r.Count, peer, cache));
  }
}

void FinishSize(SizeFigures& r) {
  for (int p = 0; p < kPeers; ++p) r.Median[p] = MedianFigures(r.Rounds[p]);
  r.Floor = RunInChild(r.Count, [&](const auto& keys, const auto&, const auto& lookup) {
    return RunFloor(keys, lookup, r.Median[kEngine].Pages);
  });
}

// One line of figures: every engine's, the best peer (the lowest figure)
// and the engine's figure over the best peer's.
void Line(const char* what, const SizeFigures& r, double Figures::*field, double scale,
          const char* format) {
  std::printf("%-8s", what);
  int best = kSqlite;
  for (int p = 0; p < kPeers; ++p) {
    std::printf(format, r.Median[p].*field * scale);
    if (p > kEngine && r.Median[p].*field < r.Median[best].*field) best = p;
  }
  std::printf("  %-6s %7.2f\n", kPeerNames[best], r.Median[kEngine].*field / r.Median[best].*field);
}

void PrintSize(const SizeFigures& r) {
  const size_t rounds = r.Rounds[kEngine].size();
  std::printf(
      "%zu records (%zu deleted): engine %d index pages, pool of %d buffers (%.0f MB, cap %d); "
      "the medians of %zu rounds, each running every engine in turn\n",
      r.Count, (r.Count + 1) / 2, r.Median[kEngine].Pages, r.Median[kEngine].Buffers,
      PoolBytes(r.Median[kEngine]) / 1e6, EnginePoolCap(), rounds);
  std::printf("%-8s", "us/op");
  for (const char* name : kPeerNames) std::printf("%10s", name);
  std::printf("  %-6s %7s\n", "best", "ratio");
  const double n = static_cast<double>(r.Count);
  // Every second key of the lookup order.
  const size_t deleted_count = (r.Count + 1) / 2;
  const double deleted = static_cast<double>(deleted_count);
  Line("insert", r, &Figures::Insert, 1e6 / n, "%10.3f");
  Line("lookup", r, &Figures::Lookup, 1e6 / n, "%10.3f");
  Line("scan", r, &Figures::Scan, 1e6 / n, "%10.3f");
  Line("delete", r, &Figures::Remove, 1e6 / deleted, "%10.3f");
  Line("close ms", r, &Figures::Close, 1e3, "%10.1f");
  Line("peak MB", r, &Figures::PeakKb, 1.0 / 1024, "%10.1f");
  // What each child held beyond the workload's keys and orders.
  std::printf("%-8s", "own MB");
  for (const Figures& f : r.Median) std::printf("%10.1f", (f.PeakKb - f.BeforeKb) / 1024);
  std::printf("\n");
  std::printf("floor of the memory reads alone (best of 3): lookup %.3f us, insert %.3f us\n",
              r.Floor.Lookup * 1e6 / n, r.Floor.Insert * 1e6 / n);
  std::printf("one read waiting for the one before, in %.0f MB (best of 3): %.1f ns\n\n",
              r.Floor.ChaseMb, r.Floor.ChaseNs);
}

// Time per operation at `later` over the time at `first`, for every engine
// the median of the ratios of rounds that ran in turn (for the engine with
// the lowest and highest), for the floor the ratio of its one run each.
void PrintGrowth(const SizeFigures& first, const SizeFigures& later) {
  std::printf("per operation, %zu records over %zu\n", later.Count, first.Count);
  std::printf("%-8s%10s %13s", "", kPeerNames[kEngine], "(rounds)");
  for (int p = kSqlite; p < kPeers; ++p) std::printf("%10s", kPeerNames[p]);
  std::printf("%10s\n", "floor");
  const double n = static_cast<double>(later.Count) / static_cast<double>(first.Count);
  auto row = [&](const char* what, double Figures::*field) {
    std::printf("%-8s", what);
    for (int p = 0; p < kPeers; ++p) {
      std::vector<double> ratios;
      const size_t rounds = std::min(first.Rounds[p].size(), later.Rounds[p].size());
      ratios.reserve(rounds);
      for (size_t i = 0; i < rounds; ++i) {
        ratios.push_back(later.Rounds[p][i].*field / first.Rounds[p][i].*field / n);
      }
      std::printf(" %9.2f", Median(ratios));
      if (p == kEngine) {
        std::sort(ratios.begin(), ratios.end());
        char range[40];
        std::snprintf(range, sizeof range, "(%.2f-%.2f)", ratios.front(), ratios.back());
        std::printf(" %13s", range);
      }
    }
  };
  row("insert", &Figures::Insert);
  std::printf(" %9.2f\n", later.Floor.Insert / first.Floor.Insert / n);
  row("lookup", &Figures::Lookup);
  std::printf(" %9.2f\n", later.Floor.Lookup / first.Floor.Lookup / n);
  row("scan", &Figures::Scan);
  std::printf("\n");
  row("delete", &Figures::Remove);
  std::printf("\n%-8s%54s %9.2f\n\n", "chase", "", later.Floor.ChaseNs / first.Floor.ChaseNs);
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
  OpenIndexedFile(file, name);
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
      OpenIndexedFile(file, name, {.Journal = journal, .Network = true});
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
  OpenIndexedFile(file, name, {.Journal = journal, .Network = true});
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
  OpenIndexedFile(file, name);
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
  bounded_engine = argc > 5 && std::strcmp(argv[5], "bounded") == 0;
  std::vector<SizeFigures> results(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) results[i].Count = sizes[i];
  // The rounds go through the sizes in turn, and within a size through
  // every engine, so that a change in the machine's speed meets every size
  // and every engine alike.
  for (int round = 0; round < rounds; ++round) {
    for (SizeFigures& r : results) RunRound(dir, r);
  }
  std::printf("what each engine has done with its changes when a part ends:\n");
  for (const char* line : kDurability) std::printf("  %s\n", line);
  std::printf("\n");
  for (SizeFigures& r : results) {
    FinishSize(r);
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
