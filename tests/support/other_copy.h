// Another copy of the program that has a file open: a process of its own
// that holds the file open without sharing until the object goes, and is
// ended then.
#pragma once

#include <string>

#include "isam/dos_file.h"
#include "isam/status.h"
#include "support/holding_process.h"

namespace wortsieb::testing {

class OtherCopy : public HoldingProcess {
 public:
  explicit OtherCopy(const std::string& path)
      : HoldingProcess([&path] {
          DosFileRecord record;
          MakeFileRecord(record, path);
          OpenDosFile(record, DosOpen{});
          return IsamSucceeded != 0;
        }) {}
};

}  // namespace wortsieb::testing
