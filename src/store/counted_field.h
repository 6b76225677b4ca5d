// CountedString fields inside record buffers: one length byte followed by
// `capacity` character bytes. Reading never trusts the length byte beyond
// the field's capacity; writing keeps the first characters of a longer text
// and leaves the bytes behind the text as they were.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wortsieb {

inline std::string_view CountedFieldView(const uint8_t* field, int capacity) {
  int length = field[0] < capacity ? field[0] : capacity;
  if (length < 0) length = 0;
  return std::string_view(reinterpret_cast<const char*>(field + 1), static_cast<size_t>(length));
}

inline void StoreCountedField(uint8_t* field, int capacity, std::string_view text) {
  size_t length =
      text.size() < static_cast<size_t>(capacity) ? text.size() : static_cast<size_t>(capacity);
  field[0] = static_cast<uint8_t>(length);
  for (size_t i = 0; i < length; ++i) field[1 + i] = static_cast<uint8_t>(text[i]);
}

}  // namespace wortsieb
