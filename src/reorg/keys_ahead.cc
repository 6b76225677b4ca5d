/*
 * Each record's keys go to the sorters under its record number, with held_ as the switch for the
 * whole set. Once Drop clears it, Take returns at once and the sorters are gone, so Held must be
 * asked before Keys.
 */
#include "reorg/keys_ahead.h"

#include <algorithm>

#include "isam/isam.h"
#include "isam/key_limits.h"
#include "isam/status.h"

namespace wortsieb {

KeysAhead::KeysAhead(const std::string& temporary_path, uint16_t key_count,
                     const IndexLayout& layout, KeyOfRecord key_of, size_t block_bytes)
    : key_count_(std::min<uint16_t>(key_count, 3)), key_of_(key_of) {
  // The divisor is at least 1, so a table without indexes does not divide by zero.
  const size_t share = block_bytes / std::max<size_t>(key_count_, 1);
  for (int k = 0; k < key_count_; ++k) {
    key_length_[k] = layout.Keys[k].KeyLength;
    sorters_.push_back(std::make_unique<SortedKeys>(temporary_path, share));
  }
  if (key_count_ != key_count || key_of_ == nullptr) held_ = false;
}

void KeysAhead::Take(const uint8_t* record, int32_t ref) {
  if (!held_) return;
  // With 2 records taken only ref 3 is accepted, so records_ is both the count and the last
  // number.
  if (ref != records_ + 1) {
    Drop();
    return;
  }
  for (int k = 1; k <= key_count_; ++k) {
    ResetIsamStatus();
    std::string key = key_of_(record, k);
    if (!IsamSucceeded) {
      // Leaving the loop is a must: sorters_ is now empty, and Keys for the next index would reach
      // past its end.
      Drop();
      break;
    }
    if (key.size() > static_cast<size_t>(kMaxKeyLength)) key.resize(kMaxKeyLength);
    if (key.size() > key_length_[k - 1] || !Keys(k).Add(key, ref)) {
      Drop();
      break;
    }
  }
  if (held_) records_ = ref;
  ResetIsamStatus();
}

void KeysAhead::Drop() {
  held_ = false;
  sorters_.clear();
}

}  // namespace wortsieb
