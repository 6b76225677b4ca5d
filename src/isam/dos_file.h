// The engine's file layer: a thin cover over the file services of the
// program's file seam (util/file_system.h) that reports through
// IsamSucceeded/IsamError with the engine's error numbers.
//
// Sharing: a file opened without sharing is exclusive between processes,
// also across machines on a network file system; files opened shared
// coexist. The mechanism is an open-file-description lock on one byte far
// beyond any data (kShareLockOffset), so it never meets the byte-range
// locks that network mode takes on the dialog file. A crash releases it.
// Durability: CommitDosFile forces data and directory entry to disk
// (fsync); nothing else here does.
// Erasing: a large file that is erased (or closed after being erased) is
// given back to the system by the process's helper for closes
// (util/close_aside.h), after the name is gone; the program's end waits
// for it.
// Mapping: MapDosFile maps a file shared, writable unless it was opened
// read-only, over the bytes it has when mapped; copies through the mapping
// stay within the bytes known to exist (MappedLength), which writes and
// cuts through this layer keep true. A cut by another process under a live
// mapping makes the system fault the copy (SIGBUS), as does a store the
// system cannot give room to: ReadMappedBlock and WriteMappedBlock catch
// that fault of their own copy, forget the length they knew and report the
// copy as not done, so that the caller uses ReadBlockAt or WriteBlockAt,
// which see the file as it is now. Every other SIGBUS goes on to the action
// installed before. Only files on a local disk file system or in memory are
// mapped (MappingIsCoherentOn): on a network or FUSE file system another
// machine's writes need not reach a mapping's pages, whatever is mapped
// anew, so there every read goes through ReadBlockAt.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace wortsieb {

// Offset of the byte whose lock expresses the sharing mode of an open.
inline constexpr int64_t kShareLockOffset = int64_t{1} << 62;

struct DosFileRecord {
  int Handle = -1;   // -1 while not open
  std::string Path;  // held whole; never cut
  bool ReadOnly = false;
  // A write, cut or commit failed since the file was opened or created:
  // the file on disk may lack changes the engine holds as written.
  bool WriteFailed = false;
  // The mapping of the file, nil when there is none: MappedSpan
  // bytes of address space, of which the first MappedLength are bytes of
  // the file (the rest may lie beyond its end and must not be touched).
  uint8_t* Mapped = nullptr;
  int64_t MappedSpan = 0;
  int64_t MappedLength = 0;
  // The file lies where it is never mapped (MappingIsCoherentOn); found
  // once per open.
  bool MappingRefused = false;
  // The pieces of the mapping touched since it was mapped or its pages
  // were last dropped (one bit per piece), and their bytes (record_mapping.h).
  std::vector<uint64_t> MappedTouched;
  int64_t MappedTouchedBytes = 0;
};

// handle := -1, path := name.
void MakeFileRecord(DosFileRecord& record, const std::string& name);

bool FileExists(const std::string& name);
// True when an open of the file, by any process (this one included, through
// another open), would refuse an open without sharing.
bool DosFileInUse(const std::string& name);
void CreateDosFile(DosFileRecord& record);
// Creates the file only when there is none (kIsamBadAccess when it
// exists), opened shared; what another program made at the same moment is never touched.
void CreateNewDosFile(DosFileRecord& record);
// How OpenDosFile opens a file: without sharing (exclusive between
// processes) unless Shared; for reading and writing unless ReadOnly. A
// read-only open shares with other readers.
struct DosOpen {
  bool Shared = false;
  bool ReadOnly = false;
};
void OpenDosFile(DosFileRecord& record, DosOpen how);
// Opens the file for reading and writing outside the share modes: a
// handle for byte-range locks only, which an exclusive open by another
// program never meets.
void OpenDosFileForLocks(DosFileRecord& record);
void CloseDosFile(DosFileRecord& record);
void EraseDosFile(DosFileRecord& record);
void RenameDosFile(DosFileRecord& record, const std::string& new_name);
void DosFileSize(DosFileRecord& record, int64_t& size);

// Block transfers at a position; a short read fails with kIsamShortRead,
// a short write with kIsamShortWrite.
void ReadBlockAt(DosFileRecord& record, int64_t position, int64_t size, void* buffer);
// Reads up to size bytes, fewer where the file ends first (got tells how
// many); without the size asked of the system first.
void ReadBlockUpTo(DosFileRecord& record, int64_t position, int64_t size, void* buffer,
                   int64_t& got);
void WriteBlockAt(DosFileRecord& record, int64_t position, int64_t size, const void* buffer);
void WriteZerosAt(DosFileRecord& record, int64_t position, int64_t size);
// The zero-length write of the DOS layer: cuts the file at position.
void TruncateDosFile(DosFileRecord& record, int64_t position);

// Maps the file again over the bytes it has now (fstat), with room to grow;
// an earlier mapping is dropped. False with IsamError when that fails (then
// nothing is mapped). Writes and cuts through this layer keep MappedLength
// within the file; CloseDosFile drops the mapping.
bool MapDosFile(DosFileRecord& record);
// Whether a file system of this type (statfs f_type) shows every write to
// the file in its mappings: the local disk file systems and tmpfs; not
// network, cluster or FUSE file systems, nor any type unknown here.
bool MappingIsCoherentOn(int64_t file_system_type);
// Copies bytes of the file from the mapping when MappingReaches their
// end; false (status untouched) when it does not or the copy faulted.
bool ReadMappedBlock(DosFileRecord& record, int64_t position, int64_t size, void* buffer);
// Stores bytes into the file through a writable mapping (a file not opened
// read-only) within MappedLength; false (status untouched) when it cannot,
// the store faulted included (a page the system could not give room).
bool WriteMappedBlock(DosFileRecord& record, int64_t position, int64_t size, const void* buffer);
// Drops the mapping, if any.
void UnmapDosFile(DosFileRecord& record);
// Hands the pages of the mapping back to the system, which keeps them in
// its cache: the mapping stays, and the next copy through it finds the
// file's bytes again (stores through it included). Forgets what was
// touched.
void DropMappedPages(DosFileRecord& record);
// Takes the file's size from the system again when it has grown beyond
// MappedLength, within MappedSpan. False (status untouched) when the
// mapping does not reach `end` then.
bool MappingReaches(DosFileRecord& record, int64_t end);

void CommitDosFile(DosFileRecord& record, bool& committed);
enum class AfterCopy { kKeepSource, kEraseSource };
void CopyDosFile(const std::string& source, const std::string& target, AfterCopy after);

// Path with the extension replaced or added; the last "." counts only when
// no "/" (or "\") follows it.
std::string ForceExtension(const std::string& name, const std::string& extension);

// Waits about ms milliseconds (at most one hour).
void Delay(int32_t ms);

}  // namespace wortsieb
