/*
 * Derives every path of a rebuild from the data, index and save base names by forcing an extension
 * onto each.
 */
#include "reorg/rebuild_paths.h"

#include "isam/dos_file.h"
#include "isam/indexed_file.h"

namespace wortsieb {

RebuildPaths PathsForRebuild(const FileSetName& name) {
  RebuildPaths paths;
  paths.Names = name;
  // DataExtension can change at run time: the index rebuild swaps it briefly, after taking its
  // paths here.
  paths.Data = ForceExtension(name.Data, DataExtension);
  paths.Index = ForceExtension(name.Index, IndexExtension);
  paths.Dialog = ForceExtension(name.Data, DialogExtension);
  paths.Save = ForceExtension(name.Save, SaveExtension);
  paths.Log = ForceExtension(name.Data, LogExtension);
  paths.SeparateSave = name.Save != name.Data;
  return paths;
}

bool SaveFileExists(const FileSetName& name) { return FileExists(PathsForRebuild(name).Save); }

}  // namespace wortsieb
