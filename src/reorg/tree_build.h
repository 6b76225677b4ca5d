// Builds one index of an open indexed file from the bottom up: the index
// is empty, and its entries come in ascending order. Leaves are filled to
// the items a page holds and written as each is done, the items between
// them go up to the level above, which is filled the same way; at the end
// the last page of each level below the root shares its items with the
// page before it, so that every page but the root holds at least half.
// Two pages per level are held, written straight to the index file, runs
// of neighbouring pages in one write; the page pool is not used. The file
// counts as changed from the start, so that its flush forces the pages to
// disk; a helper starts that while the build goes on.
//
// Finish gives the index its root, page count and entries in the handle's
// descriptor (the header reaches the file with the next write-back) and
// makes the file as long as its pages; until then the index file's
// header still says that the index is empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "isam/indexed_file.h"
#include "isam/sync_ahead.h"

namespace wortsieb {

class TreeBuilder {
 public:
  TreeBuilder(IndexedFile* file, int key_number);
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  // False with the engine error when the index is not an empty one of
  // the file (kIsamDamaged).
  bool Start();
  // The next entry, after every entry added before in the index's order;
  // the key fits the index's key length. False with a write's error.
  bool Add(int32_t ref, std::string_view key);
  bool Finish();

 private:
  struct Level {
    std::vector<uint8_t> Current;
    std::vector<uint8_t> Previous;  // the full page before Current, not yet written
    int32_t CurrentPage = 0;
    int32_t PreviousPage = 0;
    int32_t FirstPage = 0;
    int Count = 0;
    // Where the item before Current lies: item SeparatorItem of the
    // Current page of level SeparatorLevel.
    int SeparatorLevel = -1;
    int SeparatorItem = -1;
  };

  uint8_t* ItemAt(std::vector<uint8_t>& page, int i) const;
  void NewPage(Level& level, int32_t leftmost);
  bool Push(size_t level, uint8_t* item);
  void Regroup(size_t level);
  bool WritePage(int32_t page, std::vector<uint8_t>& bytes);
  bool FlushWrites();

  IndexedFile* file_;
  int number_;
  int items_ = 0;
  int half_ = 0;
  int key_length_ = 0;
  int item_size_ = 0;
  int page_size_ = 0;
  int32_t pages_ = 0;
  int32_t entries_ = 0;
  std::vector<Level> levels_;
  std::vector<uint8_t> item_;
  // Pages waiting to be written: from pending_first_ on, end to end.
  std::vector<uint8_t> pending_;
  int32_t pending_first_ = 0;
  int pending_count_ = 0;
  // Starts the write-back of the pages while the build goes on.
  std::unique_ptr<SyncAhead> ahead_;
  int writes_ = 0;
};

}  // namespace wortsieb
