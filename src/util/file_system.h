// FileSystem is the one door through which the program reaches its files:
// open, read, write, sync, rename, link, truncate, unlink, close and the mapping
// of a file. Each call has the meaning and the result of the POSIX call it
// is named after (-1 or MAP_FAILED with errno on failure); none retries by
// itself. The default, PosixFileSystem, makes the system calls and nothing
// else. Files() is the instance every layer uses; a test program puts a
// FileSystem of its own in its place before the first file is opened (see
// tests/support/faulty_file_system.h), and so every file call of the
// program can be made to fail at run time.
// Byte-range locks (fcntl) stay with the lock layers and are not here.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

namespace wortsieb {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual int Open(const char* path, int flags, mode_t mode) = 0;
  virtual ssize_t Read(int fd, void* buffer, size_t size) = 0;
  virtual ssize_t ReadAt(int fd, void* buffer, size_t size, off_t position) = 0;
  virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
  virtual ssize_t WriteGathered(int fd, const iovec* pieces, int count) = 0;
  virtual ssize_t WriteAt(int fd, const void* data, size_t size, off_t position) = 0;
  virtual int Truncate(int fd, off_t length) = 0;
  // fsync: data and inode.
  virtual int Sync(int fd) = 0;
  // fdatasync: the data and what is needed to read it back.
  virtual int SyncData(int fd) = 0;
  virtual int Rename(const char* from, const char* to) = 0;
  virtual int Link(const char* from, const char* to) = 0;
  virtual int Unlink(const char* path) = 0;
  // The descriptor is gone afterwards whatever the result.
  virtual int Close(int fd) = 0;
  // A shared mapping of the file's first `size` bytes.
  virtual void* Map(int fd, size_t size, bool writable) = 0;
  virtual int Unmap(void* address, size_t size) = 0;
  // Said before bytes are stored into a writable mapping of the file: 0,
  // or the error with which the store is to be taken as faulted (the
  // caller then writes the bytes through WriteAt instead).
  virtual int BeforeMappedStore(int fd) = 0;
};

// The system's own calls.
class PosixFileSystem : public FileSystem {
 public:
  int Open(const char* path, int flags, mode_t mode) override;
  ssize_t Read(int fd, void* buffer, size_t size) override;
  ssize_t ReadAt(int fd, void* buffer, size_t size, off_t position) override;
  ssize_t Write(int fd, const void* data, size_t size) override;
  ssize_t WriteGathered(int fd, const iovec* pieces, int count) override;
  ssize_t WriteAt(int fd, const void* data, size_t size, off_t position) override;
  int Truncate(int fd, off_t length) override;
  int Sync(int fd) override;
  int SyncData(int fd) override;
  int Rename(const char* from, const char* to) override;
  int Link(const char* from, const char* to) override;
  int Unlink(const char* path) override;
  int Close(int fd) override;
  void* Map(int fd, size_t size, bool writable) override;
  int Unmap(void* address, size_t size) override;
  int BeforeMappedStore(int fd) override;
};

namespace file_system_detail {
// nullptr while the system's own calls are in use.
extern constinit FileSystem* current;
FileSystem& SystemFiles();
}  // namespace file_system_detail

// The instance in use: a PosixFileSystem unless one was put in place.
inline FileSystem& Files() {
  FileSystem* files = file_system_detail::current;
  return files != nullptr ? *files : file_system_detail::SystemFiles();
}

// Puts files in place of the one in use (nullptr: the system's own again)
// and gives back the one it replaces. The caller keeps files alive while
// it is in place; set it before any file is open, since a descriptor is
// closed by the instance in use at the time.
FileSystem* UseFileSystem(FileSystem* files);

}  // namespace wortsieb
