#include "util/file_utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/file_system.h"
#include "util/posix_io.h"

namespace wortsieb {
namespace {

// Opens for reading and writing; -1 and errno on failure.
int OpenReadWrite(const std::string& name) { return OpenRetrying(name, O_RDWR); }

uint16_t ErrorCode(int error) {
  const auto code = static_cast<uint16_t>(error);
  return code == 0 ? 0xFFFF : code;
}

}  // namespace

bool CanOpenFile(const std::string& name) {
  const int fd = OpenReadWrite(name);
  if (fd < 0) return false;
  Files().Close(fd);
  return true;
}

uint16_t RenameExisting(const std::string& source, const std::string& target) {
  if (!CanOpenFile(source)) return kRenameSourceMissing;
  if (CanOpenFile(target)) return kRenameTargetExists;
  // A target that exists but cannot be opened must not be replaced either:
  // link() refuses to overwrite, so the rename cannot destroy a file.
  if (Files().Link(source.c_str(), target.c_str()) == 0) {
    if (Files().Unlink(source.c_str()) != 0) {
      const int error = errno;
      Files().Unlink(target.c_str());
      return ErrorCode(error);
    }
    return 0;
  }
  const int link_error = errno;
  if (link_error == EEXIST) return kRenameTargetExists;
  // File systems without hard links: a plain rename, after one more look.
  if (::access(target.c_str(), F_OK) == 0) return kRenameTargetExists;
  if (Files().Rename(source.c_str(), target.c_str()) != 0) return ErrorCode(errno);
  return 0;
}

uint16_t DeleteExisting(const std::string& name) {
  const int fd = OpenReadWrite(name);
  if (fd < 0) return ErrorCode(errno);
  Files().Close(fd);
  if (Files().Unlink(name.c_str()) != 0) return ErrorCode(errno);
  return 0;
}

}  // namespace wortsieb
