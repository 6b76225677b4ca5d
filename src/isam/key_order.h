// The order of index entries. Keys are compared byte by byte as unsigned
// values over the shorter length, the shorter key first when one is a
// prefix of the other; no case folding. Entries of an index that allows
// duplicates are ordered by (key, data reference), which makes each pair
// unique; without duplicates the key alone counts.
#pragma once

#include <cstdint>
#include <string_view>

#include "isam/page.h"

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

// Binary search over items 1..count of a page (count >= 1; the caller has
// checked count and key lengths against the index).
PageSearch SearchPageItems(const PageView& page, int count, std::string_view key, int32_t ref,
                           bool use_references);

}  // namespace wortsieb
