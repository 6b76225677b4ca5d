#include "isam/key_order.h"

#include <algorithm>
#include <cstring>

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

PageSearch SearchPageItems(const PageView& page, int count, std::string_view key, int32_t ref,
                           bool use_references) {
  int left = 1;
  int right = count;
  int mid = 0;
  do {
    mid = static_cast<int>((static_cast<unsigned>(left) + static_cast<unsigned>(right)) >> 1);
    const int r = CompareEntries(key, ref, page.Key(mid), page.Ref(mid), use_references);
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
