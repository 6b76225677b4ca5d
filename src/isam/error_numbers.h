// Every error number the engine and the rebuilds set, named once, with its
// class and what it means. Callers write the name, never the number; the
// numbers themselves are part of the program's output ("Isamerror: 10010")
// and never change.
//
// Each number belongs to one of the classes of IsamErrorClass; the list
// gives the class by its number (0 to 4).
#pragma once

#include <cstdint>
#include <span>

namespace wortsieb {

// The classes of the error numbers.
enum IsamErrorClass : uint8_t {
  kErrorClassNone = 0,      // no error
  kErrorClassNotFound = 1,  // a search found nothing, or a file is missing
  kErrorClassBusy = 2,      // busy or temporarily unavailable: the store treats these apart
  kErrorClassUndone = 3,    // a change undone by the journal
  kErrorClassOther = 4,     // anything else
};

// X(name, number, class, meaning), ordered by number.
#define WORTSIEB_ISAM_ERRORS(X)                                                         \
  X(kIsamPathNotFound, 9900, 2, "no such directory (or rename across devices)")         \
  X(kIsamTooManyFiles, 9901, 4, "too many open files")                                  \
  X(kIsamFileNotFound, 9903, 1, "no such file")                                         \
  X(kIsamBadHandle, 9904, 4, "the file is not open")                                    \
  X(kIsamBadAccess, 9908, 4, "access refused on open")                                  \
  X(kIsamTooFewBuffers, 10000, 4, "fewer than 8 page buffers at engine start")          \
  X(kIsamAddRecordUndone, 10001, 3, "AddRecord failed; journal played back")            \
  X(kIsamDeleteRecordUndone, 10002, 3, "DeleteRecord failed; journal played back")      \
  X(kIsamAddKeyUndone, 10003, 3, "AddKey failed; journal played back")                  \
  X(kIsamDeleteKeyUndone, 10004, 3, "DeleteKey failed; journal played back")            \
  X(kIsamNotClosedProperly, 10010, 4, "in-update mark set, or index file unusable")     \
  X(kIsamRecordTooShort, 10020, 4, "create: record length 20 or less")                  \
  X(kIsamNoIndexMemory, 10030, 4, "no memory for the index descriptors")                \
  X(kIsamTooManyIndexes, 10050, 4, "create: more than 3 indexes")                       \
  X(kIsamBadKeyLength, 10055, 4, "create: key length 0 or above 145")                   \
  X(kIsamHeaderIndexCount, 10060, 4, "open: the data header names more than 3 indexes") \
  X(kIsamReadOnly, 10065, 2, "a change to a file opened read only")                     \
  X(kIsamShortRead, 10070, 4, "fewer bytes read than asked for")                        \
  X(kIsamShortWrite, 10075, 4, "fewer bytes written than asked for (disk full)")        \
  X(kIsamCloseNotOpen, 10080, 4, "close: not an open indexed file")                     \
  X(kIsamCreateNoMemory, 10090, 4, "create: no memory for the file handle")             \
  X(kIsamOpenNoMemory, 10100, 4, "open: no memory for the handle or list entry")        \
  X(kIsamDriveNotReady, 10110, 2, "drive not ready")                                    \
  X(kIsamBadPageSize, 10120, 4, "open: page size does not fit items per page")          \
  X(kIsamHeaderKeyLength, 10121, 4, "open: derived key length outside 1..145")          \
  X(kIsamTooManyItems, 10122, 4, "open: more than 62 items per page")                   \
  X(kIsamKeyTooLong, 10125, 4, "AddKey: key longer than the index's keys")              \
  X(kIsamRecordZero, 10130, 4, "PutRecord with record number 0")                        \
  X(kIsamRecordOutOfRange, 10135, 4, "DeleteRecord outside 1..allocated")               \
  X(kIsamSystemError, 10140, 4, "any other failure of the file services")               \
  X(kIsamCommitNeedsReopen, 10150, 4, "commit impossible without reopening")            \
  X(kIsamCloseFailed, 10160, 4, "close: write-back or close failed")                    \
  X(kIsamBadKeyNumber, 10164, 4, "key number outside 1..indexes")                       \
  X(kIsamDamaged, 10170, 4, "a free chain or page is damaged")                          \
  X(kIsamPlaybackFailed, 10180, 4, "playing back the journal failed")                   \
  X(kIsamKeyNotFound, 10200, 1, "FindKey: no entry with this key")                      \
  X(kIsamNoKeyAtOrAfter, 10210, 1, "SearchKey: nothing at or after the key")            \
  X(kIsamDataHeaderMismatch, 10215, 1, "rebuild: header disagrees with size or chain")  \
  X(kIsamEntryMissing, 10220, 1, "DeleteKey: the entry is not in the index")            \
  X(kIsamEntryExists, 10230, 1, "AddKey: the entry is already there")                   \
  X(kIsamNoKeyAfter, 10240, 1, "SearchKeyGreater: nothing after the key")               \
  X(kIsamPastLastKey, 10250, 1, "stepping past the last entry")                         \
  X(kIsamNoStationNumber, 10306, 2, "network open: no free station number")             \
  X(kIsamNoNetwork, 10310, 4, "engine start: network type not supported")               \
  X(kIsamCloseUnlockFailed, 10322, 4, "close: releasing the write lock failed")         \
  X(kIsamLockTimeout, 10330, 2, "write lock not obtained within the wait")              \
  X(kIsamForeignBusy1, 10332, 2, "busy (set by other programs on the same files)")      \
  X(kIsamForeignBusy2, 10335, 2, "busy (set by other programs on the same files)")      \
  X(kIsamUnlockFailed, 10340, 4, "releasing a network lock failed")                     \
  X(kIsamStationUnlockFailed, 10341, 4, "releasing the station's lock failed")          \
  X(kIsamOpenUnlockFailed, 10342, 4, "network open: releasing the open lock failed")    \
  X(kIsamOpenLockFailed, 10355, 2, "network open: open lock not obtained")              \
  X(kIsamNetworkNoMemory, 10356, 4, "network open: no memory for the state")            \
  X(kIsamDialogBusy, 10360, 2, "dialog file to rebuild while others have it open")      \
  X(kIsamForeignBusy3, 10390, 2, "busy (set by other programs on the same files)")      \
  X(kIsamSharedSystemError, 10397, 2, "system error on a read-only or shared file")     \
  X(kIsamNeedsWriteLock, 10398, 4, "a change in network mode without the write lock")   \
  X(kIsamReadLockFailed, 10399, 2, "temporary read lock failed (also: save rename)")    \
  X(kIsamNoDataNoSave, 10410, 1, "rebuild: data file missing and no save file")         \
  X(kIsamRebuildNoMemory, 10411, 4, "rebuild: no memory for the record buffers")        \
  X(kIsamRecordTooLong, 10412, 4, "rebuild: record length above 65535")                 \
  X(kIsamCopyNoMemory, 10420, 4, "copy: less than 1,024 bytes for the buffer")          \
  X(kIsamPlaybackReadOnly, 10430, 4, "journal playback on a read-only file")            \
  X(kIsamNoDialogFile, 10440, 4, "dialog file needed but cannot be made")               \
  X(kIsamBadFileHandle, 10445, 4, "nil handle or not an open indexed file")             \
  X(kIsamAlreadyRunning, 10450, 4, "engine start while running")                        \
  X(kIsamNotRunning, 10455, 4, "engine call while not running")                         \
  X(kIsamRebuildCallback, 10460, 4, "rebuild: a callback failed")                       \
  X(kIsamSaveAndDataExist, 10465, 4, "rebuild: save file and data file both exist")     \
  X(kIsamSaveNotWhole, 10466, 4, "rebuild: the save file is no whole data file")        \
  X(kIsamDataFileCut, 10467, 4, "data file without its header beside a full index")     \
  X(kIsamIndexCallback, 10470, 4, "index rebuild: a callback failed")                   \
  X(kIsamIndexCallbackKey, 10475, 4, "index rebuild: the key callback failed")          \
  X(kIsamLockingBroken, 10480, 4, "a second lock of one region succeeded")

#define WORTSIEB_ISAM_ERROR_NAME(name, number, error_class, meaning) \
  inline constexpr uint16_t name = number;
// The macro brings its own semicolon, so none follows here. A name listed twice fails to compile,
// but a number listed twice under two names does not, so a new row needs a look at its neighbours.
// The list macro itself stays defined for code that includes this header, which can expand it
// again with another X.
WORTSIEB_ISAM_ERRORS(WORTSIEB_ISAM_ERROR_NAME)
#undef WORTSIEB_ISAM_ERROR_NAME

// Writing the reorganisation log failed with text-file error n: 9500 + n.
inline constexpr uint16_t kIsamLogWriteBase = 9500;

// The ranges the listed numbers belong to, which also class a number from
// outside the list: search misses (class 1) and changes undone by the
// journal (class 3).
inline constexpr uint16_t kIsamMissFirst = 10200;
// Inclusive, and wider than the list, whose last number in this range is 10250: an unlisted 10260
// still counts as a miss. A new number placed between the two bounds becomes a miss for
// IsSearchMiss whatever class its row gives.
inline constexpr uint16_t kIsamMissLast = 10299;
// The range cannot begin lower: 10000, just below it, is kIsamTooFewBuffers, a class 4 error at
// engine start.
inline constexpr uint16_t kIsamUndoneFirst = 10001;
// The list uses 10001 to 10004 of this range. It cannot be extended upwards either, because 10010
// is kIsamNotClosedProperly, which is class 4 and reports a file that needs repair, not a change
// taken back.
inline constexpr uint16_t kIsamUndoneLast = 10009;

// Tests the range, not the class: 10200 and 10299 give true, 10199 and 10300 give false. Two class
// 1 errors lie outside it and give false, kIsamFileNotFound (9903) and kIsamNoDataNoSave (10410),
// while kIsamDataHeaderMismatch (10215), which comes from a rebuild, lies inside and gives true.
// Zero, the number for no error, gives false.
constexpr bool IsSearchMiss(uint16_t error) {
  return error >= kIsamMissFirst && error <= kIsamMissLast;
}
// True for 10003, where AddKey failed and the journal was played back, and false for 10010. A
// playback that itself failed has the number 10180 and gives false too, so a caller must not take
// false to mean that the file is unchanged.
constexpr bool IsUndoneChange(uint16_t error) {
  return error >= kIsamUndoneFirst && error <= kIsamUndoneLast;
}

struct IsamErrorInfo {
  uint16_t Number;
  IsamErrorClass ErrorClass;
  // A plain pointer that owns nothing: the meanings in the list are string literals, which last as
  // long as the program and must not be freed.
  const char* Meaning;
};

// The whole list, ordered by number.
std::span<const IsamErrorInfo> IsamErrorTable();

// The entry of one number, or null for a number not in the list.
const IsamErrorInfo* FindIsamError(uint16_t number);

}  // namespace wortsieb
