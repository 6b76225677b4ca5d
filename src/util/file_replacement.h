// FileReplacement puts new bytes in a file's place without ever losing the
// old ones. The new content is written beside the file under a temporary
// name, forced to disk while it is written and once more at its end, given
// the file's mode and, where the run may give files away, its owner (a new
// file keeps those it was created with), and only then renamed over the
// file; the directory is forced after the rename. Until Commit succeeds the
// file keeps its name and its bytes.
// The temporary file is removed when the replacement ends uncommitted and
// when the program stops on its own in the middle (StopProgram, through
// the exit steps: the line limit); one left behind by an earlier run that
// did not finish is removed before the new one is created.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "util/background_sync.h"
#include "util/gather_writer.h"

namespace wortsieb {

class FileReplacement {
 public:
  enum class Start {
    kReady,          // the temporary file is created; write through Out
    kTargetMissing,  // the file to replace does not exist (Target::kExisting)
    kNotWritable,    // the temporary file is the file itself, or cannot be created
  };

  enum class Target {
    kExisting,  // the file must exist; the new content gets its mode and owner
    kNew,       // the file need not exist; the new content is a new file
  };

  // target: the file to replace; temp: the name the new content is built under.
  FileReplacement(std::string target, std::string temp, Target kind = Target::kExisting);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  Start Begin();

  // Out, Flush and Commit only after Begin gave kReady.
  GatherWriter& Out() { return out_; }
  // Hands every piece Out holds to the file; false once a write failed.
  bool Flush();
  // Hands the pieces Out holds to be written while the caller goes on (see
  // GatherWriter::Hand); false once a write failed.
  bool Hand();
  // Closes the new content and puts it in the file's place; false (the file
  // unchanged) when any write, sync, the mode or the rename failed.
  bool Commit();

 private:
  struct TempFile;

  std::string target_;
  Target kind_;
  std::shared_ptr<TempFile> temp_;
  struct stat target_stat_ {};
  GatherWriter out_;
  std::unique_ptr<BackgroundSync> sync_;
};

}  // namespace wortsieb
