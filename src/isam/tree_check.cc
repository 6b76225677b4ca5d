/*
 * Walks one index tree in key order and then its free chain, and describes the first fault found.
 * TreeChecker collects page numbers, the leaf level, the previous entry and the entry count during
 * the walk, and compares the totals with the descriptor afterwards. The free chain comes last
 * because its checks need the complete set of tree pages. CheckIndexTree wraps this in a saved and
 * restored engine status.
 */
#include "isam/tree_check.h"

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "isam/dos_file.h"
#include "isam/key_order.h"
#include "isam/page_pool.h"
#include "isam/status.h"
#include "isam/tree_page.h"

namespace wortsieb {
namespace {

// Owns a copy of its key, because the page bytes it came from are released when Visit returns,
// before entries of later pages are compared with it.
struct Entry {
  // Read through previous_->key.
  // cppcheck-suppress unusedStructMember
  std::string Key;
  int32_t Ref = 0;
};

class TreeChecker {
 public:
  explicit TreeChecker(const TreeIndex& index) : index_(index) {}

  std::string Run() {
    const IndexDescriptor& d = *index_.Descriptor;
    // Root 0 is an empty tree: nothing is visited, entries_ stays 0, and the header must count 0
    // entries too.
    if (d.Root != 0) {
      Visit(d.Root, 1);
      if (!fault_.empty()) return fault_;
    }
    if (entries_ != d.Entries) {
      return "entry count " + std::to_string(entries_) + " differs from the header's " +
             std::to_string(d.Entries);
    }
    CheckFreeChain();
    return fault_;
  }

 private:
  void Fail(std::string text) {
    // The first fault is kept; a later one may only follow from it.
    if (fault_.empty()) fault_ = std::move(text);
  }

  // Visits in key order: for two items that is child 0, item 1, child 1, item 2, child 2. Take can
  // therefore compare each entry with the one before it even across page borders.
  void Visit(int32_t page_number, int level) {
    const std::string where = "page " + std::to_string(page_number) + ": ";
    if (level > kMaxTreeDepth) return Fail(where + "tree deeper than 8 levels");
    // Catches a child number that leads back to an ancestor as well as a page shared by two
    // parents. It also keeps the set's size equal to the number of pages visited.
    if (!tree_pages_.insert(page_number).second) return Fail(where + "reached twice");
    PageBuffer* buffer = nullptr;
    if (!FetchTreePage(index_, page_number, buffer)) {
      return Fail(where + "unreadable (" + std::to_string(IsamError) + " " + LastCorruptionSite() +
                  ")");
    }
    // A copy, since the pages below may evict the buffer.
    std::vector<uint8_t> bytes(PageData(buffer), PageData(buffer) + kExpandedPageSize);
    const PageView page(bytes.data());
    const int count = page.Count();
    const bool root = level == 1;
    // With 62 items per page, 30 items outside the root are a fault and 31 are enough. The upper
    // limit has already been tested by FetchTreePage.
    if (!root && count < index_.Half) {
      return Fail(where + "holds " + std::to_string(count) + " items, fewer than " +
                  std::to_string(index_.Half));
    }
    if (IsLeaf(page)) {
      // The first leaf reached, the leftmost one, sets the level that the others must share.
      if (!leaf_level_) leaf_level_ = level;
      if (*leaf_level_ != level) {
        return Fail(where + "leaf on level " + std::to_string(level) + ", others on level " +
                    std::to_string(*leaf_level_));
      }
    }
    // Item numbers start at 1, so round 0 only descends into the leftmost child. The loop ends as
    // soon as a deeper page has reported a fault.
    for (int i = 0; i <= count && fault_.empty(); ++i) {
      if (i > 0) Take(where, page.Key(i), page.Ref(i), i);
      const int32_t child = page.ChildAt(i);
      if (child != 0 && fault_.empty()) Visit(child, level + 1);
    }
  }

  void Take(const std::string& where, std::string_view key, int32_t ref, int item) {
    // An equal result is a fault too: the order must rise strictly from entry to entry.
    if (previous_ &&
        CompareEntries(previous_->Key, previous_->Ref, key, ref, index_.Duplicates) >= 0) {
      return Fail(where + "item " + std::to_string(item) + " is not above the entry before it");
    }
    previous_ = Entry{std::string(key), ref};
    ++entries_;
  }

  // Follows the links from FirstFree to the end mark -1. The range test comes before a number is
  // used for a file position, and the set of pages seen ends a circular chain.
  void CheckFreeChain() {
    const IndexDescriptor& d = *index_.Descriptor;
    IndexedFile* file = index_.File;
    std::set<int32_t> free_pages;
    int32_t n = d.FirstFree;
    while (n != -1) {
      const std::string where = "free page " + std::to_string(n) + ": ";
      if (n < 1 || n > d.Allocated) return Fail(where + "outside 1..allocated");
      if (tree_pages_.contains(n)) return Fail(where + "is also in the tree");
      if (!free_pages.insert(n).second) return Fail(where + "the free chain runs in a circle");
      uint8_t link[4];
      // The link is the first four bytes of the free page, read straight from the index file. With
      // rows of 4096 bytes and a row offset of 1024, page 3 has its link at 13312.
      ReadBlockAt(file->Index, int64_t{n} * file->RowSize + d.RowOffset, 4, link);
      if (!IsamSucceeded) return Fail(where + "unreadable (" + std::to_string(IsamError) + ")");
      n = LoadInt32(link);
    }
    if (static_cast<int32_t>(free_pages.size()) != d.FreeCount) {
      return Fail("free chain holds " + std::to_string(free_pages.size()) +
                  " pages, the header counts " + std::to_string(d.FreeCount));
    }
    // The two sets share no page, as the loop above made sure, so their sizes can be added: 5 tree
    // pages and 2 free ones need exactly 7 allocated.
    const int64_t accounted = static_cast<int64_t>(free_pages.size() + tree_pages_.size());
    if (accounted != d.Allocated) {
      return Fail(std::to_string(tree_pages_.size()) + " tree and " +
                  std::to_string(free_pages.size()) + " free pages, but " +
                  std::to_string(d.Allocated) + " allocated");
    }
  }

  const TreeIndex& index_;
  std::string fault_;
  std::set<int32_t> tree_pages_;
  std::optional<int> leaf_level_;
  std::optional<Entry> previous_;
  int32_t entries_ = 0;
};

}  // namespace

std::string CheckIndexTree(IndexedFile* file, int key_number) {
  // The checks below reset and set the status, so the caller's values are put back at the end and
  // the result travels in the string alone.
  const uint8_t saved_succeeded = IsamSucceeded;
  const uint16_t saved_error = IsamError;
  ResetIsamStatus();
  std::string fault;
  TreeIndex index;
  if (file == nullptr || key_number < 1 || key_number > file->IndexCount) {
    fault = "no such index";
  } else if (!OpenTreeIndex(file, key_number, index)) {
    // OpenTreeIndex fails only through IsamCorrupt, so the site named here is that of this
    // failure.
    fault = std::string("descriptor: ") + LastCorruptionSite();
  } else {
    fault = TreeChecker(index).Run();
    if (fault.empty() && !SearchAidsMatch(file)) fault = "a search aid differs from its page";
  }
  IsamSucceeded = saved_succeeded;
  IsamError = saved_error;
  return fault;
}

std::string CheckAllIndexTrees(IndexedFile* file) {
  if (file == nullptr) return "no file";
  for (int k = 1; k <= file->IndexCount; ++k) {
    std::string fault = CheckIndexTree(file, k);
    if (!fault.empty()) return "index " + std::to_string(k) + ": " + fault;
  }
  return "";
}

}  // namespace wortsieb
