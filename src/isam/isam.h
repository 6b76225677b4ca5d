// The indexed-file engine's entry points: what the store sees. Every entry
// point resets IsamSucceeded/IsamError and reports through them (status.h).
// Keys are CountedString texts of at most 145 bytes, compared byte by byte
// as unsigned values, the shorter first; with duplicates allowed the
// entries are ordered by (key, data reference).
//
// Not re-entrant, single-threaded. Changed pages and headers reach the disk
// when evicted, flushed, closed or unlocked; FlushIndexedFile forces them.
// Records written by AddRecord and PutRecord are gathered and reach the
// data file at the latest at the next UnlockIndexedFile (in every mode),
// FlushIndexedFile or CloseIndexedFile, which report a failed write.
// A file left without its final write-back is refused on open with
// kIsamNotClosedProperly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "isam/file_set_name.h"
#include "isam/indexed_file.h"
#include "isam/status.h"

namespace wortsieb {

struct KeySpec {
  uint8_t KeyLength = 0;
  uint8_t AllowDuplicates = 0;
};

// Engine start and stop; net_type 0 = single user, 1 = network. The pool
// starts with kPageBufferCount buffers and grows with large indexes up to
// its cap, PageBufferCap() (page_pool.h); a memory_to_keep with kMinimumPoolRequest
// set asks for the smallest pool instead, which keeps its size. The result
// is the number of buffers at start.
inline constexpr int32_t kMinimumPoolRequest = int32_t{1} << 30;
int32_t StartEngine(uint8_t net_type, int32_t memory_to_keep, uint16_t reserved = 0);
void StopEngine();
uint8_t EngineNetType();
bool EngineRunning();
// Registers, once, the exit step that closes every open indexed file when
// the program ends with the engine still running. Program start-up calls it
// before the store registers its own step (which then runs first);
// StartEngine calls it too, for programs that start the engine directly.
void InstallEngineExitStep();
// How long the lock calls wait for other copies, in milliseconds; 768
// until the store sets it. The write lock and an open (its open lock, and
// a rebuild's turn before it) wait four times as long, a reading call's
// lock once. The forms of LockIndexedFile, OpenIndexedFile and
// CreateIndexedFile that take a lock_wait wait by it in its place.
extern uint16_t LockWaitTime;

bool IsIndexedFileOpen(const IndexedFile* file);
// Whether a change made under the write lock now held was taken back by
// the journal (a later operation failed and the lock's changes were
// played back), or waits for its playback; the caller's view of the file
// since the lock is gone.
bool ChangesUndone(IndexedFile* file);
void LockIndexedFile(IndexedFile* file);
void LockIndexedFile(IndexedFile* file, uint16_t lock_wait);
void UnlockIndexedFile(IndexedFile* file);
// Reading in runs (a shared file): BeginReadRun takes the handle's read
// lock once, waiting up to wait_ms, and reads the station table once (what
// other copies changed since is read again, their pages dropped); until
// EndReadRun every reading call reads under that lock without a lock of its
// own, and GetRecord's reads are covered as under the write lock. No other
// copy can change the file while the run lasts: a writer waits for it, so
// the holder keeps runs short. LockIndexedFile and CloseIndexedFile end a
// run first. Without a shared file, with the write lock held or with a run
// already open, BeginReadRun does nothing; so does EndReadRun without a
// run. Failure of the lock: kIsamReadLockFailed.
void BeginReadRun(IndexedFile* file, int32_t wait_ms);
void EndReadRun(IndexedFile* file);
bool ReadRunOpen(IndexedFile* file);
// Whether another copy waits for a lock of this shared file now (to open
// it, for a reading call or for the write lock): a holder of the write lock
// that keeps it across several changes lets go when this turns true. False
// in single-user mode and for a file not shared.
bool StationsWaiting(IndexedFile* file);
// Whether one of those waits to open the file or for a reading call, which
// hold their lock only for a moment.
bool BriefWaitersThere(IndexedFile* file);
// Whether another copy holds a lock of this shared file's slots now (the
// write lock, a reading call's lock or the open lock): a holder that gave
// the write lock back sees by it that a waiting copy has come in. False in
// single-user mode and for a file not shared.
bool OtherStationInside(IndexedFile* file);

// A rebuild's turn (network mode): a rebuild holds one byte of the dialog
// file from before it waits for the other copies to close the table until
// it is done, and every shared open that finds the byte held waits for it
// first (within the open lock's wait), so that copies that come and go
// cannot keep a waiting rebuild out. TakeRebuildTurn waits up to wait_ms
// for another rebuild's turn (false, status kIsamLockTimeout, when it does
// not end); without network mode or without a dialog file it holds
// nothing and succeeds.
struct RebuildTurn {
  DosFileRecord Dialog;
  bool Held = false;
};
bool TakeRebuildTurn(const FileSetName& name, RebuildTurn& turn, int32_t wait_ms);
void GiveBackRebuildTurn(RebuildTurn& turn);

// Files, named by a FileSetName: a path is taken whole.
void CreateIndexedFile(const FileSetName& name, int32_t record_length, uint16_t number_of_indexes,
                       const KeySpec key_specs[3]);
void CreateIndexedFile(const FileSetName& name, int32_t record_length, uint16_t number_of_indexes,
                       const KeySpec key_specs[3], uint16_t lock_wait);
void DeleteIndexedFile(const FileSetName& name);
// How a file set is opened; with every option off (the default) it is
// opened for reading and writing, alone, without journal.
struct OpenOptions {
  bool ReadOnly = false;
  bool ReadOnlyNoLock = false;  // read only, and no lock is ever taken
  bool Journal = false;         // changes under a lock are journalled
  bool Network = false;         // shared with other copies in network mode
};
void OpenIndexedFile(IndexedFile*& file, const FileSetName& name, OpenOptions options = {});
void OpenIndexedFile(IndexedFile*& file, const FileSetName& name, OpenOptions options,
                     uint16_t lock_wait);
void FlushIndexedFile(IndexedFile* file);
// For the rebuilds: opens name exclusively (every open option off) also
// when its in-update mark is set, and keeps the mark (KeepInUpdateMark).
void OpenIndexedFileToRebuild(IndexedFile*& file, const FileSetName& name);
// keep: writes the in-update mark now and keeps it set through every
// flush and close, so that the file counts as not closed properly until
// the rebuild that owns it calls this again with keep = false; the next
// write-back then clears it.
void KeepInUpdateMark(IndexedFile* file, bool keep);
void CloseIndexedFile(IndexedFile*& file);
uint16_t CloseAllIndexedFiles();

// Queries.
std::string IndexedFileName(IndexedFile* file);
int NumberOfIndexes(IndexedFile* file);
int32_t RecordLength(IndexedFile* file);
int32_t IndexRowSize(IndexedFile* file);
int32_t FileLengthInRecords(IndexedFile* file);
int32_t UsedRecords(IndexedFile* file);
int32_t FreeRecords(IndexedFile* file);
int32_t KeyCount(IndexedFile* file, int key_number);
int32_t* AllocatedRecordsRef(IndexedFile* file);

// The progress procedure of the rebuilds: pass 0 for the data file, k for
// index k. Cleared by StartEngine; a procedure that leaves IsamSucceeded at
// 0 stops the rebuild.
using RebuildProgress = void (*)(uint16_t pass, int32_t records_read, int32_t records_taken,
                                 const void* record, uint16_t record_length);
extern RebuildProgress ProgressHook;

// Records.
void AddRecord(IndexedFile* file, int32_t& ref, const void* buffer);
void DeleteRecord(IndexedFile* file, int32_t ref);
void GetRecord(IndexedFile* file, int32_t ref, void* buffer, bool no_lock_check);
void PutRecord(IndexedFile* file, int32_t ref, const void* buffer, bool no_lock_check);

// Keys.
void FindKey(IndexedFile* file, int key_number, int32_t& ref, std::string_view key);
void SearchKey(IndexedFile* file, int key_number, int32_t& ref, std::string& key);
void SearchKeyGreater(IndexedFile* file, int key_number, int32_t& ref, std::string& key);
bool KeyExists(IndexedFile* file, int key_number, int32_t ref, std::string_view key);
void AddKey(IndexedFile* file, int key_number, int32_t ref, std::string_view key);
void DeleteKey(IndexedFile* file, int key_number, int32_t ref, std::string_view key);

}  // namespace wortsieb
