// The files a rebuild works on, from the name of a file set: "data",
// "data;index" or "data;index;save", blanks ignored. The index base name is
// the data base name without a second part, the save base name without a
// third; a third part names a separate save location.
#pragma once

#include <string>

namespace wortsieb {

struct RebuildPaths {
  std::string DataAndIndex;  // "data;index", the name the engine is given
  std::string Data;          // data base + DAT
  std::string Index;         // index base + IX
  std::string Dialog;        // data base + DIA
  std::string Save;          // save base + SAV
  std::string Log;           // data base + MSG
  bool SeparateSave = false;
};

RebuildPaths PathsForRebuild(const std::string& name);

// True when the save file of the file set exists: a rebuild runs or was cut
// short, and the save file holds the old data whole.
bool SaveFileExists(const std::string& name);

}  // namespace wortsieb
