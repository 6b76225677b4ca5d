// Statistics of an open keyed table, filled by GetTableInfo: a record of
// 104 bytes (all integers little endian).
//
//   offset  field                     width
//   0       data file path            1+64 CountedString, full path
//   65      entries per index         3 x 4 signed
//   77      number of indexes         4 signed
//   81      records in use            4 signed
//   85      free records              4 signed
//   89      file length in records    4 signed
//   93      index row size            4 signed
//   97      record length             4 signed
//   101     journal option            1
//   102     network option            1
//   103     network type              1    0 to 2
#pragma once

#include <cstdint>

namespace wortsieb {

inline constexpr int kTableInfoSize = 104;
inline constexpr int kTableInfoFileLength = 89;

struct TableInfo {
  uint8_t Bytes[kTableInfoSize] = {};
};
static_assert(sizeof(TableInfo) == kTableInfoSize);

// The 4-byte integer field at offset (one of those above).
inline int32_t TableInfoField(const TableInfo& info, int offset) {
  const uint8_t* p = info.Bytes + offset;
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

}  // namespace wortsieb
