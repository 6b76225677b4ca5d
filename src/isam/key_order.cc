#include "isam/key_order.h"

#include <algorithm>
#include <cstring>

#include "util/word_bytes.h"

namespace wortsieb {

int CompareKeys(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  if (n != 0) {
    const int r = std::memcmp(a.data(), b.data(), n);  // memcmp compares unsigned bytes
    if (r != 0) return r < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int CompareEntries(std::string_view key_a, int32_t ref_a, std::string_view key_b, int32_t ref_b,
                   bool use_references) {
  const int r = CompareKeys(key_a, key_b);
  if (r != 0 || !use_references) return r;
  // A plain comparison rather than the sign of a wrapping difference: the
  // two agree for every record number, and only this one is an order for
  // references of any sign.
  if (ref_a == ref_b) return 0;
  return ref_a < ref_b ? -1 : 1;
}

uint64_t ItemPrefix(const PageView& page, int i) {
  // Eight bytes of a slot's key characters can always be read; those past
  // the key's end are masked off.
  uint64_t value = LoadBigEndianWord(page.Slot(i) + 9);
  const int length = page.KeyLength(i);
  if (length < 8) value = length == 0 ? 0 : value & ~uint64_t{0} << (64 - 8 * length);
  return value;
}

void BuildSearchAid(const PageView& page, int count, uint64_t* aid) {
  for (int i = 1; i <= count; ++i) aid[i - 1] = ItemPrefix(page, i);
}

PageSearch SearchPageItems(const PageView& page, int count, std::string_view key, int32_t ref,
                           bool use_references, const uint64_t* aid) {
  const uint64_t prefix = aid ? KeyPrefix(key) : 0;
  int left = 1;
  int right = count;
  int mid = 0;
  do {
    mid = static_cast<int>((static_cast<unsigned>(left) + static_cast<unsigned>(right)) >> 1);
    int r = 0;
    if (aid && aid[mid - 1] != prefix) {
      r = prefix < aid[mid - 1] ? -1 : 1;
    } else {
      r = CompareEntries(key, ref, page.Key(mid), page.Ref(mid), use_references);
    }
    if (r <= 0) right = mid - 1;
    if (r >= 0) left = mid + 1;
  } while (right >= left);
  PageSearch result;
  if (left - right >= 2) {
    result.Found = mid;
    result.Position = mid - 1;
  } else {
    result.Position = right;
  }
  return result;
}

}  // namespace wortsieb
