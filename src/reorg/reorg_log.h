// The reorganisation log (MSG): a text file of CR LF lines naming every key
// that an index rebuild could not add, with a dump of each record it
// deleted for that. Created at the first entry, replacing an older log.
// Errors are text-file error codes: 0 none, otherwise positive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "isam/dos_file.h"

namespace wortsieb {

class ReorgLog {
 public:
  explicit ReorgLog(std::string path) : path_(std::move(path)) {}
  ReorgLog(const ReorgLog&) = delete;
  ReorgLog& operator=(const ReorgLog&) = delete;
  ~ReorgLog() { Close(); }

  // One entry: the refused key, and with deleted the dump of the record.
  // The text-file error of the first part that failed, or 0.
  uint16_t WriteEntry(std::string_view key, int key_number, int32_t ref, bool deleted,
                      const uint8_t* record, uint16_t record_length);
  bool Written() const { return written_; }
  void Close();

 private:
  uint16_t Append(std::string_view bytes);

  std::string path_;
  DosFileRecord file_;
  bool written_ = false;
  int64_t size_ = 0;
};

}  // namespace wortsieb
