// Whether a file lies on a network file system: the table opens its files
// for network use only then. The answer comes from the type of the file
// system that holds the directory (statfs). Network file systems: NFS,
// SMB/CIFS/SMB2, AFS, Ceph, 9P, Coda, NCP, GFS2, OCFS2, Lustre, GPFS and
// the other cluster file systems listed in the source. FUSE mounts count
// as local: their type does not tell a network file system from a local
// one. A failed query counts as local.
#pragma once

#include <cstdint>
#include <string>

namespace wortsieb {

// path: a file name (need not exist); its directory is asked.
bool IsOnNetworkDrive(const std::string& path);

// The decision for one file system magic number (for tests).
bool IsNetworkFileSystemType(int64_t magic);

}  // namespace wortsieb
