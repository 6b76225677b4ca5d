/*
 * Passes file calls to Files() and repeats an open, read or write that fails with EINTR.
 */
#include "util/posix_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/file_system.h"

namespace wortsieb {

int OpenRetrying(const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = Files().Open(name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t ReadRetrying(int fd, void* buffer, size_t size) {
  ssize_t n;
  do {
    n = Files().Read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Not repeated on EINTR: the number may by then belong to another file.
int CloseFile(int fd) { return Files().Close(fd); }

bool WriteFully(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // May take only part: of 10 bytes with 4 taken, the next round offers 6.
    const ssize_t n = Files().Write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // Taking 0 for progress could loop forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace wortsieb
