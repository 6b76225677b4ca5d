// The keys of a table's indexes, taken while its data file is rebuilt: as
// each record goes into the new data file, its keys for every index go to
// one sorter per index, so that the index rebuild that follows builds the
// trees from them without reading the new data file again. The sorters
// share the memory one sorter has.
//
// Anything out of the ordinary gives up the keys taken so far: a key
// function that fails, a key longer than its index takes, a sorter that
// cannot write its run. The index rebuild then reads the data file as it
// does without keys taken ahead, and meets the fault where it always did.
// The index rebuild also uses the keys only when the data file holds
// exactly the records they were taken from, none of them free.
//
// The passes over the indexes still show their counts through the
// progress procedure, with the same numbers; it then sees no record
// (null, length 0), so a caller asks for keys ahead only when its progress
// procedure does not look at the records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reorg/index_rebuild.h"
#include "reorg/sorted_keys.h"

namespace wortsieb {

class KeysAhead {
 public:
  // temporary_path names the sorters' temporary file (made only when a
  // block fills); block_bytes is shared among the key_count sorters.
  KeysAhead(const std::string& temporary_path, uint16_t key_count, const IndexLayout& layout,
            KeyOfRecord key_of, size_t block_bytes = kSortBlockBytes);

  // Takes the keys of the record that became record `ref` of the new data
  // file (1, 2, ... in turn). Leaves the engine status as a success.
  void Take(const uint8_t* record, int32_t ref);
  // True while every key of every record taken so far is held.
  bool Held() const { return held_; }
  int32_t Records() const { return records_; }
  uint16_t KeyCount() const { return key_count_; }
  // The sorter of index k (1..KeyCount()), while Held().
  SortedKeys& Keys(int k) { return *sorters_[static_cast<size_t>(k - 1)]; }
  // Gives the keys of index k back once its tree stands.
  void Release(int k) { sorters_[static_cast<size_t>(k - 1)].reset(); }
  // Gives up every key taken.
  void Drop();

 private:
  uint16_t key_count_;
  KeyOfRecord key_of_;
  size_t key_length_[3] = {};
  std::vector<std::unique_ptr<SortedKeys>> sorters_;
  int32_t records_ = 0;
  bool held_ = true;
};

}  // namespace wortsieb
