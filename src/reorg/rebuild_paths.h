// The files a rebuild works on, from the name of a file set (a whole
// path, or the parts a caller split with SplitIndexedFileName). A save base
// name other than the data base name names a separate save location.
#pragma once

#include <string>

#include "isam/file_set_name.h"

namespace wortsieb {

struct RebuildPaths {
  FileSetName Names;   // the name the engine is given
  std::string Data;    // data base + DAT
  std::string Index;   // index base + IX
  std::string Dialog;  // data base + DIA
  std::string Save;    // save base + SAV
  std::string Log;     // data base + MSG
  bool SeparateSave = false;
};

RebuildPaths PathsForRebuild(const FileSetName& name);

// True when the save file of the file set exists: a rebuild runs or was cut
// short, and the save file holds the old data whole.
bool SaveFileExists(const FileSetName& name);

// True when the index file of the file set exists and is not empty.
bool IndexFileHoldsData(const FileSetName& name);

// True when the data file exists but is too short for its header slot
// while the index file holds data: no create or rebuild leaves that (a
// create makes the data file whole before it makes the index file), so
// the data were lost, and neither a repair nor a new table may take the
// place of what the index still holds.
bool DataFileCut(const FileSetName& name);

}  // namespace wortsieb
