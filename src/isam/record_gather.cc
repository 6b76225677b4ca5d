#include "isam/record_gather.h"

#include <algorithm>
#include <cstring>

#include "isam/journal.h"
#include "isam/network_state.h"
#include "isam/record_mapping.h"
#include "isam/status.h"

namespace wortsieb {

namespace {

// A handle gathers while no other station can look at its data file:
// always alone, and while it holds the write lock when shared. Once a
// write of the data file failed, or while the journal holds a change it
// could not take back, every record is written at once again, so that
// each call reports its own failure.
bool Gathers(const IndexedFile* file) {
  if (file->Data.WriteFailed || JournalPlaybackPending(file)) return false;
  return file->Network == nullptr || file->Network->WriteLockHeld != 0;
}

bool Meets(const GatheredRecords& g, int64_t position, int64_t size) {
  const int64_t end = g.Position + static_cast<int64_t>(g.Bytes.size());
  return !g.Bytes.empty() && position < end && g.Position < position + size;
}

}  // namespace

bool WriteGatheredRecords(IndexedFile* file) {
  GatheredRecords& g = file->Gathered;
  if (g.Bytes.empty()) return true;
  if (!WriteJournalAhead(file)) return false;
  // One write per piece of the file that kRecordPieceBytes align: the
  // system keeps a file's cached bytes in pieces as large as the writes that
  // brought them, and every later write into a piece, such as the four
  // bytes of a freed record's link, walks all of the piece's blocks.
  const auto size = static_cast<int64_t>(g.Bytes.size());
  int64_t done = 0;
  while (done < size) {
    const int64_t at = g.Position + done;
    const int64_t piece = std::min(size - done, kRecordPieceBytes - at % kRecordPieceBytes);
    WriteBlockAt(file->Data, at, piece, g.Bytes.data() + done);
    if (!IsamSucceeded) {
      // What reached the file leaves the run; the rest waits for the next
      // attempt.
      g.Bytes.erase(g.Bytes.begin(), g.Bytes.begin() + done);
      g.Position = at;
      return false;
    }
    done += piece;
  }
  g.Bytes.clear();
  return true;
}

void DropGatheredRecords(IndexedFile* file) { file->Gathered.Bytes.clear(); }

bool GatherRecordWrite(IndexedFile* file, int64_t position, int64_t size, const void* bytes) {
  GatheredRecords& g = file->Gathered;
  const auto* p = static_cast<const uint8_t*>(bytes);
  const int64_t end = g.Position + static_cast<int64_t>(g.Bytes.size());
  const bool gathers = Gathers(file) && size <= kGatherBytes && position >= 0;
  if (!g.Bytes.empty() && position >= g.Position && position + size <= end) {
    std::memcpy(g.Bytes.data() + (position - g.Position), p, static_cast<size_t>(size));
    return gathers || WriteGatheredRecords(file);
  }
  const bool extends = gathers && !g.Bytes.empty() && position == end &&
                       static_cast<int64_t>(g.Bytes.size()) + size <= kGatherBytes;
  if (!extends) {
    if (!WriteGatheredRecords(file)) return false;
    if (!gathers) {
      if (!WriteJournalAhead(file)) return false;
      WriteBlockAt(file->Data, position, size, p);
      return IsamSucceeded != 0;
    }
    if (g.Bytes.capacity() == 0) g.Bytes.reserve(static_cast<size_t>(kGatherBytes));
    g.Position = position;
  }
  g.Bytes.insert(g.Bytes.end(), p, p + size);
  ResetIsamStatus();
  return true;
}

bool ReadDataBytes(IndexedFile* file, int64_t position, int64_t size, void* bytes) {
  const GatheredRecords& g = file->Gathered;
  if (Meets(g, position, size)) {
    const int64_t end = g.Position + static_cast<int64_t>(g.Bytes.size());
    if (position >= g.Position && position + size <= end) {
      std::memcpy(bytes, g.Bytes.data() + (position - g.Position), static_cast<size_t>(size));
      ResetIsamStatus();
      return true;
    }
    if (!WriteGatheredRecords(file)) return false;
  }
  if (ReadMappedData(file, position, size, bytes)) return true;
  ReadBlockAt(file->Data, position, size, bytes);
  return IsamSucceeded != 0;
}

bool WriteDataBytes(IndexedFile* file, int64_t position, int64_t size, const void* bytes) {
  if (Meets(file->Gathered, position, size) && !WriteGatheredRecords(file)) return false;
  if (!WriteJournalAhead(file)) return false;
  if (WriteMappedData(file, position, size, bytes)) return true;
  WriteBlockAt(file->Data, position, size, bytes);
  return IsamSucceeded != 0;
}

bool CutDataFile(IndexedFile* file, int64_t position) {
  const GatheredRecords& g = file->Gathered;
  if (!g.Bytes.empty() && g.Position + static_cast<int64_t>(g.Bytes.size()) > position &&
      !WriteGatheredRecords(file)) {
    return false;
  }
  int64_t size = 0;
  DosFileSize(file->Data, size);
  if (!IsamSucceeded) return false;
  if (size > position && WriteJournalAhead(file)) TruncateDosFile(file->Data, position);
  return IsamSucceeded != 0;
}

}  // namespace wortsieb
