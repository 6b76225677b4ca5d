// An indexed file: a data file of fixed-length records (.DAT) with up to
// three B-tree indexes in one index file (.IX), and a dialog file (.DIA)
// used only by network mode and the journal.
//
// .DAT: record n (n >= 0) at n * R. Record 0 holds the DataHeader in its
// first 21 bytes (rest zero at creation); records 1..A are data records. A
// record in use holds 0 in its first 4 bytes; a free one holds the next
// free record number (-1 ends the chain).
//   DataHeader: 0 int32 first free record (-1 = none), 4 int32 free count,
//   8 int32 allocated records A, 12 int32 record length R, 16 int32 number
//   of indexes (low byte counts), 20 byte in-update (1 = changed since the
//   last write-back).
// .IX: rows of S = P1 + ... + Pn bytes, Pk = 62 * (Lk + 9) + 6; index k at
// row offset Ok = P1 + ... + P(k-1). Row 0 holds the IndexHeader of index k
// at Ok; row n >= 1 holds page n of every index. A free page holds the next
// free page of its index in its first 4 bytes (-1 ends the chain).
//   IndexHeader (28 bytes): 0 int32 first free page, 4 int32 free count,
//   8 int32 allocated pages, 12 int32 page size Pk, 16 int32 root (0 =
//   empty), 20 byte duplicates allowed, 21 byte reserved (0), 22 int32
//   entries, 26 word items per page (0 reads as 62).
// All integers little endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "isam/dos_file.h"
#include "isam/file_set_name.h"
#include "isam/page.h"

namespace wortsieb {

inline constexpr int32_t kIndexedFileSignature = 0x11195851;
inline constexpr int kMaxIndexes = 3;
inline constexpr int kDataHeaderSize = 21;
inline constexpr int kIndexHeaderSize = 28;

struct PathEntry {
  int32_t Page = 0;
  uint8_t Position = 0;
};

// Descriptor 0 describes the data file, 1..3 the indexes.
struct IndexDescriptor {
  int32_t Entries = 0;
  int32_t FirstFree = -1;
  int32_t FreeCount = 0;
  int32_t Allocated = 0;
  int32_t Size = 0;  // record length (0) or page size (indexes)
  int32_t Root = 0;
  uint16_t ItemsPerPage = kMaxItems;
  uint8_t Duplicates = 0;
  uint8_t HeaderDirty = 0;
  uint8_t HeaderWritten = 0;
  uint8_t Reused = 0;
  uint8_t RepositionAllowed = 1;
  uint8_t PositionValid = 0;
  uint8_t KeyLength = 0;
  int32_t RowOffset = 0;
  PathEntry Path[kMaxTreeDepth + 1];  // levels 1..depth
  uint8_t Depth = 0;
};

// Record writes not yet in the data file: adjacent records from Position
// on (record_gather.h).
struct GatheredRecords {
  int64_t Position = 0;
  std::vector<uint8_t> Bytes;
};

// Where KeyExists last looked for a key it did not find, or where AddKey
// put one into a leaf without regrouping pages: the page and the position
// on every level of index `Index`, valid while `Changes` equals the
// handle's IndexChanges. AddKey of the same key starts from there, and
// KeyExists from its leaf when the key falls inside it.
struct SearchMemo {
  int Index = 0;
  uint32_t Changes = 0;
  // The positions are where Key itself falls, as KeyExists found them, not
  // only the way down to a leaf.
  bool Exact = false;
  int32_t Root = 0;
  uint8_t Depth = 0;
  int32_t Pages[kMaxTreeDepth + 1] = {};  // levels 1..Depth
  uint8_t Positions[kMaxTreeDepth + 1] = {};
  std::string Key;
};

struct NetworkState;  // network mode's station state; nil unless shared
struct JournalState;  // journal mode's bookkeeping; nil without the journal option

struct IndexedFile {
  int32_t Signature = 0;
  DosFileRecord Data;
  DosFileRecord Index;
  DosFileRecord Dialog;
  int8_t IndexCount = 0;
  int32_t RowSize = 0;
  int32_t Rows = 0;                          // the most pages any index has had (rows beyond row 0)
  int32_t RowsInFile = 0;                    // rows beyond row 0 the .IX file is known to have
  std::vector<IndexDescriptor> Descriptors;  // index_count + 1 entries
  uint8_t InUpdateWritten = 0;
  uint8_t ReadOnly = 0;
  uint8_t Journal = 0;
  NetworkState* Network = nullptr;
  // 1 while a rebuild owns the file: every header written keeps the
  // in-update mark set, so that a rebuild cut short is repaired on the next
  // open (KeepInUpdateMark).
  uint8_t KeepInUpdateMark = 0;
  wortsieb::JournalState* JournalState = nullptr;
  GatheredRecords Gathered;
  // Counts every change of an index and everything after which the pages
  // of one may differ (refresh, playback, lock, unlock).
  uint32_t IndexChanges = 1;
  SearchMemo Memo;
};

// Sets the in-update mark: once per write-back cycle, the byte 1 at offset
// 20 of the .DAT file (not in journal mode). False with IsamError on a
// failed write.
bool SetInUpdateMark(IndexedFile* file);

// Hands out a record (component 0) or page (component k) number: the head
// of the free chain (its link checked, kIsamDamaged) or a new one; a new page
// number needs its row, which the file gets only at ExtendIndexFile.
bool AllocateNumber(IndexedFile* file, int32_t& n, int component);

// Before every write to the .IX file and every journal record: lengthens
// the file, in one step, to the rows of the most pages an index has now
// (the new rows read as zeros); never shortens it. So the file is never
// shorter than a header in it says, nor than a page the journal names.
// Pages handed out since the last call are only read after their first
// write-back, which comes here. False with IsamError when the file cannot
// be lengthened (a full disk fails here then).
bool ExtendIndexFile(IndexedFile* file);

// Puts n at the head of the component's free chain.
bool FreeNumber(IndexedFile* file, int32_t n, int component);

// Writes the IndexHeader of index k (28 bytes at Ok of row 0).
bool WriteIndexHeader(IndexedFile* file, int k);

// Writes the DataHeader with the given in-update byte.
bool WriteDataHeader(IndexedFile* file, uint8_t in_update);

// The 28 header bytes of a component as they stand in memory: the
// IndexHeader of index k, or for component 0 the DataHeader (in-update 0)
// followed by zeros.
void EncodeComponentHeader(const IndexedFile* file, int component, uint8_t raw[28]);
// Takes a component's header fields from such bytes (the data file's
// record length and an index's page size must match the open file).
bool DecodeComponentHeader(IndexedFile* file, int component, const uint8_t raw[28]);
// Reads a component's header from its file again.
bool ReadComponentHeader(IndexedFile* file, int component);

}  // namespace wortsieb
