// SyncAhead starts the write-back of a file that a long run fills while the
// run goes on, in a helper thread, so that the commit that ends the run
// (CommitDosFile) waits for little more than the last part. It promises
// nothing and reports nothing itself: the commit stays the run's own, and
// a write-back that failed in the helper fails the commit as well. Look
// costs one fstat; a run calls it every few thousand records.
#pragma once

#include "isam/dos_file.h"
#include "util/background_sync.h"

namespace wortsieb {

class SyncAhead {
 public:
  explicit SyncAhead(const DosFileRecord& file);

  // Tells the helper how large the file is now.
  void Look();

 private:
  const DosFileRecord& file_;
  BackgroundSync sync_;
};

}  // namespace wortsieb
