#include "util/stop_signals.h"

#include <signal.h>

#include <atomic>
#include <cstring>

namespace wortsieb {
namespace {

// Lock-free, so that the handler may touch it (the filter's sync helper is a
// second thread that may take the signal).
std::atomic<int> noted_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void NoteStopSignal(int signal_number) {
  int none = 0;
  noted_signal.compare_exchange_strong(none, signal_number);
}

}  // namespace

void CatchStopSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = NoteStopSignal;
  action.sa_flags = SA_RESTART;
  sigfillset(&action.sa_mask);
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGPIPE}) {
    ::sigaction(signal_number, &action, nullptr);
  }
}

bool StopRequested() { return noted_signal.load(std::memory_order_relaxed) != 0; }

void ForgetStopSignal() { noted_signal.store(0); }

}  // namespace wortsieb
