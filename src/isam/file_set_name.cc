/*
 * Builds the paths of an indexed file's data, index and dialog files from its base names, and
 * splits the combined form data;index;third into those names.
 */
#include "isam/file_set_name.h"

#include "isam/dos_file.h"

namespace wortsieb {

std::string DataExtension = "DAT";
std::string IndexExtension = "IX";
std::string DialogExtension = "DIA";
std::string SaveExtension = "SAV";
std::string LogExtension = "MSG";

IndexedFilePaths PathsOfIndexedFile(const FileSetName& name) {
  return {ForceExtension(name.Data, DataExtension), ForceExtension(name.Index, IndexExtension),
          ForceExtension(name.Data, DialogExtension)};
}

FileSetName SplitIndexedFileName(const std::string& name) {
  const size_t first = name.find(';');
  if (first == std::string::npos) return FileSetName(name);
  std::string data = name.substr(0, first);
  const size_t second = name.find(';', first + 1);
  if (second == std::string::npos) {
    std::string index = name.substr(first + 1);
    return FileSetName(data, std::move(index), data);
  }
  // Only the first two semicolons separate: "a;b;c;d" gives data "a", index "b" and save "c;d".
  return FileSetName(data, name.substr(first + 1, second - first - 1), name.substr(second + 1));
}

}  // namespace wortsieb
