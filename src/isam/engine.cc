/*
 * Keeps the engine's start and stop, the list of open indexed files and the checks around a call
 * on a handle. StartEngine must succeed before other calls pass EnterCall or EnterCallNoHandle,
 * since both refuse while Running is false. EnterCall resets the status, tests the handle and the
 * call's demands and takes a temporary read lock where one is demanded; LeaveCall releases that
 * lock and adjusts the error. Both rely on the open-file list in the shared EngineState to decide
 * whether a handle may be read.
 */
#include <algorithm>

#include "isam/call_guard.h"
#include "isam/engine_state.h"
#include "isam/isam.h"
#include "isam/journal.h"
#include "isam/network_state.h"
#include "isam/page_pool.h"
#include "isam/record_gather.h"
#include "isam/status.h"
#include "util/exit_steps.h"
#include "util/record_lock.h"

namespace wortsieb {

uint16_t LockWaitTime = 768;
RebuildProgress ProgressHook = nullptr;

constinit EngineState TheEngine;

void AddToOpenFileList(IndexedFile* file) { Engine().OpenFiles.push_back(file); }

void RemoveFromOpenFileList(IndexedFile* file) {
  EngineState& engine = Engine();
  auto& files = engine.OpenFiles;
  files.erase(std::remove(files.begin(), files.end(), file), files.end());
  // InOpenFileList answers from LastFound without a search, so a closed handle left there would
  // still count as open.
  if (engine.LastFound == file) engine.LastFound = nullptr;
}

namespace {
bool exit_step_installed = false;
}  // namespace

void InstallEngineExitStep() {
  if (exit_step_installed) return;
  exit_step_installed = true;
  RegisterExitStep([] {
    // Cleared so that a later StartEngine can register the step again.
    exit_step_installed = false;
    if (Engine().Running) CloseAllIndexedFiles();
  });
}

void ForgetEngineExitStep() { exit_step_installed = false; }

int32_t StartEngine(uint8_t net_type, int32_t memory_to_keep, uint16_t reserved) {
  EngineState& engine = Engine();
  if (engine.Running) {
    IsamFail(kIsamAlreadyRunning);
    return 0;
  }
  ResetIsamStatus();
  InstallEngineExitStep();
  engine.OpenFiles.clear();
  engine.LastFound = nullptr;
  ProgressHook = nullptr;
  if (net_type == 0) {
    engine.Stations = 0;
  } else if (net_type == 1 && NetWareKind() != 0) {
    engine.Stations = 100;
  } else {
    IsamFail(kIsamNoNetwork);
    return 0;
  }
  engine.NetType = net_type;
  // A negative number has its high bits set and could match kMinimumPoolRequest in the test below;
  // as 0 it asks for the usual pool.
  if (memory_to_keep < 0) memory_to_keep = 0;
  // The smallest pool stays at its size; the usual one grows with the
  // indexes it serves, up to its cap (page_pool.h).
  const bool minimum = (memory_to_keep & kMinimumPoolRequest) != 0;
  const int32_t buffers = minimum ? CreatePagePool(kMinimumPageBuffers)
                                  : CreatePagePool(kPageBufferCount, PageBufferCap());
  if (!IsamSucceeded) return 0;
  // Set only once the pool exists: after a failed start the entry checks still report
  // kIsamNotRunning.
  engine.Running = true;
  return buffers;
}

void StopEngine() {
  ResetIsamStatus();
  EngineState& engine = Engine();
  if (!engine.Running) {
    IsamFail(kIsamNotRunning);
    return;
  }
  CloseAllIndexedFiles();
  // When closing fails, the engine stays running with its pool, so StopEngine can be called again.
  if (!IsamSucceeded) return;
  engine.Running = false;
  FreePagePool();
}

uint8_t EngineNetType() {
  NoHandleGuard guard;
  return Engine().NetType;
}

bool EngineRunning() { return Engine().Running; }

bool IsIndexedFileOpen(const IndexedFile* file) {
  NoHandleGuard guard;
  if (!guard) return false;
  return file != nullptr && InOpenFileList(file);
}

bool ChangesUndone(IndexedFile* file) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return false;
  const JournalState* js = file->JournalState;
  return js != nullptr && (js->CycleUndone || js->PlaybackPending);
}

void LockIndexedFile(IndexedFile* file) { LockIndexedFile(file, LockWaitTime); }

void LockIndexedFile(IndexedFile* file, uint16_t lock_wait) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return;
  if (!file->Network) return;
  // The write lock takes the own slot too: a read run ends first.
  if (file->Network->ReadRunHeld) {
    file->Network->ReadRunHeld = 0;
    if (file->Network->ReadLockHeld && !ReleaseReadLock(file)) {
      IsamFail(kIsamStationUnlockFailed);
      return;
    }
  }
  NetworkLock(file, lock_wait);
}

void UnlockIndexedFile(IndexedFile* file) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return;
  // Alone, the unlock is where gathered records reach the file.
  if (!file->Network) {
    WriteGatheredRecords(file);
    return;
  }
  NetworkUnlock(file);
}

bool EnterCallNoHandle() {
  ResetIsamStatus();
  if (!Engine().Running) return IsamFail(kIsamNotRunning);
  return true;
}

// The checks run from the engine to the handle to the demands, and the first failure sets the
// error. No lock is taken until all of them pass. With IndexCount 3, key numbers 1 to 3 pass,
// while 0 and 4 give kIsamBadKeyNumber.
bool EnterCall(IndexedFile* file, unsigned demands, int key_number) {
  ResetIsamStatus();
  if (!Engine().Running) return IsamFail(kIsamNotRunning);
  if (file == nullptr) return IsamFail(kIsamBadFileHandle);
  // A handle that is not in the list is never read: it may be freed memory.
  if (!InOpenFileList(file) || file->Signature != kIndexedFileSignature) {
    return IsamFail(kIsamBadFileHandle);
  }
  if ((demands & kChanging) && file->ReadOnly) return IsamFail(kIsamReadOnly);
  NetworkState* ns = file->Network;
  if ((demands & kNeedsWriteLock) && ns && !ns->WriteLockHeld) return IsamFail(kIsamNeedsWriteLock);
  if ((demands & kKeyNumber) && (key_number < 1 || key_number > file->IndexCount)) {
    return IsamFail(kIsamBadKeyNumber);
  }
  if (ns) {
    // A read run's lock stays from call to call; it serves every reading
    // call of the run.
    if (!ns->ReadRunHeld) ns->ReadLockHeld = 0;
    if ((demands & kReadLock) && !ns->WriteLockHeld && !ns->NoLocking && !ns->ReadRunHeld &&
        !TakeReadLock(file)) {
      // Only the general error is renamed; a more specific one from TakeReadLock reaches the
      // caller unchanged.
      if (IsamError == kIsamSystemError) IsamError = kIsamReadLockFailed;
      return false;
    }
  }
  return true;
}

void LeaveCall(IndexedFile* file) {
  if (file == nullptr || !Engine().Running || IsamError == kIsamBadFileHandle) return;
  // Read only while it is still open: the body may have closed it.
  if (!InOpenFileList(file)) return;
  // This moves the failure from class 4 to class 2: 10140 on a read-only or network file becomes
  // 10397, which callers can treat as busy.
  if (IsamError == kIsamSystemError && (file->ReadOnly || file->Network)) {
    IsamError = kIsamSharedSystemError;
  }
  NetworkState* ns = file->Network;
  if (ns && ns->ReadLockHeld && !ns->ReadRunHeld && !ReleaseReadLock(file)) {
    // A failed release fails the whole call, even when its body succeeded, and replaces any error
    // the body had set.
    IsamSucceeded = 0;
    IsamError = kIsamStationUnlockFailed;
  }
}

}  // namespace wortsieb
