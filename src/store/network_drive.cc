#include "store/network_drive.h"

#include <sys/vfs.h>

namespace wortsieb {
namespace {

// File system magic numbers (statfs f_type) of network and cluster file
// systems.
constexpr int64_t kNetworkTypes[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x5346414F,  // AFS (OpenAFS)
    0x6B414653,  // kAFS
    0x00C36400,  // Ceph
    0x01021997,  // 9P (V9FS)
    0x73757245,  // Coda
    0x564C,      // NCP
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
    0x013111A8,  // IBRIX
    0x19830326,  // FhGFS / BeeGFS
};

// FUSE (0x65735546) is not among them: it serves local and network file
// systems alike and its type does not say which, so it counts as local.

}  // namespace

bool IsNetworkFileSystemType(int64_t magic) {
  for (int64_t type : kNetworkTypes) {
    if (type == magic) return true;
  }
  return false;
}

bool IsOnNetworkDrive(const std::string& path) {
  std::string directory = ".";
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) directory = slash == 0 ? "/" : path.substr(0, slash);
  struct statfs info {};
  if (statfs(directory.c_str(), &info) != 0) return false;
  return IsNetworkFileSystemType(
      static_cast<int64_t>(static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL));
}

}  // namespace wortsieb
