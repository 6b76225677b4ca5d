#include "isam/page.h"

#include <cstring>

namespace wortsieb {

// Items overlap between their packed and expanded places, so the order of
// the moves matters: outwards from the last item when expanding, inwards
// from the second when packing. memmove covers the overlap within an item.

void UnpackPage(uint8_t* buffer, int key_length, int items) {
  if (key_length < 0 || key_length >= kMaxKeyLength || items < 2 || items > kMaxItems) return;
  const int packed = key_length + 9;
  for (int i = items; i >= 2; --i) {
    std::memmove(buffer + kPageHeaderSize + static_cast<ptrdiff_t>(i - 1) * kSlotSize,
                 buffer + kPageHeaderSize + static_cast<ptrdiff_t>(i - 1) * packed, packed);
  }
}

void PackPage(uint8_t* buffer, int key_length, int items) {
  if (key_length < 0 || key_length >= kMaxKeyLength || items < 2 || items > kMaxItems) return;
  const int packed = key_length + 9;
  for (int i = 2; i <= items; ++i) {
    std::memmove(buffer + kPageHeaderSize + static_cast<ptrdiff_t>(i - 1) * packed,
                 buffer + kPageHeaderSize + static_cast<ptrdiff_t>(i - 1) * kSlotSize, packed);
  }
}

void PackPageInto(uint8_t* to, const uint8_t* expanded, int key_length, int items) {
  if (key_length < 0 || key_length > kMaxKeyLength || items < 0 || items > kMaxItems) return;
  const size_t packed = static_cast<size_t>(key_length) + 9;
  if (packed == kSlotSize) {
    std::memcpy(to, expanded, kPageHeaderSize + items * packed);
    return;
  }
  std::memcpy(to, expanded, kPageHeaderSize);
  // A copy of fixed length is a few moves; the bytes beyond an item are
  // overwritten by the next one.
  for (size_t i = 0; i < static_cast<size_t>(items); ++i) {
    std::memcpy(to + kPageHeaderSize + i * packed, expanded + kPageHeaderSize + i * kSlotSize,
                kSlotSize);
  }
}

}  // namespace wortsieb
