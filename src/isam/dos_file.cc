#include "isam/dos_file.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "isam/status.h"
#include "util/close_aside.h"
#include "util/file_system.h"
#include "util/record_lock.h"

namespace wortsieb {

namespace {

enum class Service { kCreate, kOpen, kHandle, kDelete, kRename };

// The parent directory of a path ("." for a bare name).
std::string ParentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Maps the platform's error of a file service to the engine's number, as the
// DOS codes 2 (file), 3 (path), 4 (handles), 6 (handle) and 17 (device)
// would be mapped; everything else is kIsamSystemError.
bool FailWithErrno(Service service, int err, const std::string& path) {
  switch (err) {
    case ENOENT:
      if (service == Service::kHandle) break;
      if (service == Service::kCreate) return IsamFail(kIsamPathNotFound);
      return IsamFail(IsDirectory(ParentOf(path)) ? kIsamFileNotFound : kIsamPathNotFound);
    case ENOTDIR:
      if (service == Service::kHandle) break;
      return IsamFail(kIsamPathNotFound);
    case EMFILE:
    case ENFILE:
      if (service == Service::kCreate || service == Service::kOpen) {
        return IsamFail(kIsamTooManyFiles);
      }
      break;
    case EBADF:
      if (service == Service::kHandle) return IsamFail(kIsamBadHandle);
      break;
    case EXDEV:
      if (service == Service::kRename) return IsamFail(kIsamPathNotFound);
      break;
    default: break;
  }
  return IsamFail(kIsamSystemError);
}

constexpr DosOpen kExclusiveReadWrite{};

// Takes the sharing lock of a fresh descriptor. False (descriptor still
// open) when another open holds a conflicting mode.
bool TakeShareLock(int fd, DosOpen how) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = (how.Shared || how.ReadOnly) ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareLockOffset;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// A full disk is the short write of the DOS layer; everything else is
// mapped like any other failure of the handle services.
void FailWrite(int err, DosFileRecord& record) {
  record.WriteFailed = true;
  if (err == ENOSPC || err == EFBIG) {
    IsamFail(kIsamShortWrite);
  } else {
    FailWithErrno(Service::kHandle, err, record.Path);
  }
}

bool ValidHandle(const DosFileRecord& record) {
  if (record.Handle < 0) return IsamFail(kIsamBadHandle);
  return true;
}

// The last close of an erased file gives its blocks and cached pages
// back, which takes the system tens of milliseconds for a file of many
// megabytes (a data or index file a rebuild replaced). Such a close is
// left to the helper of util/close_aside.h; no name refers to the file
// any more. Smaller files are closed at once.
constexpr off_t kReleaseAsideSize = off_t{4} << 20;

bool WorthReleasingAside(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0 &&
         st.st_size >= kReleaseAsideSize;
}

}  // namespace

void MakeFileRecord(DosFileRecord& record, const std::string& name) {
  record.Handle = -1;
  record.Mapped = nullptr;
  record.MappedSpan = 0;
  record.MappedLength = 0;
  record.MappingRefused = false;
  record.MappedTouched.clear();
  record.MappedTouchedBytes = 0;
  record.Path = name;
  record.ReadOnly = false;
  record.WriteFailed = false;
}

bool FileExists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

bool DosFileInUse(const std::string& name) {
  const int fd = Files().Open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareLockOffset;
  lock.l_len = 1;
  const bool in_use = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  Files().Close(fd);
  return in_use;
}

void CreateDosFile(DosFileRecord& record) {
  ResetIsamStatus();
  // Opened without truncation first, so that a file another program holds
  // exclusively is refused before any of its bytes are lost.
  const int fd = Files().Open(record.Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    FailWithErrno(Service::kCreate, errno, record.Path);
    return;
  }
  if (!TakeShareLock(fd, kExclusiveReadWrite)) {
    Files().Close(fd);
    IsamFail(kIsamSystemError);
    return;
  }
  if (Files().Truncate(fd, 0) != 0) {
    const int err = errno;
    Files().Close(fd);
    FailWithErrno(Service::kCreate, err, record.Path);
    return;
  }
  record.Handle = fd;
  record.ReadOnly = false;
  record.WriteFailed = false;
}

void CreateNewDosFile(DosFileRecord& record) {
  ResetIsamStatus();
  const int fd = Files().Open(record.Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) {
      IsamFail(kIsamBadAccess);
    } else {
      FailWithErrno(Service::kCreate, errno, record.Path);
    }
    return;
  }
  if (!TakeShareLock(fd, DosOpen{.Shared = true})) {
    Files().Close(fd);
    IsamFail(kIsamSystemError);
    return;
  }
  record.Handle = fd;
  record.ReadOnly = false;
}

void OpenDosFile(DosFileRecord& record, DosOpen how) {
  ResetIsamStatus();
  const int fd =
      Files().Open(record.Path.c_str(), (how.ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC, 0);
  if (fd < 0) {
    FailWithErrno(Service::kOpen, errno, record.Path);
    return;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    Files().Close(fd);
    IsamFail(kIsamSystemError);
    return;
  }
  if (!TakeShareLock(fd, how)) {
    // The sharing violation of the DOS layer: any other DOS error.
    Files().Close(fd);
    IsamFail(kIsamSystemError);
    return;
  }
  record.Handle = fd;
  record.ReadOnly = how.ReadOnly;
  record.WriteFailed = false;
}

void OpenDosFileForLocks(DosFileRecord& record) {
  ResetIsamStatus();
  const int fd = Files().Open(record.Path.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    FailWithErrno(Service::kOpen, errno, record.Path);
    return;
  }
  record.Handle = fd;
  record.ReadOnly = false;
  record.WriteFailed = false;
}

void CloseDosFile(DosFileRecord& record) {
  ResetIsamStatus();
  if (!ValidHandle(record)) return;
  // The descriptor is gone after close whatever it reports.
  const int fd = record.Handle;
  record.Handle = -1;
  UnmapDosFile(record);
  record.MappingRefused = false;
  ForgetRecordRanges(fd);
  if (WorthReleasingAside(fd)) {
    // Erased while open: what the close would report concerns no file.
    CloseAside(fd);
    return;
  }
  if (Files().Close(fd) != 0 && errno != EINTR) {
    FailWithErrno(Service::kHandle, errno, record.Path);
  }
}

void EraseDosFile(DosFileRecord& record) {
  ResetIsamStatus();
  // Held across the unlink, so that the helper, not this call, gives a
  // large file back (no device, pipe or lock is met: read-only, no wait).
  const int held =
      Files().Open(record.Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  if (Files().Unlink(record.Path.c_str()) != 0) {
    FailWithErrno(Service::kDelete, errno, record.Path);
  }
  if (held < 0) return;
  if (WorthReleasingAside(held)) {
    CloseAside(held);
  } else {
    Files().Close(held);
  }
}

void RenameDosFile(DosFileRecord& record, const std::string& new_name) {
  ResetIsamStatus();
  if (Files().Rename(record.Path.c_str(), new_name.c_str()) != 0) {
    FailWithErrno(Service::kRename, errno, record.Path);
  }
}

void DosFileSize(DosFileRecord& record, int64_t& size) {
  ResetIsamStatus();
  if (!ValidHandle(record)) return;
  struct stat st;
  if (::fstat(record.Handle, &st) != 0) {
    FailWithErrno(Service::kHandle, errno, record.Path);
    return;
  }
  size = st.st_size;
}

void ReadBlockAt(DosFileRecord& record, int64_t position, int64_t size, void* buffer) {
  ResetIsamStatus();
  if (!ValidHandle(record)) return;
  if (size < 0 || position < 0) {
    IsamFail(kIsamShortRead);
    return;
  }
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < size) {
    const ssize_t n =
        Files().ReadAt(record.Handle, p + done, static_cast<size_t>(size - done), position + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailWithErrno(Service::kHandle, errno, record.Path);
      return;
    }
    if (n == 0) {
      IsamFail(kIsamShortRead);
      return;
    }
    done += n;
  }
}

void ReadBlockUpTo(DosFileRecord& record, int64_t position, int64_t size, void* buffer,
                   int64_t& got) {
  ResetIsamStatus();
  got = 0;
  if (!ValidHandle(record)) return;
  if (size < 0 || position < 0) {
    IsamFail(kIsamShortRead);
    return;
  }
  auto* p = static_cast<uint8_t*>(buffer);
  while (got < size) {
    const ssize_t n =
        Files().ReadAt(record.Handle, p + got, static_cast<size_t>(size - got), position + got);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailWithErrno(Service::kHandle, errno, record.Path);
      return;
    }
    if (n == 0) return;
    got += n;
  }
}

void WriteBlockAt(DosFileRecord& record, int64_t position, int64_t size, const void* buffer) {
  if (size == 0) {
    TruncateDosFile(record, position);
    return;
  }
  ResetIsamStatus();
  if (!ValidHandle(record)) return;
  if (size < 0 || position < 0) {
    IsamFail(kIsamShortWrite);
    return;
  }
  const auto* p = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < size) {
    const ssize_t n =
        Files().WriteAt(record.Handle, p + done, static_cast<size_t>(size - done), position + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailWrite(errno, record);
      return;
    }
    if (n == 0) {
      record.WriteFailed = true;
      IsamFail(kIsamShortWrite);
      return;
    }
    done += n;
  }
  // Every byte up to the end of this write now exists in the file.
  if (record.Mapped != nullptr && position + size > record.MappedLength) {
    record.MappedLength = std::min(position + size, record.MappedSpan);
  }
}

void WriteZerosAt(DosFileRecord& record, int64_t position, int64_t size) {
  ResetIsamStatus();
  if (size <= 0) return;
  static const std::vector<uint8_t> zeros(65536, 0);
  while (size > 0) {
    const int64_t piece =
        size < static_cast<int64_t>(zeros.size()) ? size : static_cast<int64_t>(zeros.size());
    WriteBlockAt(record, position, piece, zeros.data());
    if (!IsamSucceeded) return;
    position += piece;
    size -= piece;
  }
}

void TruncateDosFile(DosFileRecord& record, int64_t position) {
  ResetIsamStatus();
  if (!ValidHandle(record)) return;
  if (position < 0) {
    IsamFail(kIsamShortWrite);
    return;
  }
  // Known shorter before the cut, so that no read meets bytes it removed.
  if (record.Mapped != nullptr && position < record.MappedLength) record.MappedLength = position;
  if (Files().Truncate(record.Handle, position) != 0) {
    FailWrite(errno, record);
    return;
  }
  if (record.Mapped != nullptr) record.MappedLength = std::min(position, record.MappedSpan);
}

namespace {

// Address space kept for growth: twice the file, at least kMapRoom more.
constexpr int64_t kMapRoom = int64_t{64} << 20;

int64_t MapSpanFor(int64_t size) {
  const int64_t page = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
  const int64_t span = size + std::max(size, kMapRoom);
  return (span + page - 1) / page * page;
}

// The copy out of a mapping in progress on this thread, where its fault
// returns to.
thread_local sigjmp_buf* mapped_copy = nullptr;
struct sigaction previous_bus_action;

void OnBusFault(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* copy = mapped_copy) {
    mapped_copy = nullptr;
    siglongjmp(*copy, 1);
  }
  const struct sigaction& before = previous_bus_action;
  if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
    before.sa_sigaction(signal, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN &&
             before.sa_handler != nullptr) {
    before.sa_handler(signal);
  } else {
    // The fault comes again when the instruction is retried, and then
    // ends the process as it would have without this handler.
    ::signal(SIGBUS, SIG_DFL);
  }
}

bool CatchBusFaults() {
  static const bool installed = [] {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = OnBusFault;
    // Not blocked in the handler: the jump out of it leaves the mask as
    // the copy found it, without a system call per copy.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &previous_bus_action) == 0;
  }();
  return installed;
}

// The copy itself, in a frame of its own for the jump.
[[gnu::noinline]] bool GuardedCopy(void* to, const void* from, size_t size) {
  sigjmp_buf here;
  if (sigsetjmp(here, 0) != 0) return false;
  mapped_copy = &here;
  // The handler reads mapped_copy: neither store may move past the copy.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  mapped_copy = nullptr;
  return true;
}

}  // namespace

bool ReadMappedBlock(DosFileRecord& record, int64_t position, int64_t size, void* buffer) {
  if (position < 0 || size < 0 || position > INT64_MAX - size) return false;
  if (!MappingReaches(record, position + size)) return false;
  if (GuardedCopy(buffer, record.Mapped + position, static_cast<size_t>(size))) return true;
  // Cut under the mapping: nothing of it is trusted until the size is
  // taken again.
  record.MappedLength = 0;
  return false;
}

bool WriteMappedBlock(DosFileRecord& record, int64_t position, int64_t size, const void* buffer) {
  if (record.ReadOnly || position < 0 || size < 0 || position > INT64_MAX - size) return false;
  if (!MappingReaches(record, position + size)) return false;
  // A store refused here is taken as one the system faulted.
  if (Files().BeforeMappedStore(record.Handle) == 0 &&
      GuardedCopy(record.Mapped + position, buffer, static_cast<size_t>(size))) {
    return true;
  }
  record.MappedLength = 0;
  return false;
}

bool MappingIsCoherentOn(int64_t file_system_type) {
  constexpr int64_t kCoherentTypes[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // XFS
      0x9123683E,  // Btrfs
      0x01021994,  // tmpfs
      0xF2F52010,  // F2FS
      0x2FC12FC1,  // ZFS
      0x3153464A,  // JFS
      0x52654973,  // ReiserFS
  };
  for (const int64_t type : kCoherentTypes) {
    if (type == file_system_type) return true;
  }
  return false;
}

bool MapDosFile(DosFileRecord& record) {
  ResetIsamStatus();
  UnmapDosFile(record);
  if (!ValidHandle(record)) return false;
  if (!record.MappingRefused) {
    struct statfs fs {};
    record.MappingRefused = ::fstatfs(record.Handle, &fs) != 0 ||
                            !MappingIsCoherentOn(static_cast<int64_t>(
                                static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL));
  }
  if (record.MappingRefused) return IsamFail(kIsamSystemError);
  struct stat st;
  if (::fstat(record.Handle, &st) != 0) return FailWithErrno(Service::kHandle, errno, record.Path);
  if (!S_ISREG(st.st_mode) || !CatchBusFaults()) return IsamFail(kIsamSystemError);
  const int64_t span = MapSpanFor(st.st_size);
  void* p = Files().Map(record.Handle, static_cast<size_t>(span), !record.ReadOnly);
  if (p == MAP_FAILED) return FailWithErrno(Service::kHandle, errno, record.Path);
  record.Mapped = static_cast<uint8_t*>(p);
  record.MappedSpan = span;
  record.MappedLength = st.st_size;
  return true;
}

void UnmapDosFile(DosFileRecord& record) {
  if (record.Mapped != nullptr) {
    Files().Unmap(record.Mapped, static_cast<size_t>(record.MappedSpan));
  }
  record.Mapped = nullptr;
  record.MappedSpan = 0;
  record.MappedLength = 0;
  record.MappedTouched.clear();
  record.MappedTouchedBytes = 0;
}

void DropMappedPages(DosFileRecord& record) {
  // The mapping is shared: its changed pages are the file's, in the
  // system's cache, and stay there.
  if (record.Mapped != nullptr) {
    ::madvise(record.Mapped, static_cast<size_t>(record.MappedSpan), MADV_DONTNEED);
  }
  std::fill(record.MappedTouched.begin(), record.MappedTouched.end(), 0);
  record.MappedTouchedBytes = 0;
}

bool MappingReaches(DosFileRecord& record, int64_t end) {
  if (record.Mapped == nullptr || end > record.MappedSpan || end < 0) return false;
  if (end <= record.MappedLength) return true;
  struct stat st;
  if (::fstat(record.Handle, &st) != 0) return false;
  record.MappedLength = std::min<int64_t>(st.st_size, record.MappedSpan);
  return end <= record.MappedLength;
}

void CommitDosFile(DosFileRecord& record, bool& committed) {
  ResetIsamStatus();
  committed = false;
  if (!ValidHandle(record)) return;
  // After a failed commit the system may have dropped the changes it held.
  if (Files().Sync(record.Handle) != 0) {
    record.WriteFailed = true;
    FailWithErrno(Service::kHandle, errno, record.Path);
    return;
  }
  committed = true;
}

void CopyDosFile(const std::string& source, const std::string& target, AfterCopy after) {
  DosFileRecord from;
  DosFileRecord to;
  MakeFileRecord(from, source);
  MakeFileRecord(to, target);
  OpenDosFile(from, DosOpen{.ReadOnly = true});
  if (!IsamSucceeded) return;
  CreateDosFile(to);
  if (!IsamSucceeded) {
    const uint16_t error = IsamError;
    CloseDosFile(from);
    IsamFail(error);
    return;
  }
  std::vector<uint8_t> buffer(32766);
  uint16_t error = 0;
  int64_t position = 0;
  for (;;) {
    const ssize_t n = Files().ReadAt(from.Handle, buffer.data(), buffer.size(), position);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailWithErrno(Service::kHandle, errno, from.Path);
      error = IsamError;
      break;
    }
    if (n == 0) break;
    WriteBlockAt(to, position, n, buffer.data());
    if (!IsamSucceeded) {
      error = IsamError;
      break;
    }
    position += n;
  }
  CloseDosFile(from);
  if (error == 0 && !IsamSucceeded) error = IsamError;
  CloseDosFile(to);
  if (error == 0 && !IsamSucceeded) error = IsamError;
  if (error == 0 && after == AfterCopy::kEraseSource) {
    EraseDosFile(from);
    if (!IsamSucceeded) error = IsamError;
  }
  ResetIsamStatus();
  if (error != 0) IsamFail(error);
}

std::string ForceExtension(const std::string& name, const std::string& extension) {
  const auto dot = name.find_last_of('.');
  std::string result;
  if (dot != std::string::npos && name.find_first_of("/\\", dot) == std::string::npos) {
    result = name.substr(0, dot + 1);
  } else {
    result = name + ".";
  }
  return result + extension;
}

void Delay(int32_t ms) {
  if (ms <= 0) return;
  if (ms > 3600000) ms = 3600000;
  struct timespec deadline;
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace wortsieb
