#include "reorg/tree_build.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "isam/dos_file.h"
#include "isam/page.h"
#include "isam/status.h"
#include "isam/sync_ahead.h"
#include "isam/tree_page.h"

namespace wortsieb {

namespace {

// Neighbouring pages written in one call, at most.
constexpr int kPagesPerWrite = 32;
// The helper that forces the file to disk hears its size every so many
// writes.
constexpr int kWritesPerLook = 4;

}  // namespace

TreeBuilder::TreeBuilder(IndexedFile* file, int key_number) : file_(file), number_(key_number) {}

bool TreeBuilder::Start() {
  TreeIndex index;
  if (!OpenTreeIndex(file_, number_, index)) return false;
  const IndexDescriptor& d = *index.Descriptor;
  items_ = index.Items;
  half_ = index.Half;
  key_length_ = index.KeyLength;
  item_size_ = key_length_ + 9;
  page_size_ = d.Size;
  if (items_ < 2 || page_size_ < kPageHeaderSize + items_ * item_size_) {
    return IsamCorrupt("tree build: pages too small");
  }
  if (d.Root != 0 || d.Allocated != 0 || d.Entries != 0) {
    return IsamCorrupt("tree build: the index is not empty");
  }
  item_.assign(static_cast<size_t>(item_size_), 0);
  // The file counts as changed: its flush writes the header and forces
  // the pages to disk.
  if (!SetInUpdateMark(file_)) return false;
  ahead_ = std::make_unique<SyncAhead>(file_->Index);
  return true;
}

uint8_t* TreeBuilder::ItemAt(std::vector<uint8_t>& page, int i) const {
  return page.data() + kPageHeaderSize + static_cast<ptrdiff_t>(i) * item_size_;
}

void TreeBuilder::NewPage(Level& level, int32_t leftmost) {
  // The bytes behind the last item are cleared when the page is written.
  level.Current.resize(static_cast<size_t>(page_size_));
  StoreWord(level.Current.data(), 0);
  StoreInt32(level.Current.data() + 2, leftmost);
  level.CurrentPage = ++pages_;
  level.Count = 0;
}

bool TreeBuilder::Add(int32_t ref, std::string_view key) {
  StoreInt32(item_.data(), ref);
  StoreInt32(item_.data() + 4, 0);
  item_[8] = static_cast<uint8_t>(key.size());
  std::memcpy(item_.data() + 9, key.data(), key.size());
  std::memset(item_.data() + 9 + key.size(), 0, static_cast<size_t>(key_length_) - key.size());
  if (levels_.empty()) {
    levels_.emplace_back();
    NewPage(levels_[0], 0);
    levels_[0].FirstPage = levels_[0].CurrentPage;
  }
  ++entries_;
  return Push(0, item_.data());
}

// Puts the item at the end of the level; a full page there is closed (the
// one closed before it written), a fresh page follows it with the item's
// child as its leftmost, and the item goes up, pointing to the fresh page.
bool TreeBuilder::Push(size_t l, uint8_t* item) {
  if (l == levels_.size()) {
    levels_.emplace_back();
    NewPage(levels_[l], levels_[l - 1].FirstPage);
    levels_[l].FirstPage = levels_[l].CurrentPage;
  }
  Level& level = levels_[l];
  if (level.Count < items_) {
    std::memcpy(ItemAt(level.Current, level.Count), item, static_cast<size_t>(item_size_));
    for (size_t below = 0; below < l; ++below) {
      levels_[below].SeparatorLevel = static_cast<int>(l);
      levels_[below].SeparatorItem = level.Count;
    }
    ++level.Count;
    StoreWord(level.Current.data(), static_cast<uint16_t>(level.Count));
    return true;
  }
  if (!level.Previous.empty() && !WritePage(level.PreviousPage, level.Previous)) return false;
  std::swap(level.Previous, level.Current);
  level.PreviousPage = level.CurrentPage;
  NewPage(level, LoadInt32(item + 4));
  StoreInt32(item + 4, level.CurrentPage);
  return Push(l + 1, item);
}

// The last page of a level below the root holds fewer than half: it and
// the full page before it share their items and the one between them.
void TreeBuilder::Regroup(size_t l) {
  Level& level = levels_[l];
  assert(!level.Previous.empty() && LoadWord(level.Previous.data()) == items_);
  Level& upper = levels_[static_cast<size_t>(level.SeparatorLevel)];
  uint8_t* separator = ItemAt(upper.Current, level.SeparatorItem);
  const int total = items_ + 1 + level.Count;
  const size_t size = static_cast<size_t>(item_size_);
  std::vector<uint8_t> run(static_cast<size_t>(total) * size);
  std::memcpy(run.data(), ItemAt(level.Previous, 0), static_cast<size_t>(items_) * size);
  uint8_t* middle_in_run = run.data() + static_cast<size_t>(items_) * size;
  std::memcpy(middle_in_run, separator, size);
  StoreInt32(middle_in_run + 4, LoadInt32(level.Current.data() + 2));
  std::memcpy(middle_in_run + size, ItemAt(level.Current, 0),
              static_cast<size_t>(level.Count) * size);

  const int left = total / 2;
  const int right = total - left - 1;
  std::memcpy(ItemAt(level.Previous, 0), run.data(), static_cast<size_t>(left) * size);
  StoreWord(level.Previous.data(), static_cast<uint16_t>(left));
  const uint8_t* middle = run.data() + static_cast<size_t>(left) * size;
  // The separator keeps its child, the page it stands before.
  const int32_t child = LoadInt32(separator + 4);
  std::memcpy(separator, middle, size);
  StoreInt32(separator + 4, child);
  StoreInt32(level.Current.data() + 2, LoadInt32(middle + 4));
  std::memcpy(ItemAt(level.Current, 0), middle + size, static_cast<size_t>(right) * size);
  level.Count = right;
  StoreWord(level.Current.data(), static_cast<uint16_t>(right));
}

bool TreeBuilder::Finish() {
  IndexDescriptor& d = file_->Descriptors[static_cast<size_t>(number_)];
  for (size_t l = 0; l + 1 < levels_.size(); ++l) {
    if (levels_[l].Count < half_) Regroup(l);
  }
  for (Level& level : levels_) {
    if (!level.Previous.empty() && !WritePage(level.PreviousPage, level.Previous)) return false;
    if (!WritePage(level.CurrentPage, level.Current)) return false;
  }
  if (!FlushWrites()) return false;
  d.Root = levels_.empty() ? 0 : levels_.back().CurrentPage;
  d.Allocated = pages_;
  d.Entries = entries_;
  d.FirstFree = -1;
  d.FreeCount = 0;
  d.HeaderDirty = 1;
  d.PositionValid = 0;
  d.Depth = 0;
  if (pages_ > file_->Rows) file_->Rows = pages_;
  ++file_->IndexChanges;
  return ExtendIndexFile(file_);
}

bool TreeBuilder::WritePage(int32_t page, std::vector<uint8_t>& bytes) {
  const size_t used = kPageHeaderSize + static_cast<size_t>(LoadWord(bytes.data())) * item_size_;
  std::fill(bytes.begin() + static_cast<ptrdiff_t>(used), bytes.end(), 0);
  // Only where the rows hold nothing but this index do pages lie end to end.
  const bool joins = pending_count_ > 0 && page == pending_first_ + pending_count_ &&
                     file_->RowSize == page_size_ && pending_count_ < kPagesPerWrite;
  if (!joins && !FlushWrites()) return false;
  if (pending_count_ == 0) pending_first_ = page;
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  ++pending_count_;
  return true;
}

bool TreeBuilder::FlushWrites() {
  if (pending_count_ == 0) return true;
  const IndexDescriptor& d = file_->Descriptors[static_cast<size_t>(number_)];
  const int64_t position = static_cast<int64_t>(pending_first_) * file_->RowSize + d.RowOffset;
  WriteBlockAt(file_->Index, position, static_cast<int64_t>(pending_.size()), pending_.data());
  pending_.clear();
  pending_count_ = 0;
  if (!IsamSucceeded) return false;
  if (ahead_ && ++writes_ % kWritesPerLook == 0) ahead_->Look();
  return true;
}

}  // namespace wortsieb
