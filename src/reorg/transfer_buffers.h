// The two process-wide transfer buffers of the rebuilds. The read-ahead
// window holds whole records of one file as read in one block; the
// write-behind buffer collects records appended to a new, empty data file
// and writes them in one block, counting them into the file's allocated
// records itself. Both take at most 32766 bytes when set up and give memory
// back in steps of about 1 KB when a record buffer of a rebuild needs room.
// Without room for two records a buffer is not made, and records then go
// one by one through the engine.
//
// At most one of each exists; one rebuild uses them at a time; nothing but
// the rebuild may add records to the new file while it is buffered.
#pragma once

#include <cstdint>
#include <memory>

#include "isam/dos_file.h"
#include "isam/indexed_file.h"

namespace wortsieb {

inline constexpr int32_t kTransferBlock = 32766;

struct ReadAheadWindow {
  uint16_t RecordLength = 0;
  std::unique_ptr<uint8_t[]> Buffer;
  uint16_t Capacity = 0;   // records the buffer holds, at least 2
  int32_t First = 1;       // number of the record in the first position
  uint16_t Valid = 0;      // records held now
  int64_t KnownSize = -1;  // the file's size when last asked, -1: not known
};

struct WriteBehindBuffer {
  IndexedFile* File = nullptr;
  uint16_t RecordLength = 0;
  std::unique_ptr<uint8_t[]> Buffer;
  uint16_t Capacity = 0;
  int32_t First = 1;     // record number the first collected record gets
  uint16_t Pending = 0;  // collected and not yet written
};

// The largest block the allocator can hand out now. Memory counts as
// plentiful unless a test installs its own figure.
extern int64_t (*LargestFreeBlock)();

// The buffers while they exist, or null (for the rebuilds' tests).
const ReadAheadWindow* TheReadAheadWindow();
const WriteBehindBuffer* TheWriteBehindBuffer();

void SetUpTransferBuffers(uint16_t read_length, IndexedFile* new_file);
void ReadRecordAhead(DosFileRecord& file, int64_t position, int64_t length, void* destination);
// The same record where it lies: in the window, or read into fallback
// (length bytes) where the window cannot hold it. Valid until the next
// call; null on a failure (the status says which).
const uint8_t* RecordAhead(DosFileRecord& file, int64_t position, int64_t length,
                           uint8_t* fallback);
void AddRecordBuffered(IndexedFile* new_file, const void* record);
void FlushWriteBehind();
bool AllocateRecordBuffer(uint16_t size, std::unique_ptr<uint8_t[]>& buffer);
bool ShrinkTransferBuffers();
void ReleaseTransferBuffers();
void RestartWindow();

}  // namespace wortsieb
