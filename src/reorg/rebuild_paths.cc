#include "reorg/rebuild_paths.h"

#include "isam/dos_file.h"
#include "isam/indexed_file.h"

namespace wortsieb {

RebuildPaths PathsForRebuild(const std::string& name) {
  const auto [data_base, rest] = SplitIndexedFileName(name);
  std::string index_base = rest;
  std::string save_base = data_base;
  bool separate = false;
  if (rest.find(';') != std::string::npos) {
    const auto [index_part, save_part] = SplitIndexedFileName(rest);
    index_base = index_part;
    save_base = save_part;
    separate = true;
  }
  RebuildPaths paths;
  paths.DataAndIndex = data_base + ";" + index_base;
  paths.Data = ForceExtension(data_base, DataExtension);
  paths.Index = ForceExtension(index_base, IndexExtension);
  paths.Dialog = ForceExtension(data_base, DialogExtension);
  paths.Save = ForceExtension(save_base, SaveExtension);
  paths.Log = ForceExtension(data_base, LogExtension);
  paths.SeparateSave = separate;
  return paths;
}

bool SaveFileExists(const std::string& name) { return FileExists(PathsForRebuild(name).Save); }

}  // namespace wortsieb
