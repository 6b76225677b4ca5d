// A keyed table: one indexed file (data file .DAT with index file .IX) plus
// the key descriptions that make the key texts of its records. Its
// operations work on whole records and keep every key of a record in step
// with the record; each runs under the table's write lock (the engine's
// lock of the file set), which nests: only the outermost Lock and the
// matching last Unlock reach the engine. Within a walk the searches and
// reads take a read run of the engine in its place (BeginReadRuns).
//
// Results: each operation reports its failure one way. The record, key
// and lock operations return their error code and write nothing else of
// it: 0 = success, else an engine error number (isam/error_numbers.h) or
// one of the table's own codes below. The open, the close, the flush and
// the rebuilds leave theirs in LastError, which the program's own texts
// tell (a table that could not be opened, "Isamerror: " after a
// reorganisation); the rebuilds leave the engine status too. Searches,
// Lock, OpenTable and StoreRecordAs set an outcome in Status. In a
// multi-step operation the first error wins. The hooks take no argument:
// the engine error they are called for is the engine's IsamError while
// they run, a record length that differs is LastError. The table never
// writes to the console and never stops the program; a stop signal is
// the job's to act on, between its operations.
//
// Record buffers are RecordSize bytes, beginning with the 4-byte status
// word. While the open data file's record length differs from RecordSize
// (error 30201), the operations that move records refuse with 30201
// instead of reading or writing a record of the wrong size.
//
// The operations are virtual and call one another through virtual calls,
// declared in their fixed slot order; a derived table may replace any.
// They are defined in three files:
//   keyed_table.cc        opening, closing and flushing, the keys of a
//                         record, the lock, the hooks (slots 0, 1, 8 to 13,
//                         21, 26 to 28, 31, 34, 37, 38) and the protected
//                         open step, record-length check, end of a locked
//                         operation and record buffer;
//   table_records.cc      searches and record operations (slots 2 to 7,
//                         14 to 20, 30, 32, 33, 35, 36);
//   table_maintenance.cc  rebuilds and statistics (slots 22 to 25, 29) and
//                         the protected close and reopen steps of a rebuild.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "isam/error_numbers.h"
#include "store/key_description.h"
#include "store/key_successor.h"

namespace wortsieb {

class KeysAhead;

struct IndexedFile;  // the engine's open file; the table hands it only to the engine
struct TableInfo;

// The outcome that a search, the lock, the open or StoreRecordAs leaves in
// Status.
enum TableStatus : uint16_t {
  kStatusLocked = 30000,    // Lock: the lock is held
  kStatusOpened = 30001,    // OpenTable: the files were there and are open
  kStatusCreated = 30002,   // OpenTable: the files were made (LastError tells whether they opened)
  kStatusFound = 30003,     // a search found the key itself
  kStatusGreater = 30004,   // a search found the first key after it
  kStatusNotFound = 30005,  // a search found no key, or failed
  kStatusAdded = 30007,     // StoreRecordAs added the record
  kStatusUpdated = 30008,   // StoreRecordAs updated the record
  kStatusFailed = 30009,    // Lock, or FindExact, FindAtLeast: failed
};

// The table's own error codes, beside the engine's numbers
// (isam/error_numbers.h) in the results of the operations and in
// LastError. The numbers appear in the program's texts ("Isamerror: ").
enum TableError : uint16_t {
  kErrorNoMemory = 203,                    // no room for a temporary record buffer
  kErrorAlreadyLocked = kIsamLockTimeout,  // TryLock while the table's lock is held
  kErrorRecordSize = 30201,                // the open data file's records are not RecordSize long
  kErrorRecordExists = 30303,              // StoreRecordAs, add only: key 1 is there already
  kErrorRecordMissing = 30304,             // StoreRecordAs, update only: key 1 is not there
  kErrorRecordDeleted = 30305,             // RemoveRecord: the record is free already
};

inline constexpr int kMinRecordSize = 22;

// How long TryLock lets the engine wait for the write lock, in the unit of
// LockWaitTime (milliseconds).
inline constexpr uint16_t kTryLockWait = 100;

// LetOthersIn: how long at most (milliseconds), and how often it looks
// (microseconds).
inline constexpr int kLetInTime = 200;
inline constexpr int kLetInStepMicroseconds = 100;

// Reading in runs: a run of reading operations ends after this many
// milliseconds or operations.
inline constexpr int kReadRunTime = 10;
inline constexpr int kReadRunCalls = 16384;

// StoreRecordAs modes.
inline constexpr uint8_t kStoreAddOrUpdate = 0;
inline constexpr uint8_t kStoreAddOnly = 1;
inline constexpr uint8_t kStoreUpdateOnly = 2;

class KeyedTable {
 public:
  // Init: file_name (path without extension, held whole),
  // record size, key set (not owned; may be null). Opens nothing; enters
  // the table into the TableList.
  KeyedTable(std::string file_name, int32_t record_size, const KeyDescriptionSet* key_set);
  KeyedTable(const KeyedTable&) = delete;
  KeyedTable& operator=(const KeyedTable&) = delete;

  // Whether the changes made under the lock now held were taken back by
  // the engine's journal (see ChangesUndone of the engine).
  bool ChangesUndone();

  // Whether another copy waits for this shared table now (see
  // StationsWaiting of the engine); false in single-user mode.
  bool OthersWaiting();
  // Whether one of them waits only to open the table or to read (see
  // BriefWaitersThere of the engine).
  bool ReadersWaiting();
  // Called with the lock just given back for copies that wait: lets them
  // take it before this copy locks again, waiting until another copy holds
  // a lock of the table or none shows itself waiting any more, at most
  // kLetInTime milliseconds.
  void LetOthersIn();

  // Reading in runs. From BeginReadRuns to the matching EndReadRuns (they
  // nest) the searches and record reads (LocateKey, FindExact, FindAtLeast,
  // FindNextKey, ReadRecord and the ReadBy... operations) of a shared table
  // take no write lock each: they read under one read lock of the engine
  // (a read run, see BeginReadRun), which other readers share. A run ends
  // after kReadRunTime ms or kReadRunCalls operations, at the read that
  // finds it so; a copy that waits then gets the table before the next run
  // begins (for twice as long as the run lasted at most), and what other
  // copies changed in between is seen then. With renewed false the run is
  // not renewed while this walk lasts, so that what it reads is one state
  // of the table (the other copies' changes wait for the end, as for the
  // write lock). Lock, TryLock and every other operation end a run first;
  // while the table's lock is held the reads take it as before. A read run
  // that cannot be had fails as the lock would (kIsamLockTimeout).
  void BeginReadRuns(bool renewed = true);
  void EndReadRuns(bool renewed = true);
  // How many read runs of a shared table have begun: while it stays the
  // same, no other copy changed the table between two reads of a walk.
  uint32_t ReadRunsBegun() const { return runs_begun_; }

  // The key text that BuildKey makes of the record, built once for as long
  // as the bytes it is made of stay the same: storing a rule asks for its
  // key 1 several times (the test whether it exists, the insertion, the
  // line that tells of it). Valid until the next call for the same key
  // number; the key descriptions must not change in place meanwhile.
  const std::string& KeyOf(const void* record, int key_number);

  // --- slots 0 to 38 ---
  virtual void OpenTable();                                                  // 0
  virtual void CloseTable();                                                 // 1
  [[nodiscard]] virtual uint16_t StoreRecord(void* record);                  // 2
  [[nodiscard]] virtual uint16_t StoreRecordAs(void* record, uint8_t mode);  // 3
  [[nodiscard]] virtual uint16_t ReadByExactKey(void* record, std::string& key,
                                                int key_number);  // 4
  [[nodiscard]] virtual uint16_t ReadByKeyAtLeast(void* record, std::string& key,
                                                  int key_number);  // 5
  [[nodiscard]] virtual uint16_t StoreAndUnlock(void* record);      // 6
  [[nodiscard]] virtual uint16_t ReadForUpdate(void* record, std::string_view key, int key_number,
                                               bool exact);          // 7
  virtual std::string BuildKey(const void* record, int key_number);  // 8
  virtual void GetKeyLayout(KeyLayout& layout);                      // 9
  // Lock waits for other copies by the engine's LockWaitTime, TryLock by
  // kTryLockWait; TryLock never nests.
  [[nodiscard]] virtual uint16_t Lock();       // 10
  [[nodiscard]] virtual uint16_t Unlock();     // 11
  [[nodiscard]] virtual uint16_t TryLock();    // 12
  [[nodiscard]] virtual uint16_t TryUnlock();  // 13
  [[nodiscard]] virtual uint16_t FindExact(std::string_view key, int key_number,
                                           int32_t& ref);  // 14
  [[nodiscard]] virtual uint16_t FindAtLeast(std::string& key, int key_number,
                                             int32_t& ref);               // 15
  [[nodiscard]] virtual uint16_t ReadRecord(void* record, int32_t ref);   // 16
  [[nodiscard]] virtual uint16_t WriteRecord(void* record, int32_t ref);  // 17
  [[nodiscard]] virtual uint16_t RemoveRecord(int32_t ref);               // 18
  [[nodiscard]] virtual uint16_t RemoveByKey(std::string_view key);       // 19
  [[nodiscard]] virtual uint16_t RemoveRecordOf(const void* record);      // 20
  virtual void FlushTable();                                              // 21
  // The rebuilds wait for other copies (the rebuild turn, the files alone,
  // the reopen) by lock_wait; Reorganize by the engine's LockWaitTime.
  virtual void RepairTable(uint16_t lock_wait);                   // 22
  virtual void Reorganize();                                      // 23
  virtual void RebuildTable(int32_t& count, uint16_t lock_wait);  // 24
  virtual bool ConvertRecord(const void* old_record, void* new_record,
                             uint16_t old_length);  // 25
  virtual void RetryHook();                         // 26
  virtual void ErrorHook();                         // 27
  virtual void RecordSizeMismatch();                // 28
  virtual void GetTableInfo(TableInfo& info);       // 29
  [[nodiscard]] virtual uint16_t FindNextKey(std::string& key, int key_number,
                                             int32_t& ref);  // 30
  // Done: leaves the TableList and closes the table if the engine reports
  // it open.
  virtual ~KeyedTable();  // 31
  [[nodiscard]] virtual uint16_t LocateKey(std::string& key, int key_number, bool exact,
                                           int32_t& ref);  // 32
  [[nodiscard]] virtual uint16_t ReadByKey(void* record, std::string_view key, int key_number,
                                           bool exact);  // 33
  virtual void ReportHook(std::string_view text1, std::string_view text2, std::string_view text3,
                          int32_t value);                     // 34
  [[nodiscard]] virtual uint16_t UpdateRecord(void* record);  // 35
  [[nodiscard]] virtual uint16_t InsertRecord(void* record);  // 36
  virtual std::string FieldKeyText(const void* field, int key_number,
                                   int fragment_number);                         // 37
  virtual void KeyToRecord(void* record, std::string_view key, int key_number);  // 38

  // --- fields ---
  std::string FileName;
  IndexedFile* Handle = nullptr;
  int32_t RecordSize = 0;
  uint8_t IndexCount = 0;
  uint16_t LockCount = 0;
  bool OpenReadOnly = false;
  bool OpenReadOnlyNoLock = false;
  bool OpenJournal = false;  // true when the engine runs in network mode
  bool OpenNetwork = false;  // true in network mode, and for a table on a network drive
  bool RepairOnOpen = true;
  bool CreateOnOpen = true;
  uint16_t LastError = 0;
  uint16_t Status = 0;
  const KeyDescriptionSet* KeySet = nullptr;

 protected:
  // The open step: open (its waits for other copies by lock_wait, see
  // LockWaitTime), LastError, hooks on an error.
  void OpenStep(uint16_t lock_wait);
  // The close and reopen steps of a rebuild: close or open, LastError,
  // hooks on an error; the reopen notes the record length again.
  void CloseStep();
  void ReopenStep(uint16_t lock_wait);
  // The end of a rebuild: the reopen step if the table was open; LastError
  // := the rebuild's error, or else the reopen's.
  void ReopenAfterRebuild(bool was_open, uint16_t lock_wait);
  // The body of a rebuild, under the table's rebuild turn (copies that
  // open the table from then on wait behind it, the ones that have it open
  // finish): the table closed when it was open, rebuild_data, the indexes
  // when it succeeded, then ReopenAfterRebuild. LastError tells a turn or
  // close that failed. Its waits for other copies go by lock_wait (the
  // turn, the files alone, the reopen), as rebuild_data's must; it hands
  // the keys of the records it writes to the KeysAhead it is given.
  void RebuildUnderTurn(bool was_open, const std::function<void(KeysAhead*)>& rebuild_data,
                        uint16_t lock_wait);
  // Notes the open file's record length; RecordSizeMismatch when it
  // differs from RecordSize.
  void CheckRecordLength();
  // The end of every locked operation: Unlock, and the first error wins
  // (error, else the Unlock's).
  uint16_t FinishLocked(uint16_t error);
  // A temporary record buffer of RecordSize bytes (at least the size the
  // key descriptions reach), zeroed; null when memory is short.
  uint8_t* TakeRecordBuffer();

  // True while the open data file's records are not RecordSize long.
  bool record_size_mismatch_ = false;
  // True from an open that gave up waiting for the busy table
  // (kIsamOpenLockFailed) until the table is asked again (a lock, an
  // unlock, a close, a flush or a rebuild): a reorganisation then gives up
  // too. Cleared by Asked.
  bool open_gave_up_ = false;
  void Asked() { open_gave_up_ = false; }

 private:
  // The record bytes that key k + 1 is made of, and the key text built of
  // them; Span 0 while not yet known, -1 for a key that is not remembered.
  struct RememberedKey {
    int First = 0;
    int Span = 0;
    bool Valid = false;
    uint8_t Bytes[kKeyRecordLimit] = {};
    std::string Text;
  };
  RememberedKey remembered_keys_[kMaxKeys];
  const KeyDescriptionSet* remembered_for_ = nullptr;  // the KeySet they were made with

  // out := BuildKey(record, key_number), built into out's room when BuildKey
  // and the key descriptions' KeyText are this library's own.
  void BuildKeyInto(const void* record, int key_number, std::string& out);

  // The lock of a reading operation: within a walk (BeginReadRuns) the
  // read run, begun or renewed here, else Lock. Unlock gives either back.
  uint16_t LockForReading();
  // Ends the engine's read run when one is open for this table.
  void EndRun();

  int read_walks_ = 0;        // BeginReadRuns not yet ended
  int whole_walks_ = 0;       // of them with renewed false
  bool run_held_ = false;     // the engine's read run is open for this table
  bool lock_by_run_ = false;  // the lock now held (LockCount 1) is the run
  int run_calls_ = 0;
  uint32_t runs_begun_ = 0;
  std::chrono::steady_clock::time_point run_began_;

  std::string scratch_key_;  // reused by the searches for the remembered key
  std::unique_ptr<uint8_t[]> record_buffer_;
  size_t record_buffer_size_ = 0;
};

}  // namespace wortsieb
