// Where the program lives. The files beside the program are named after
// it, so start-up turns argument 0 into the program's own absolute path
// and splits it into directory, name and extension. Paths are held whole:
// no length limit of any kind cuts them.
#pragma once

#include <string>
#include <string_view>

namespace wortsieb {

// The program's absolute path from argument 0: taken as it is when
// absolute, joined to the working directory when it holds a "/", else
// searched through PATH; when none of these names an existing file, the
// system's own record of the running program (/proc/self/exe); when that
// fails too, argument 0 unchanged.
std::string ResolveProgramPath(std::string_view argument0);

struct PathParts {
  std::string Dir;   // up to and including the last "/", or empty
  std::string Name;  // the file name without its extension
  std::string Ext;   // from the last "." of the file name on, or empty
};

// Splits a path; dir + name + ext gives the path back. A file name that
// starts with its only dot (".profile") has that dot in the name, not an
// extension.
PathParts SplitPath(std::string_view path);

}  // namespace wortsieb
