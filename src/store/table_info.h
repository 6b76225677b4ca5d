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

struct TableInfo {
  uint8_t Bytes[kTableInfoSize] = {};
};
static_assert(sizeof(TableInfo) == kTableInfoSize);

}  // namespace wortsieb
