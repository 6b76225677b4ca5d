#include "isam/sync_ahead.h"

#include <sys/stat.h>

#include <cstdint>

namespace wortsieb {

SyncAhead::SyncAhead(const DosFileRecord& file) : file_(file), sync_(file.Path) {}

void SyncAhead::Look() {
  // Not through DosFileSize: the engine status of the run stays untouched.
  struct stat st;
  if (file_.Handle < 0 || ::fstat(file_.Handle, &st) != 0 || st.st_size < 0) return;
  sync_.Written(static_cast<uint64_t>(st.st_size));
}

}  // namespace wortsieb
