/*
 * Passes descriptors through one queue to a helper thread. CloseAside appends to the queue and
 * wakes Run, which takes the front one, closes it and signals done_; WaitForClosesAside sleeps on
 * that signal. One mutex guards the queue, the flags and the start of the helper.
 */
#include "util/close_aside.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "util/file_system.h"

namespace wortsieb {
namespace {

class AsideCloser {
 public:
  AsideCloser() = default;
  AsideCloser(const AsideCloser&) = delete;
  AsideCloser& operator=(const AsideCloser&) = delete;
  // Closes what is left, then lets the helper end.
  ~AsideCloser() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (helper_.joinable()) helper_.join();
  }

  void Close(int fd) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Tested under the lock, so two threads making the first call cannot both start a helper.
      if (!helper_.joinable()) {
        try {
          helper_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
          Files().Close(fd);
          return;
        }
      }
      waiting_.push_back(fd);
    }
    wake_.notify_all();
  }

  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty queue is not enough: Run removes a descriptor before closing it, and closing_
    // covers that gap.
    done_.wait(lock, [this] { return waiting_.empty() && !closing_; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;  // stopping, and nothing left
      const int fd = waiting_.front();
      waiting_.pop_front();
      closing_ = true;
      // Released during the close, so a slow one does not hold up callers handing over more
      // descriptors.
      lock.unlock();
      Files().Close(fd);
      lock.lock();
      closing_ = false;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<int> waiting_;  // guarded by mutex_
  bool closing_ = false;     // guarded by mutex_
  bool stopping_ = false;    // guarded by mutex_
  std::thread helper_;
};

AsideCloser& Closer() {
  static AsideCloser closer;
  return closer;
}

}  // namespace

void CloseAside(int fd) { Closer().Close(fd); }

void WaitForClosesAside() { Closer().Wait(); }

}  // namespace wortsieb
