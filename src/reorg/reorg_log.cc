/*
 * Logs the keys that an index rebuild could not add, each with its record's dump if that record is
 * deleted. The first entry creates the file, and later ones are appended at the offset kept in
 * size_. Failures come back as small text-file codes, 0 meaning success, which the index rebuild
 * adds to its own base number.
 */
#include "reorg/reorg_log.h"

#include <string>

#include "isam/error_numbers.h"
#include "isam/status.h"

namespace wortsieb {

namespace {

// Text-file error codes of the log.
constexpr uint16_t kLogFileNotFound = 2;
constexpr uint16_t kLogPathNotFound = 3;
constexpr uint16_t kLogAccessDenied = 5;
constexpr uint16_t kLogWriteFault = 101;

uint16_t TextError(uint16_t isam_error) {
  switch (isam_error) {
    case kIsamFileNotFound: return kLogFileNotFound;
    case kIsamPathNotFound: return kLogPathNotFound;
    case kIsamShortWrite: return kLogWriteFault;
    default: return kLogAccessDenied;
  }
}

}  // namespace

uint16_t ReorgLog::Append(std::string_view bytes) {
  WriteBlockAt(file_, size_, static_cast<int64_t>(bytes.size()), bytes.data());
  if (!IsamSucceeded) return TextError(IsamError);
  // Moves only after a successful write, so size_ stays the end of the last complete piece.
  size_ += static_cast<int64_t>(bytes.size());
  return 0;
}

uint16_t ReorgLog::WriteEntry(std::string_view key, int key_number, int32_t ref, bool deleted,
                              const uint8_t* record, uint16_t record_length) {
  if (!written_) {
    MakeFileRecord(file_, path_);
    CreateDosFile(file_);
    if (!IsamSucceeded) return TextError(IsamError);
    written_ = true;
    size_ = 0;
  }
  std::string line = "Key:<";
  line.append(key);
  line +=
      "> KeyNr: " + std::to_string(key_number) + " Ref: " + std::to_string(ref) + " not added\r\n";
  if (const uint16_t e = Append(line)) return e;
  if (!deleted) return 0;
  std::string dump = "Data record deleted - Dump follows\r\n";
  // Taken by length, not as a C string: records may contain zero bytes.
  dump.append(reinterpret_cast<const char*>(record), record_length);
  dump += "\r\n\r\n";
  return Append(dump);
}

void ReorgLog::Close() {
  if (written_ && file_.Handle >= 0) CloseDosFile(file_);
}

}  // namespace wortsieb
