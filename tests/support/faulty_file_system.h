// A FileSystem that fails on request, for the fault and crash tests: it
// counts the calls of each point on the files it watches and makes the Nth
// one fail (or every one from the Nth on: a disk that stays full), or kills
// the process just before it (a crash at exactly that point). Everything
// else goes to the system's own calls.
//
// The points: write (every write, gathered write, positioned write, cut,
// and store into a writable mapping), rename (and link), close, sync (fsync and
// fdatasync), and, counted apart from "any", open, read and unlink. "any"
// counts write, rename, close and sync together. A write that fails with
// ENOSPC takes the first half of its bytes first, as a disk that fills up
// does; a close that fails has closed the descriptor all the same.
//
// Watched files: those whose last path component begins with one of the
// plan's prefixes, or every file when it names none; descriptors not
// opened through this instance (the standard streams) are never watched.
//
// The plan of a whole run of the program comes from the environment:
// WORTSIEB_FAULT="write:17:ENOSPC" fails the 17th write with ENOSPC; a
// fourth field "sticky" fails every later one too; the error KILL kills.
// WORTSIEB_FAULT_FILES="wortsieb.,answer" watches only those files, and a
// name behind "!" is not watched ("!wortsieb.KEY": every file but it). When
// the fault fires, a line is added to the file WORTSIEB_FAULT_FIRED names;
// the counts of every point so far go to the file WORTSIEB_FAULT_COUNTS
// names at every watched close and rename, so that a run without a plan
// tells how many calls there are.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/file_system.h"

namespace wortsieb::testing {

enum class FaultPoint { kWrite, kRename, kClose, kSync, kOpen, kRead, kUnlink };

struct FaultPlan {
  static constexpr int kKill = -1;  // the error that kills instead

  bool Armed = false;  // false: only counted
  bool Any = false;    // Nth of write, rename, close and sync together
  FaultPoint Point = FaultPoint::kWrite;
  int64_t Nth = 0;
  int Error = 0;  // errno, or kKill
  bool Sticky = false;
  std::vector<std::string> Files;  // name prefixes watched; empty: all
  std::string FiredFile;           // "" for none
  std::string CountsFile;          // "" for none

  // "point:N:ERROR[:sticky]" and the file names from the environment.
  static FaultPlan FromEnvironment();
};

class FaultyFileSystem : public PosixFileSystem {
 public:
  static constexpr int kPoints = 7;

  explicit FaultyFileSystem(FaultPlan plan) : plan_(std::move(plan)) {}

  // Calls of the point counted so far.
  int64_t Count(FaultPoint point) const;
  // Whether the fault has fired.
  bool Fired() const;

  int Open(const char* path, int flags, mode_t mode) override;
  ssize_t Read(int fd, void* buffer, size_t size) override;
  ssize_t ReadAt(int fd, void* buffer, size_t size, off_t position) override;
  ssize_t Write(int fd, const void* data, size_t size) override;
  ssize_t WriteGathered(int fd, const iovec* pieces, int count) override;
  ssize_t WriteAt(int fd, const void* data, size_t size, off_t position) override;
  int Truncate(int fd, off_t length) override;
  int Sync(int fd) override;
  int SyncData(int fd) override;
  int Rename(const char* from, const char* to) override;
  int Link(const char* from, const char* to) override;
  int Unlink(const char* path) override;
  int Close(int fd) override;
  int BeforeMappedStore(int fd) override;

 private:
  bool Watches(const char* path) const;
  bool Watched(int fd) const;
  // Counts a call of the point; the errno it is to fail with, or 0.
  int Fault(FaultPoint point);
  void WriteCounts() const;

  const FaultPlan plan_;
  mutable std::mutex mutex_;
  std::set<int> watched_;  // guarded by mutex_
  int64_t counts_[kPoints + 1] = {};
  bool fired_ = false;
};

// Puts a FaultyFileSystem in place for the life of the object, in this
// process (unit tests), and the one before back afterwards.
class FaultyFilesInUse {
 public:
  explicit FaultyFilesInUse(FaultPlan plan)
      : files_(std::move(plan)), before_(UseFileSystem(&files_)) {}
  ~FaultyFilesInUse() { UseFileSystem(before_); }
  FaultyFilesInUse(const FaultyFilesInUse&) = delete;
  FaultyFilesInUse& operator=(const FaultyFilesInUse&) = delete;

  const FaultyFileSystem& Files() const { return files_; }

 private:
  FaultyFileSystem files_;
  FileSystem* before_;
};

}  // namespace wortsieb::testing
