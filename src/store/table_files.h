// The files a keyed table keeps on disk, named as the engine and the
// rebuild name them from the table's FileName: the data, index and dialog
// files, and the save file and log of a reorganisation. Whoever must keep
// its output off the table asks here, and so never guesses the engine's
// rule for extensions (which replaces the last extension of the name).
#pragma once

#include <string>
#include <vector>

namespace wortsieb {

// The paths, data file first; whether each file exists does not matter.
std::vector<std::string> TableFiles(const std::string& table_name);

}  // namespace wortsieb
