/*
 * Waits for a file set to come free, the rebuild turn and the unshared open each having the same
 * time limit.
 */
#include "reorg/table_alone.h"

#include "isam/error_numbers.h"
#include "isam/isam.h"
#include "isam/status.h"

namespace wortsieb {

int32_t AloneWaitTime = 0;

namespace {
constexpr int32_t kPollInterval = 20;

int32_t AloneLimit(uint16_t lock_wait) {
  return AloneWaitTime > 0 ? AloneWaitTime : 4 * static_cast<int32_t>(lock_wait);
}

}  // namespace

TableTurn::TableTurn(const FileSetName& name, uint16_t lock_wait) {
  taken_ = TakeRebuildTurn(name, turn_, AloneLimit(lock_wait));
}

TableTurn::~TableTurn() {
  // Giving back the turn may change the status, so an error already set is kept here and raised
  // again afterwards.
  const uint8_t succeeded = IsamSucceeded;
  const uint16_t error = IsamError;
  GiveBackRebuildTurn(turn_);
  ResetIsamStatus();
  if (succeeded == 0) IsamFail(error);
}

void OpenAlone(DosFileRecord& record, const std::string& path, uint16_t lock_wait) {
  const int32_t limit = AloneLimit(lock_wait);
  int32_t waited = 0;
  for (;;) {
    MakeFileRecord(record, path);
    OpenDosFile(record, DosOpen{});
    if (IsamSucceeded || IsamError != kIsamSystemError || !DosFileInUse(path)) return;
    // With a limit of 50 the waits add up to 20, 40, then 60, so the fourth refused open gives up.
    if (waited >= limit) {
      IsamFail(kIsamLockTimeout);
      return;
    }
    Delay(kPollInterval);
    waited += kPollInterval;
  }
}

}  // namespace wortsieb
