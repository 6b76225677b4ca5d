// The guard every entry point passes: engine running, handle valid and
// open, read-only protection, key number, and in network mode the locking
// demands. Enter resets the status; the body runs only when Enter
// succeeded; Leave runs in any case.
#pragma once

#include <cstdint>

#include "isam/indexed_file.h"

namespace wortsieb {

enum GuardDemand : unsigned {
  kNoDemand = 0,
  kChanging = 1u << 0,
  kNeedsWriteLock = 1u << 1,
  kReadLock = 1u << 2,
  kKeyNumber = 1u << 3,
};

// With a handle: `file` may be nil (kIsamBadFileHandle). key_number is
// tested only with kKeyNumber.
bool EnterCall(IndexedFile* file, unsigned demands, int key_number = 0);
// Without a handle (create, open, delete, close all, queries of the engine).
bool EnterCallNoHandle();
void LeaveCall(IndexedFile* file);

// RAII form: `CallGuard guard(file, kChanging | kKeyNumber, k); if (!guard) return;`
class CallGuard {
 public:
  CallGuard(IndexedFile* file, unsigned demands, int key_number = 0)
      : file_(file), ok_(EnterCall(file, demands, key_number)) {}
  ~CallGuard() { LeaveCall(file_); }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;
  explicit operator bool() const { return ok_; }

 private:
  IndexedFile* file_;
  bool ok_;
};

// RAII form for the entry points without a handle.
class NoHandleGuard {
 public:
  NoHandleGuard() : ok_(EnterCallNoHandle()) {}
  ~NoHandleGuard() { LeaveCall(nullptr); }
  NoHandleGuard(const NoHandleGuard&) = delete;
  NoHandleGuard& operator=(const NoHandleGuard&) = delete;
  explicit operator bool() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace wortsieb
