// File calls of the seam (util/file_system.h) that are retried when a
// signal interrupts them, for the text files of the program (exchange
// files, the answer file, the console). The engine has its own file layer
// with its own error numbers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace wortsieb {

// open(2) with O_CLOEXEC added; -1 and errno on failure.
int OpenRetrying(const std::string& name, int flags, mode_t mode = 0);

// read(2); the count read, 0 at the end, -1 and errno on failure.
ssize_t ReadRetrying(int fd, void* buffer, size_t size);

// close(2); the descriptor is gone whatever the result.
int CloseFile(int fd);

// Writes all size bytes; false (errno set) when a write fails or writes
// nothing.
bool WriteFully(int fd, const char* data, size_t size);

}  // namespace wortsieb
