// A rebuild takes its file set alone: it opens the data file (or the save
// file of a rebuild that was cut short) without sharing, which no other
// copy of the program can do while it has the table open, in single-user
// as in network mode. A copy that finds the file in use waits for it, up
// to AloneWaitTime milliseconds, and then gives up with kIsamLockTimeout
// having changed nothing. While it waits and works it holds the table's
// rebuild turn (TableTurn), so that copies that open the table meanwhile
// wait behind it and the copies that have it open can finish.
#pragma once

#include <cstdint>
#include <string>

#include "isam/dos_file.h"
#include "isam/file_set_name.h"
#include "isam/isam.h"

namespace wortsieb {

// Milliseconds; 0 = four times the lock_wait handed to the call (the
// engine's LockWaitTime where a caller hands none down), as the write lock.
extern int32_t AloneWaitTime;

// Opens path without sharing, for reading and writing, into record. On
// failure the status is the open's (kIsamFileNotFound when the file does
// not exist), or kIsamLockTimeout when other opens kept it for the whole
// wait (see AloneWaitTime).
void OpenAlone(DosFileRecord& record, const std::string& path, uint16_t lock_wait);

// The rebuild turn of a file set while the object lives; taking it waits
// as long as OpenAlone. Giving it back leaves the engine status as it was.
class TableTurn {
 public:
  TableTurn(const FileSetName& name, uint16_t lock_wait);
  ~TableTurn();
  TableTurn(const TableTurn&) = delete;
  TableTurn& operator=(const TableTurn&) = delete;
  // False, with kIsamLockTimeout in the status, when another rebuild kept
  // the turn for the whole wait.
  bool Taken() const { return taken_; }

 private:
  RebuildTurn turn_;
  bool taken_ = false;
};

}  // namespace wortsieb
