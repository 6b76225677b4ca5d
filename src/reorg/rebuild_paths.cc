#include "reorg/rebuild_paths.h"

#include "isam/dos_file.h"
#include "isam/indexed_file.h"

namespace wortsieb {

RebuildPaths PathsForRebuild(const FileSetName& name) {
  RebuildPaths paths;
  paths.Names = name;
  paths.Data = ForceExtension(name.data, DataExtension);
  paths.Index = ForceExtension(name.index, IndexExtension);
  paths.Dialog = ForceExtension(name.data, DialogExtension);
  paths.Save = ForceExtension(name.save, SaveExtension);
  paths.Log = ForceExtension(name.data, LogExtension);
  paths.SeparateSave = name.save != name.data;
  return paths;
}

bool SaveFileExists(const FileSetName& name) { return FileExists(PathsForRebuild(name).Save); }

}  // namespace wortsieb
