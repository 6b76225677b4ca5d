/*
 * Flattens the rebuild's named paths into one list.
 */
#include "store/table_files.h"

#include "reorg/rebuild_paths.h"

namespace wortsieb {

std::vector<std::string> TableFiles(const std::string& table_name) {
  const RebuildPaths paths = PathsForRebuild(table_name);
  // A new path in RebuildPaths needs its entry here.
  return {paths.Data, paths.Index, paths.Dialog, paths.Save, paths.Log};
}

}  // namespace wortsieb
