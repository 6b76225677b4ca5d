// The name of an indexed file: the base names (paths without extension)
// of its data and dialog files, of its index file, and of the save file
// that the reorganisation keeps of it. A path names a file set that lies
// wholly under that path, and the path is taken whole: blanks, ";",
// bytes above 127 and any length are part of it.
//
// The form data;index;third is read only where a caller builds it and
// asks for it through SplitIndexedFileName.
#pragma once

#include <string>
#include <utility>

namespace wortsieb {

struct FileSetName {
  FileSetName() = default;
  // All three base names the path itself. Not explicit: a plain path
  // stands for the file set it names wherever one is asked for.
  // cppcheck-suppress noExplicitConstructor
  FileSetName(std::string path) : Data(path), Index(path), Save(std::move(path)) {}
  // cppcheck-suppress noExplicitConstructor
  FileSetName(const char* path) : FileSetName(std::string(path)) {}
  FileSetName(std::string data_base, std::string index_base, std::string save_base)
      : Data(std::move(data_base)), Index(std::move(index_base)), Save(std::move(save_base)) {}

  std::string Data;
  std::string Index;
  std::string Save;
};

// The extensions of the files of an indexed file and of the reorganisation.
// Variables, not constants: the index rebuild creates its new index file
// with the data extension set to the log's for a moment.
extern std::string DataExtension;    // "DAT"
extern std::string IndexExtension;   // "IX"
extern std::string DialogExtension;  // "DIA"
extern std::string SaveExtension;    // "SAV"
extern std::string LogExtension;     // "MSG"

// The paths of the three files of an indexed file: its base names with
// the extensions of the engine.
struct IndexedFilePaths {
  std::string Data;
  std::string Index;
  std::string Dialog;
};
IndexedFilePaths PathsOfIndexedFile(const FileSetName& name);

// Reads the form data;index;third, each part as it stands: the data part
// before the first ";", the index part up to a second ";" (the data part
// when there is no ";"), the save part after the second ";" (the data part
// when there are fewer than two).
FileSetName SplitIndexedFileName(const std::string& name);

}  // namespace wortsieb
