// Rebuilding a table's files, its statistics and the progress line.
// Reorganize, RebuildTable and RepairTable leave the files as they are
// until the rebuild routines are wired in; they report success through the
// engine status so that callers carry on.
#include "store/table_maintenance.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "isam/isam.h"
#include "store/counted_field.h"
#include "store/keyed_table.h"
#include "store/table_info.h"
#include "util/console.h"
#include "util/cp437.h"
#include "util/text.h"

namespace wortsieb {

KeyedTable* CurrentTable = nullptr;

namespace {

void StoreLittle32(uint8_t* p, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string FullPath(const std::string& name) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(name, ec);
  return ec ? name : path.string();
}

}  // namespace

void ShowRecordCount(int pass, int32_t records_read, int32_t records_taken, const void* record,
                     int32_t record_length) {
  static const std::string label = Cp437("Datensätze: ");
  ConsoleWrite(label + NumberText(records_read, 6) + "\r");
  ConsoleFlush();
}

void KeyedTable::RepairTable() {
  int32_t count = 0;
  RebuildTable(count);
}

void KeyedTable::Reorganize() {
  CurrentTable = this;
  ResetIsamStatus();
}

void KeyedTable::RebuildTable(int32_t& count) {
  CurrentTable = this;
  ResetIsamStatus();
}

bool KeyedTable::ConvertRecord(const void* old_record, void* new_record, uint16_t old_length) {
  const uint8_t* old_bytes = static_cast<const uint8_t*>(old_record);
  if (old_length >= kRecordStatusSize &&
      (old_bytes[0] | old_bytes[1] | old_bytes[2] | old_bytes[3]) != 0) {
    return false;   // a free record
  }
  const size_t size = static_cast<size_t>(std::max<int32_t>(RecordSize, 0));
  std::memset(new_record, 0, size);
  std::memcpy(new_record, old_record, std::min<size_t>(old_length, size));
  return true;
}

void KeyedTable::GetTableInfo(TableInfo& info) {
  std::memset(info.Bytes, 0, sizeof info.Bytes);
  if (!IsIndexedFileOpen(Handle)) return;
  uint8_t* b = info.Bytes;
  StoreCountedField(b, 64, FullPath(IndexedFileName(Handle)));
  const int indexes = NumberOfIndexes(Handle);
  for (int i = 1; i <= indexes && i <= kMaxKeys; ++i) {
    StoreLittle32(b + 65 + 4 * (i - 1), KeyCount(Handle, i));
  }
  StoreLittle32(b + 77, indexes);
  StoreLittle32(b + 81, UsedRecords(Handle));
  StoreLittle32(b + 85, FreeRecords(Handle));
  StoreLittle32(b + 89, FileLengthInRecords(Handle));
  StoreLittle32(b + 93, IndexRowSize(Handle));
  StoreLittle32(b + 97, RecordLength(Handle));
  b[101] = OpenJournal ? 1 : 0;
  b[102] = OpenNetwork ? 1 : 0;
  b[103] = EngineNetType();
}

}  // namespace wortsieb
