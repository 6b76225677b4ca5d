// Index pages, on disk and in memory.
//
// On disk (index with key length L, page size P = 62 * (L + 9) + 6):
//   0   word   item count c (1..62)
//   2   int32  leftmost child page (subtree before item 1); 0 in a leaf
//   6 + (i-1)*(L+9)   item i, for i = 1..c:
//       0 int32 data reference (record number), 4 int32 child page
//       (subtree between item i and i+1; 0 in a leaf), 8 byte key length
//       (0..L), 9 L bytes key characters (beyond the length: undefined)
// Only the bytes up to the end of item c are written.
//
// In memory a page is expanded: the same 6-byte header, then item i in a
// fixed slot of kSlotSize bytes at 6 + (i-1) * kSlotSize, whatever L is.
// All integers are little endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "isam/key_limits.h"

namespace wortsieb {

inline constexpr int kMaxItems = 62;
inline constexpr int kSlotSize = kMaxKeyLength + 9;  // 154
inline constexpr int kPageHeaderSize = 6;
inline constexpr int kExpandedPageSize = kPageHeaderSize + kMaxItems * kSlotSize;  // 9554
inline constexpr int kMaxTreeDepth = 8;

inline int32_t LoadInt32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}
inline void StoreInt32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}
inline uint16_t LoadWord(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void StoreWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// View of an expanded page in a buffer of kExpandedPageSize bytes. Item
// numbers are 1-based as in the format. Callers check counts against the
// index's items per page before trusting them (bytes come from a file).
class PageView {
 public:
  explicit PageView(uint8_t* data) : data_(data) {}

  uint16_t Count() const { return LoadWord(data_); }
  void SetCount(uint16_t c) { StoreWord(data_, c); }
  int32_t LeftmostChild() const { return LoadInt32(data_ + 2); }
  void SetLeftmostChild(int32_t p) { StoreInt32(data_ + 2, p); }

  uint8_t* Slot(int i) const {
    return data_ + kPageHeaderSize + static_cast<ptrdiff_t>(i - 1) * kSlotSize;
  }
  int32_t Ref(int i) const { return LoadInt32(Slot(i)); }
  void SetRef(int i, int32_t r) { StoreInt32(Slot(i), r); }
  int32_t Child(int i) const { return LoadInt32(Slot(i) + 4); }
  void SetChild(int i, int32_t p) { StoreInt32(Slot(i) + 4, p); }
  uint8_t KeyLength(int i) const { return Slot(i)[8]; }
  std::string_view Key(int i) const {
    return {reinterpret_cast<const char*>(Slot(i) + 9), KeyLength(i)};
  }
  void SetKey(int i, std::string_view key) {
    Slot(i)[8] = static_cast<uint8_t>(key.size());
    std::memcpy(Slot(i) + 9, key.data(), key.size());
  }
  // Child of position r: the leftmost child for r = 0, else of item r.
  int32_t ChildAt(int r) const { return r == 0 ? LeftmostChild() : Child(r); }
  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_;
};

// Packed <-> expanded, in place in a buffer of kExpandedPageSize bytes.
// Unpack runs from the last item to the second, pack from the second to
// the last; both are no-ops for key length 145.
void UnpackPage(uint8_t* buffer, int key_length, int items);
void PackPage(uint8_t* buffer, int key_length, int items);
// The packed form of an expanded page's header and items 1..items, put at
// `to` (6 + items * (key_length + 9) bytes, apart from the page). Each item
// is moved as a whole slot: up to kPackSpill bytes behind the packed page
// are overwritten too.
inline constexpr int kPackSpill = kSlotSize - 10;
void PackPageInto(uint8_t* to, const uint8_t* expanded, int key_length, int items);

}  // namespace wortsieb
