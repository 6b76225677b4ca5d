#include "util/file_replacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "util/exit_steps.h"
#include "util/file_system.h"
#include "util/program_path.h"

namespace wortsieb {

// The temporary file while it exists; shared with the exit step, which may
// run after the replacement is gone.
struct FileReplacement::TempFile {
  std::string Path;
  bool Exists = false;

  void Remove() {
    if (Exists) Files().Unlink(Path.c_str());
    Exists = false;
  }
};

namespace {

// Makes the rename itself durable; a failure here loses nothing that the
// rename has not already made visible, so it is not reported.
void SyncDirectoryOf(const std::string& path) {
  const std::string dir = SplitPath(path).Dir;
  const int fd =
      Files().Open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  Files().Sync(fd);
  Files().Close(fd);
}

}  // namespace

FileReplacement::FileReplacement(std::string target, std::string temp, Target kind)
    : target_(std::move(target)), kind_(kind), temp_(std::make_shared<TempFile>()) {
  temp_->Path = std::move(temp);
}

FileReplacement::~FileReplacement() {
  sync_.reset();
  out_.Close();
  temp_->Remove();
}

FileReplacement::Start FileReplacement::Begin() {
  const bool exists = ::stat(target_.c_str(), &target_stat_) == 0;
  if (!exists && kind_ == Target::kExisting) return Start::kTargetMissing;
  // A file that already carries the temporary name (or is reached through
  // it) would be overwritten by its own new content.
  struct stat temp_stat {};
  if (exists && ::stat(temp_->Path.c_str(), &temp_stat) == 0 &&
      temp_stat.st_dev == target_stat_.st_dev && temp_stat.st_ino == target_stat_.st_ino) {
    return Start::kNotWritable;
  }
  Files().Unlink(temp_->Path.c_str());
  std::shared_ptr<TempFile> temp = temp_;
  RegisterExitStep([temp] { temp->Remove(); });
  if (!out_.Create(temp_->Path)) return Start::kNotWritable;
  temp_->Exists = true;
  sync_ = std::make_unique<BackgroundSync>(temp_->Path);
  return Start::kReady;
}

bool FileReplacement::Flush() {
  out_.Flush();
  if (out_.Failed()) return false;
  sync_->Written(out_.Written());
  return true;
}

bool FileReplacement::Hand() {
  out_.Hand();
  if (out_.Failed()) return false;
  sync_->Written(out_.Written());
  return true;
}

bool FileReplacement::Commit() {
  const bool written = out_.Close();
  const bool keep_target_mode = kind_ == Target::kExisting;
  // Only a privileged run can give a file away; otherwise the owner is ours
  // already and the call changes nothing worth reporting.
  if (written && keep_target_mode) {
    (void)::chown(temp_->Path.c_str(), target_stat_.st_uid, target_stat_.st_gid);
  }
  if (!written ||
      (keep_target_mode && ::chmod(temp_->Path.c_str(), target_stat_.st_mode & 07777) != 0) ||
      !sync_->Finish() || Files().Rename(temp_->Path.c_str(), target_.c_str()) != 0) {
    return false;
  }
  temp_->Exists = false;
  SyncDirectoryOf(target_);
  return true;
}

}  // namespace wortsieb
