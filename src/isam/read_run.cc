// Reading in runs: one read lock of the handle's own slot for a run of
// reading calls (isam.h).
#include "isam/call_guard.h"
#include "isam/error_numbers.h"
#include "isam/isam.h"
#include "isam/network_state.h"
#include "isam/status.h"

namespace wortsieb {

void BeginReadRun(IndexedFile* file, int32_t wait_ms) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return;
  NetworkState* ns = file->Network;
  if (ns == nullptr || ns->NoLocking || ns->WriteLockHeld || ns->ReadRunHeld) return;
  if (!TakeReadLock(file, wait_ms)) {
    if (IsamError == kIsamSystemError) IsamError = kIsamReadLockFailed;
    return;
  }
  // Set before the guard leaves, which releases a call's own read lock.
  ns->ReadRunHeld = 1;
}

void EndReadRun(IndexedFile* file) {
  CallGuard guard(file, kNoDemand);
  if (!guard) return;
  NetworkState* ns = file->Network;
  if (ns == nullptr || !ns->ReadRunHeld) return;
  // The guard's leave releases the lock as it does a call's own.
  ns->ReadRunHeld = 0;
}

bool ReadRunOpen(IndexedFile* file) {
  CallGuard guard(file, kNoDemand);
  return guard && file->Network != nullptr && file->Network->ReadRunHeld != 0;
}

}  // namespace wortsieb
