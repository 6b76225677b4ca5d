// The order of index entries. Keys are compared byte by byte as unsigned
// values over the shorter length, the shorter key first when one is a
// prefix of the other; no case folding. Entries of an index that allows
// duplicates are ordered by (key, data reference), which makes each pair
// unique; without duplicates the key alone counts.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "isam/page.h"
#include "util/word_bytes.h"

namespace wortsieb {

// -1, 0 or +1.
int CompareKeys(std::string_view a, std::string_view b);

// As CompareKeys; equal keys are then ordered by their data references
// when use_references is set.
int CompareEntries(std::string_view key_a, int32_t ref_a, std::string_view key_b, int32_t ref_b,
                   bool use_references);

// Result of the binary search over the items of one page.
struct PageSearch {
  int Found = 0;     // the equal item, 0 when none was met
  int Position = 0;  // the search position R: found - 1 on a hit, else the
                     // last item below the key (0 = before item 1)
};

// The first eight bytes of a key as a big-endian number, zeros past its
// end. Where the prefixes of two keys differ they are ordered as the keys
// are: a difference in real bytes decides as CompareKeys does, and one
// against a padding zero lies past the end of a key that is a prefix of
// the other. Equal prefixes decide nothing.
inline uint64_t KeyPrefix(std::string_view key) {
  if (key.size() >= kWordBytes) return LoadBigEndianWord(key.data());
  uint8_t bytes[kWordBytes] = {};
  std::memcpy(bytes, key.data(), key.size());
  return LoadBigEndianWord(bytes);
}

// The search aid of a page: KeyPrefix of item i at aid[i - 1] for the
// items 1..count. It lets a binary search decide most steps in a few
// cache lines and read the slots only where prefixes are equal.
void BuildSearchAid(const PageView& page, int count, uint64_t* aid);
// KeyPrefix of item i.
uint64_t ItemPrefix(const PageView& page, int i);

// Binary search over items 1..count of a page (count >= 1; the caller has
// checked count and key lengths against the index). With an aid that
// matches the page the steps and the answer are those of the search
// without it.
PageSearch SearchPageItems(const PageView& page, int count, std::string_view key, int32_t ref,
                           bool use_references, const uint64_t* aid = nullptr);

}  // namespace wortsieb
