#include "util/background_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "util/file_system.h"

namespace wortsieb {

BackgroundSync::BackgroundSync(const std::string& path)
    : fd_(Files().Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0)) {}

BackgroundSync::~BackgroundSync() {
  Stop();
  if (fd_ >= 0) Files().Close(fd_);
}

void BackgroundSync::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (helper_.joinable()) helper_.join();
}

void BackgroundSync::Written(uint64_t bytes) {
  if (fd_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    written_ = bytes;
    if (written_ - synced_ < kBytesPerSync) return;
  }
  if (!helper_.joinable()) {
    try {
      helper_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return;  // no helper: Finish forces everything
    }
  }
  wake_.notify_one();
}

void BackgroundSync::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || written_ - synced_ >= kBytesPerSync; });
    if (stopping_) return;
    const uint64_t target = written_;
    lock.unlock();
    const bool synced = Files().SyncData(fd_) == 0;
    lock.lock();
    if (!synced) failed_ = true;
    synced_ = target;
  }
}

bool BackgroundSync::Finish() {
  Stop();
  if (fd_ < 0) return false;
  // The last sync takes the inode whole, so that the file's mode set just
  // before is on disk too; the helper's syncs need only data and size.
  const bool synced = Files().Sync(fd_) == 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return synced && !failed_;
}

}  // namespace wortsieb
