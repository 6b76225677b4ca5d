/*
 * Forwards file operations to single system calls and holds the process-wide pointer that decides
 * which FileSystem the callers of Files() reach. A null pointer stands for the POSIX instance,
 * which is created on first use. The pointer is neither atomic nor locked, so a swap must not run
 * alongside file calls of other threads.
 */
#include "util/file_system.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <unistd.h>

#include <cstdio>

namespace wortsieb {

int PosixFileSystem::Open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

ssize_t PosixFileSystem::Read(int fd, void* buffer, size_t size) {
  return ::read(fd, buffer, size);
}

ssize_t PosixFileSystem::ReadAt(int fd, void* buffer, size_t size, off_t position) {
  return ::pread(fd, buffer, size, position);
}

ssize_t PosixFileSystem::Write(int fd, const void* data, size_t size) {
  return ::write(fd, data, size);
}

ssize_t PosixFileSystem::WriteGathered(int fd, const iovec* pieces, int count) {
  return ::writev(fd, pieces, count);
}

ssize_t PosixFileSystem::WriteAt(int fd, const void* data, size_t size, off_t position) {
  return ::pwrite(fd, data, size, position);
}

int PosixFileSystem::Truncate(int fd, off_t length) { return ::ftruncate(fd, length); }

int PosixFileSystem::Sync(int fd) { return ::fsync(fd); }

int PosixFileSystem::SyncData(int fd) { return ::fdatasync(fd); }

int PosixFileSystem::Rename(const char* from, const char* to) { return ::rename(from, to); }

int PosixFileSystem::Link(const char* from, const char* to) { return ::link(from, to); }

int PosixFileSystem::Unlink(const char* path) { return ::unlink(path); }

int PosixFileSystem::Close(int fd) { return ::close(fd); }

void* PosixFileSystem::Map(int fd, size_t size, bool writable) {
  const int protection = writable ? (PROT_READ | PROT_WRITE) : PROT_READ;
  // MAP_SHARED carries stores through to the file; a writable mapping needs a descriptor opened
  // O_RDWR, or mmap fails with EACCES.
  return ::mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
}

int PosixFileSystem::Unmap(void* address, size_t size) { return ::munmap(address, size); }

int PosixFileSystem::BeforeMappedStore(int /*fd*/) { return 0; }

namespace file_system_detail {

// Constant initialization makes Files() usable even from the constructors of other statics.
constinit FileSystem* current = nullptr;

FileSystem& SystemFiles() {
  // Never destroyed: files may still be closed by exit steps and by the
  // destructors of other statics.
  static auto* files = new PosixFileSystem;
  return *files;
}

}  // namespace file_system_detail

FileSystem* UseFileSystem(FileSystem* files) {
  FileSystem* before = file_system_detail::current;
  file_system_detail::current = files;
  // Gives a real instance even when none was set, so passing the result back to UseFileSystem
  // brings the earlier behaviour back.
  return before != nullptr ? before : &file_system_detail::SystemFiles();
}

}  // namespace wortsieb
