/*
 * Opens a file exclusively by trying again every 20 milliseconds while another open holds it; any
 * other outcome ends the loop at once.
 */
#include "reorg/table_alone.h"

#include "isam/error_numbers.h"
#include "isam/isam.h"
#include "isam/status.h"

namespace wortsieb {

int32_t AloneWaitTime = 0;

namespace {
constexpr int32_t kPollInterval = 20;
}  // namespace

void OpenAlone(DosFileRecord& record, const std::string& path) {
  const int32_t limit = AloneWaitTime > 0 ? AloneWaitTime : 4 * static_cast<int32_t>(LockWaitTime);
  int32_t waited = 0;
  for (;;) {
    MakeFileRecord(record, path);
    OpenDosFile(record, false, false);
    if (IsamSucceeded || IsamError != kIsamSystemError || !DosFileInUse(path)) return;
    // With a limit of 50, tries come after 0, 20, 40 and 60.
    if (waited >= limit) {
      IsamFail(kIsamLockTimeout);
      return;
    }
    Delay(kPollInterval);
    waited += kPollInterval;
  }
}

}  // namespace wortsieb
