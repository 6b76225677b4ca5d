#include "reorg/table_alone.h"

#include "isam/error_numbers.h"
#include "isam/isam.h"
#include "isam/status.h"

namespace wortsieb {

int32_t AloneWaitTime = 0;

namespace {
constexpr int32_t kPollInterval = 20;

int32_t AloneLimit() {
  return AloneWaitTime > 0 ? AloneWaitTime : 4 * static_cast<int32_t>(LockWaitTime);
}

}  // namespace

TableTurn::TableTurn(const FileSetName& name) {
  taken_ = TakeRebuildTurn(name, turn_, AloneLimit());
}

TableTurn::~TableTurn() {
  const uint8_t succeeded = IsamSucceeded;
  const uint16_t error = IsamError;
  GiveBackRebuildTurn(turn_);
  ResetIsamStatus();
  if (succeeded == 0) IsamFail(error);
}

void OpenAlone(DosFileRecord& record, const std::string& path) {
  const int32_t limit = AloneLimit();
  int32_t waited = 0;
  for (;;) {
    MakeFileRecord(record, path);
    OpenDosFile(record, DosOpen{});
    if (IsamSucceeded || IsamError != kIsamSystemError || !DosFileInUse(path)) return;
    if (waited >= limit) {
      IsamFail(kIsamLockTimeout);
      return;
    }
    Delay(kPollInterval);
    waited += kPollInterval;
  }
}

}  // namespace wortsieb
