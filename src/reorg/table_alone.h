// A rebuild takes its file set alone: it opens the data file (or the save
// file of a rebuild that was cut short) without sharing, which no other
// copy of the program can do while it has the table open, in single-user
// as in network mode. A copy that finds the file in use waits for it, up
// to AloneWaitTime milliseconds, and then gives up with kIsamLockTimeout
// having changed nothing.
#pragma once

#include <cstdint>
#include <string>

#include "isam/dos_file.h"

namespace wortsieb {

// Milliseconds; 0 = four times the engine's LockWaitTime, as the write lock.
extern int32_t AloneWaitTime;

// Opens path without sharing, for reading and writing, into record. On
// failure the status is the open's (kIsamFileNotFound when the file does
// not exist), or kIsamLockTimeout when other opens kept it for the whole
// wait.
void OpenAlone(DosFileRecord& record, const std::string& path);

}  // namespace wortsieb
