// Whether two paths name one file. Existing files are the same when they
// are one file of one device (st_dev and st_ino), however they are reached:
// other names, hard links, symbolic links. Paths of files that do not
// exist yet name the same file when they would create it in the same
// directory (resolved through its links) under the same name.
#pragma once

#include <string>

namespace wortsieb {

bool SameFile(const std::string& a, const std::string& b);

}  // namespace wortsieb
