/*
 * Derives the paths of a file set and probes the files for what an earlier rebuild left behind.
 * The size probes open a file shared and read-only and close it again. They end by resetting the
 * engine status, so a caller learns the outcome from the return value alone.
 */
#include "reorg/rebuild_paths.h"

#include "isam/dos_file.h"
#include "isam/indexed_file.h"
#include "isam/page.h"
#include "isam/status.h"

namespace wortsieb {

RebuildPaths PathsForRebuild(const FileSetName& name) {
  RebuildPaths paths;
  paths.Names = name;
  paths.Data = ForceExtension(name.Data, DataExtension);
  paths.Index = ForceExtension(name.Index, IndexExtension);
  paths.Dialog = ForceExtension(name.Data, DialogExtension);
  paths.Save = ForceExtension(name.Save, SaveExtension);
  paths.Log = ForceExtension(name.Data, LogExtension);
  paths.SeparateSave = name.Save != name.Data;
  return paths;
}

bool SaveFileExists(const FileSetName& name) { return FileExists(PathsForRebuild(name).Save); }

namespace {

// The size of an existing file, or -1 when it cannot be opened.
int64_t SizeOf(const std::string& path) {
  DosFileRecord file;
  MakeFileRecord(file, path);
  OpenDosFile(file, DosOpen{.Shared = true, .ReadOnly = true});
  if (!IsamSucceeded) {
    ResetIsamStatus();
    return -1;
  }
  int64_t size = 0;
  DosFileSize(file, size);
  // A failed size query gives -1 as a failed open does, so IndexFileHoldsData takes either as no
  // data.
  if (!IsamSucceeded) size = -1;
  CloseDosFile(file);
  ResetIsamStatus();
  return size;
}

}  // namespace

bool IndexFileHoldsData(const FileSetName& name) { return SizeOf(PathsForRebuild(name).Index) > 0; }

bool DataFileCut(const FileSetName& name) {
  const RebuildPaths paths = PathsForRebuild(name);
  DosFileRecord file;
  MakeFileRecord(file, paths.Data);
  OpenDosFile(file, DosOpen{.Shared = true, .ReadOnly = true});
  if (!IsamSucceeded) {
    ResetIsamStatus();
    return false;
  }
  int64_t size = 0;
  DosFileSize(file, size);
  bool cut = false;
  if (IsamSucceeded) {
    uint8_t raw[kDataHeaderSize];
    if (size >= kDataHeaderSize) ReadBlockAt(file, 0, kDataHeaderSize, raw);
    const int32_t length = size >= kDataHeaderSize ? LoadInt32(raw + 12) : 0;
    // A failed read counts as not cut. With a whole header, a stored length of 128 in a file of
    // 100 bytes counts as cut, as does a stored length of 20 or less.
    cut = IsamSucceeded && (size < kDataHeaderSize || length <= 20 || size < length);
  }
  CloseDosFile(file);
  ResetIsamStatus();
  // The index is probed only once the data file is found cut, and after its handle is closed.
  return cut && IndexFileHoldsData(name);
}

}  // namespace wortsieb
