// BackgroundSync forces a file to disk while it is being written, so that
// forcing it at the end waits for little more than its last part. It
// holds a descriptor of its own on the file; once the file has grown by
// kBytesPerSync, a helper thread forces what is there, again and again as
// it grows. Finish forces the rest and reports whether every sync
// succeeded: a failed sync of an earlier part is not forgotten, since a
// later sync need not report it again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace wortsieb {

class BackgroundSync {
 public:
  static constexpr uint64_t kBytesPerSync = 1 << 20;

  explicit BackgroundSync(const std::string& path);
  // Stops the helper; what it has not forced stays unforced.
  ~BackgroundSync();
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // The file now holds this many bytes.
  void Written(uint64_t bytes);
  // Forces the file to disk, its data and its inode; true when this and
  // every earlier sync succeeded.
  bool Finish();

 private:
  void Run();
  void Stop();

  int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t written_ = 0;   // guarded by mutex_
  uint64_t synced_ = 0;    // guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  bool failed_ = false;    // guarded by mutex_
  std::thread helper_;
};

}  // namespace wortsieb
