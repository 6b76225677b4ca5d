// Inserting and deleting index entries. Both descend recursively from the
// root and repair on the way back up: an overflowing page passes items to
// one neighbour or splits, an underflowing one borrows from one neighbour
// or merges with it, and the root grows or shrinks by one level. Pages are
// fetched again at every step, and at most three (a page, its parent and
// one neighbour) are in use at once. The pages met on the way down are
// remembered so that a damaged tree that leads back to one of them is
// reported instead of followed.

#include <cstring>
#include <string_view>

#include "isam/call_guard.h"
#include "isam/isam.h"
#include "isam/item_run.h"
#include "isam/journal.h"
#include "isam/key_order.h"
#include "isam/status.h"
#include "isam/tree_page.h"

namespace wortsieb {
namespace {

constexpr unsigned kUpdateDemands = kChanging | kNeedsWriteLock | kKeyNumber;

struct Tree : TreeIndex {
  int32_t Path[kMaxTreeDepth + 2] = {};       // page on levels 1..current
  uint8_t Positions[kMaxTreeDepth + 2] = {};  // the search position on each of them
  int Depth = 0;                              // the deepest level met
  bool Regrouped = false;                     // a split or pass changed the tree's pages
  // The place KeyExists found for this key, followed while the pages on
  // the way are the ones it met.
  const SearchMemo* Hint = nullptr;
  // Whether the hint's positions are this key's own and hold without a
  // look at the items: KeyExists found them for this very key, nothing has
  // changed the index since, and without duplicates no data reference can
  // move the place.
  bool TrustHint = false;
  // A new entry that a split or pass puts in place, built here first.
  ItemSlot Fresh;
};

// The search of page p on `level` for an insertion, from the hint when it
// still holds: the item before the remembered position is smaller, the
// one after it larger.
PageSearch SearchForInsert(Tree& tree, int level, int32_t p, PageBuffer* buffer,
                           std::string_view key, int32_t ref) {
  const PageView page(PageData(buffer));
  const int count = page.Count();
  const SearchMemo* hint = tree.Hint;
  if (hint != nullptr && level <= hint->Depth && hint->Pages[level] == p) {
    const int at = hint->Positions[level];
    if (tree.TrustHint && at <= count) {
      PageSearch s;
      s.Position = at;
      return s;
    }
    const bool after_previous =
        at == 0 ||
        (at <= count && CompareEntries(key, ref, page.Key(at), page.Ref(at), tree.Duplicates) > 0);
    const bool before_next = at >= count || CompareEntries(key, ref, page.Key(at + 1),
                                                           page.Ref(at + 1), tree.Duplicates) < 0;
    if (at <= count && after_previous && before_next) {
      PageSearch s;
      s.Position = at;
      return s;
    }
  }
  tree.Hint = nullptr;
  return SearchPageItems(page, count, key, ref, tree.Duplicates, SearchAid(buffer, count));
}

bool OnPath(const Tree& tree, int level, int32_t page) {
  for (int i = 1; i <= level; ++i) {
    if (tree.Path[i] == page) return true;
  }
  return false;
}

// The child on `level + 1` to descend to, refused when it closes a cycle.
bool CheckChild(const Tree& tree, int level, int32_t child) {
  if (level >= kMaxTreeDepth) return IsamCorrupt("update: tree deeper than 8 levels");
  if (OnPath(tree, level, child)) return IsamCorrupt("update: child page leads back up the tree");
  return true;
}

bool Fetch(const Tree& tree, int level, PageBuffer*& buffer, bool allow_empty = false) {
  return FetchTreePage(tree, tree.Path[level], buffer, allow_empty);
}

// What an insertion below leaves for the page above: nothing, the new
// entry itself (built only where it lands) or the middle item of a split.
struct Pending {
  bool Has = false;
  bool Fresh = false;
  ItemSlot Item;  // written before Has is set, unless Fresh
};

// The item to put into a page: the new entry or the one a split sent up.
struct Incoming {
  const Pending& From;
  int32_t Ref;
  std::string_view Key;

  void PutAt(uint8_t* slot) const {
    if (From.Fresh)
      BuildItem(slot, Ref, Key);
    else
      std::memcpy(slot, From.Item.data(), kSlotSize);
  }
  // The item's bytes, a new entry built into `fresh`.
  const uint8_t* Bytes(ItemSlot& fresh) const {
    if (!From.Fresh) return From.Item.data();
    BuildItem(fresh.data(), Ref, Key);
    return fresh.data();
  }
};

// ---- insertion --------------------------------------------------------

// Page P on `level` is full and X belongs after its item `after`; P is
// child `b` of its parent one level up. Passes items to the one neighbour
// the rule names, unless that one is full too.
bool PassToNeighbour(Tree& tree, int level, int b, int after, const Incoming& x, bool& passed) {
  passed = false;
  PageBuffer* parent_buffer = nullptr;
  if (!Fetch(tree, level - 1, parent_buffer)) return false;
  PageView parent(PageData(parent_buffer));
  const int32_t p = tree.Path[level];
  const int parent_count = parent.Count();
  if (b > parent_count || parent.ChildAt(b) != p) return IsamCorrupt("pass: parent lost its child");
  const bool p_is_left = b < parent_count;
  const int separator = p_is_left ? b + 1 : b;
  const int32_t n = p_is_left ? parent.Child(b + 1) : parent.ChildAt(b - 1);
  if (n == p || OnPath(tree, level, n)) return IsamCorrupt("pass: neighbour is on the path");

  PageBuffer* n_buffer = nullptr;
  if (!FetchTreePage(tree, n, n_buffer)) return false;
  PageView neighbour(PageData(n_buffer));
  if (neighbour.Count() >= tree.Items) return true;
  PageBuffer* p_buffer = nullptr;
  if (!Fetch(tree, level, p_buffer)) return false;
  PageView page(PageData(p_buffer));
  if (IsLeaf(page) != IsLeaf(neighbour)) return IsamCorrupt("pass: leaf beside a branch");
  if (!JournalPage(tree.File, p_buffer) || !JournalPage(tree.File, n_buffer) ||
      !JournalPage(tree.File, parent_buffer)) {
    return false;
  }

  PageView& left = p_is_left ? page : neighbour;
  PageView& right = p_is_left ? neighbour : page;
  const int x_index = p_is_left ? after : neighbour.Count() + 1 + after;
  const ItemRun run(left, parent, separator, right, x.Bytes(tree.Fresh), x_index);
  const int total = run.Count();
  const int left_count = p_is_left ? total / 2 : total - 1 - total / 2;
  run.SpreadPair(left_count, left, parent, separator, right, p_is_left ? n : p);
  MarkDirtyRegrouped(p_buffer);
  MarkDirtyRegrouped(n_buffer);
  MarkDirtyRegrouped(parent_buffer);
  passed = true;
  tree.Regrouped = true;
  return true;
}

// Splits the full page on `level` with X after item `after`: the lower
// half stays, the middle item goes up (pending), the upper half moves to a
// new page.
bool SplitPage(Tree& tree, int level, int after, const Incoming& x, Pending& pending) {
  // Used last before the new page is taken, so that taking it does not
  // push this one out of the pool.
  PageBuffer* p_buffer = nullptr;
  if (!Fetch(tree, level, p_buffer)) return false;
  int32_t q = 0;
  PageBuffer* q_buffer = nullptr;
  if (!NewPage(tree.File, q, q_buffer, tree.Number)) return false;
  if (!Fetch(tree, level, p_buffer)) return false;
  if (!JournalPage(tree.File, p_buffer)) return false;
  PageView page(PageData(p_buffer));
  PageView upper(PageData(q_buffer));

  const ItemRun run(page, x.Bytes(tree.Fresh), after);
  run.SplitPage(tree.Half, page, pending.Item, upper);
  SetSlotChild(pending.Item, q);
  pending.Fresh = false;
  pending.Has = true;
  tree.Regrouped = true;
  MarkDirtyRegrouped(p_buffer);
  MarkDirtyRegrouped(q_buffer);
  return true;
}

// Places X after item `after` of the page on `level` (child `b` of its
// parent); whatever must go one level up is left in `pending`.
bool PlaceItem(Tree& tree, int level, int b, int after, const Incoming& x, Pending& pending) {
  PageBuffer* buffer = nullptr;
  if (!Fetch(tree, level, buffer)) return false;
  PageView page(PageData(buffer));
  if (page.Count() < tree.Items) {
    if (!JournalPage(tree.File, buffer)) return false;
    OpenGap(page, after + 1);
    x.PutAt(page.Slot(after + 1));
    MarkDirtyAfterInsertion(buffer, after + 1);
    return true;
  }
  if (level > 1) {
    bool passed = false;
    if (!PassToNeighbour(tree, level, b, after, x, passed)) return false;
    if (passed) return true;
  }
  return SplitPage(tree, level, after, x, pending);
}

bool InsertInto(Tree& tree, int32_t p, int level, int b, std::string_view key, int32_t ref,
                bool& inserted, Pending& pending) {
  pending.Has = false;
  if (p == 0) {
    pending.Fresh = true;
    pending.Has = true;
    inserted = true;
    return true;
  }
  tree.Path[level] = p;
  PageSearch s;
  int32_t child = 0;
  const SearchMemo* hint = tree.Hint;
  if (tree.TrustHint && hint != nullptr && level < hint->Depth && hint->Pages[level] == p) {
    // A page above the leaf, as KeyExists met it: the way down is the one
    // it took, known without the page. A page that must take an item from
    // below is fetched then.
    s.Position = hint->Positions[level];
    child = hint->Pages[level + 1];
  } else {
    PageBuffer* buffer = nullptr;
    if (!Fetch(tree, level, buffer)) return false;
    s = SearchForInsert(tree, level, p, buffer, key, ref);
    if (s.Found == 0) child = SearchChild(buffer, s.Position);
  }
  tree.Positions[level] = static_cast<uint8_t>(s.Position);
  tree.Depth = level;
  if (s.Found != 0) {
    inserted = false;
    return true;
  }
  if (child != 0 && !CheckChild(tree, level, child)) return false;
  Pending below;
  if (!InsertInto(tree, child, level + 1, s.Position, key, ref, inserted, below)) return false;
  if (!below.Has) return true;
  return PlaceItem(tree, level, b, s.Position, Incoming{below, ref, key}, pending);
}

// ---- deletion ---------------------------------------------------------

// Child j of the page on `level` holds too few items: borrows from its
// neighbour or merges with it.
bool RepairChild(Tree& tree, int level, int j, bool& underflow) {
  underflow = false;
  PageBuffer* parent_buffer = nullptr;
  if (!Fetch(tree, level, parent_buffer)) return false;
  PageView parent(PageData(parent_buffer));
  const int parent_count = parent.Count();
  if (j > parent_count) return IsamCorrupt("repair: child position beyond the page");
  const int32_t d = parent.ChildAt(j);
  const bool n_is_right = j < parent_count;
  const int separator = n_is_right ? j + 1 : j;
  const int32_t n = n_is_right ? parent.Child(j + 1) : parent.ChildAt(j - 1);
  if (d == 0 || n == d || OnPath(tree, level, n) || OnPath(tree, level, d)) {
    return IsamCorrupt("repair: neighbour or child is on the path");
  }
  PageBuffer* n_buffer = nullptr;
  if (!FetchTreePage(tree, n, n_buffer)) return false;
  PageBuffer* d_buffer = nullptr;
  if (!FetchTreePage(tree, d, d_buffer, true)) return false;
  PageView neighbour(PageData(n_buffer));
  PageView page(PageData(d_buffer));
  if (IsLeaf(page) != IsLeaf(neighbour)) return IsamCorrupt("repair: leaf beside a branch");
  if (!JournalPage(tree.File, parent_buffer) || !JournalPage(tree.File, n_buffer) ||
      !JournalPage(tree.File, d_buffer)) {
    return false;
  }

  PageView& left = n_is_right ? page : neighbour;
  PageView& right = n_is_right ? neighbour : page;
  PageBuffer* right_buffer = n_is_right ? n_buffer : d_buffer;
  PageBuffer* left_buffer = n_is_right ? d_buffer : n_buffer;
  const int n_count = neighbour.Count();
  const int d_count = page.Count();
  const ItemRun run(left, parent, separator, right, nullptr, -1);
  const int m = (n_count - tree.Half + 1) / 2;
  if (m > 0) {
    const int left_count = n_is_right ? d_count + m : n_count - m;
    run.SpreadPair(left_count, left, parent, separator, right, n_is_right ? n : d);
    MarkDirtyRegrouped(d_buffer);
    MarkDirtyRegrouped(n_buffer);
    MarkDirtyRegrouped(parent_buffer);
    return true;
  }
  if (run.Count() > tree.Items) return IsamCorrupt("repair: merge overfills");
  run.MergeLeft(left);
  CloseGap(parent, separator);
  MarkDirtyRegrouped(left_buffer);
  MarkDirtyRegrouped(parent_buffer);
  underflow = parent.Count() < tree.Half;
  return FreePage(right_buffer);
}

// Moves the largest entry of the subtree of page q (on `level`) over item
// m of the page on `target_level`, keeping that item's child.
bool ReplaceByPredecessor(Tree& tree, int32_t q, int level, int target_level, int m,
                          bool& underflow) {
  underflow = false;
  tree.Path[level] = q;
  PageBuffer* buffer = nullptr;
  if (!Fetch(tree, level, buffer)) return false;
  const PageView page(PageData(buffer));
  const int count = page.Count();
  const int32_t last = page.ChildAt(count);
  if (last != 0) {
    if (!CheckChild(tree, level, last)) return false;
    bool below = false;
    if (!ReplaceByPredecessor(tree, last, level + 1, target_level, m, below)) return false;
    return below ? RepairChild(tree, level, count, underflow) : true;
  }
  ItemSlot item = ReadItem(page, count);
  PageBuffer* target_buffer = nullptr;
  if (!Fetch(tree, target_level, target_buffer)) return false;
  PageView target(PageData(target_buffer));
  if (m > target.Count()) return IsamCorrupt("delete: item moved out of its page");
  if (!JournalPage(tree.File, target_buffer)) return false;
  SetSlotChild(item, target.Child(m));
  WriteItem(target, m, item);
  MarkDirtyAfterReplacement(target_buffer, m);
  if (!Fetch(tree, level, buffer)) return false;
  if (!JournalPage(tree.File, buffer)) return false;
  PageView leaf(PageData(buffer));
  leaf.SetCount(static_cast<uint16_t>(count - 1));
  MarkDirtyAfterRemoval(buffer, count);
  underflow = count - 1 < tree.Half;
  return true;
}

bool DeleteFrom(Tree& tree, int32_t p, int level, std::string_view key, int32_t ref, bool& deleted,
                bool& underflow) {
  underflow = false;
  if (p == 0) return true;
  tree.Path[level] = p;
  PageBuffer* buffer = nullptr;
  if (!Fetch(tree, level, buffer)) return false;
  PageView page(PageData(buffer));
  const int count = page.Count();
  const PageSearch s =
      SearchPageItems(page, count, key, ref, tree.Duplicates, SearchAid(buffer, count));
  const int32_t child = SearchChild(buffer, s.Position);
  bool below = false;
  if (s.Found != 0) {
    deleted = true;
    if (child == 0) {
      if (!JournalPage(tree.File, buffer)) return false;
      CloseGap(page, s.Found);
      MarkDirtyAfterRemoval(buffer, s.Found);
      underflow = page.Count() < tree.Half;
      return true;
    }
    if (!CheckChild(tree, level, child)) return false;
    if (!ReplaceByPredecessor(tree, child, level + 1, level, s.Found, below)) return false;
  } else {
    if (child == 0) return true;
    if (!CheckChild(tree, level, child)) return false;
    if (!DeleteFrom(tree, child, level + 1, key, ref, deleted, below)) return false;
  }
  return below ? RepairChild(tree, level, s.Position, underflow) : true;
}

std::string_view CutKey(std::string_view key) {
  return key.size() > kMaxKeyLength ? key.substr(0, kMaxKeyLength) : key;
}

// After an insertion that only put an item into a leaf, every page of the
// tree is where it was and the way down to each leaf is the one before:
// the path this insertion took stays good for the next search (as
// KeyExists leaves one), which may start from its leaf.
void RememberPlace(IndexedFile* file, const Tree& tree, std::string_view key) {
  SearchMemo& memo = file->Memo;
  memo.Index = tree.Number;
  memo.Root = tree.Descriptor->Root;
  memo.Depth = static_cast<uint8_t>(tree.Depth);
  for (int level = 1; level <= tree.Depth; ++level) {
    memo.Pages[level] = tree.Path[level];
    memo.Positions[level] = tree.Positions[level];
  }
  memo.Key.assign(key);
  memo.Exact = false;
  memo.Changes = file->IndexChanges;
}

void AddKeyBody(IndexedFile* file, int key_number, int32_t ref, std::string_view key) {
  Tree tree;
  if (!OpenTreeIndex(file, key_number, tree)) return;
  key = CutKey(key);
  if (static_cast<int>(key.size()) > tree.KeyLength) {
    IsamFail(kIsamKeyTooLong);
    return;
  }
  // A split must leave at least one item on either side.
  if (tree.Items < 2) {
    IsamCorrupt("add key: fewer than 2 items per page");
    return;
  }
  if (!SetInUpdateMark(file)) return;
  IndexDescriptor& d = *tree.Descriptor;
  d.PositionValid = 0;
  const SearchMemo& memo = file->Memo;
  if (memo.Changes == file->IndexChanges && memo.Index == key_number && memo.Root == d.Root &&
      memo.Key == key) {
    tree.Hint = &memo;
    tree.TrustHint = memo.Exact && !tree.Duplicates;
  }
  ++file->IndexChanges;

  bool inserted = false;
  Pending pending;
  if (!InsertInto(tree, d.Root, 1, 0, key, ref, inserted, pending)) return;
  if (pending.Has) {
    int32_t page_number = 0;
    PageBuffer* buffer = nullptr;
    if (!NewPage(file, page_number, buffer, key_number)) return;
    PageView root(PageData(buffer));
    root.SetCount(1);
    root.SetLeftmostChild(d.Root);
    Incoming{pending, ref, key}.PutAt(root.Slot(1));
    MarkDirty(buffer);
    d.Root = page_number;
    d.HeaderDirty = 1;
  }
  if (!inserted) {
    IsamFail(kIsamEntryExists);
    return;
  }
  if (!JournalHeader(file, key_number)) return;
  // The count comes from the file; let a damaged one wrap, not overflow.
  d.Entries = static_cast<int32_t>(static_cast<uint32_t>(d.Entries) + 1u);
  d.HeaderDirty = 1;
  if (!tree.Regrouped && !pending.Has) RememberPlace(file, tree, key);
}

void DeleteKeyBody(IndexedFile* file, int key_number, int32_t ref, std::string_view key) {
  Tree tree;
  if (!OpenTreeIndex(file, key_number, tree)) return;
  key = CutKey(key);
  if (!SetInUpdateMark(file)) return;
  IndexDescriptor& d = *tree.Descriptor;
  d.PositionValid = 0;
  ++file->IndexChanges;

  bool deleted = false;
  bool underflow = false;
  if (!DeleteFrom(tree, d.Root, 1, key, ref, deleted, underflow)) return;
  if (underflow) {
    PageBuffer* buffer = nullptr;
    if (!FetchTreePage(tree, d.Root, buffer, true)) return;
    const PageView root(PageData(buffer));
    if (root.Count() == 0) {
      const int32_t next_root = root.LeftmostChild();
      if (!JournalPage(file, buffer) || !FreePage(buffer)) return;
      d.Root = next_root;
      d.HeaderDirty = 1;
    }
  }
  if (!deleted) {
    IsamFail(kIsamEntryMissing);
    return;
  }
  if (!JournalHeader(file, key_number)) return;
  d.Entries = static_cast<int32_t>(static_cast<uint32_t>(d.Entries) - 1u);
  d.HeaderDirty = 1;
}

}  // namespace

void AddKey(IndexedFile* file, int key_number, int32_t ref, std::string_view key) {
  CallGuard guard(file, kUpdateDemands, key_number);
  if (!guard) return;
  if (!BeginJournaledOperation(file, kIsamAddKeyUndone)) return;
  AddKeyBody(file, key_number, ref, key);
  EndJournaledOperation(file, true, kIsamAddKeyUndone);
  if (!IsamSucceeded) file->Memo.Changes = 0;
}

void DeleteKey(IndexedFile* file, int key_number, int32_t ref, std::string_view key) {
  CallGuard guard(file, kUpdateDemands, key_number);
  if (!guard) return;
  if (!BeginJournaledOperation(file, kIsamDeleteKeyUndone)) return;
  DeleteKeyBody(file, key_number, ref, key);
  EndJournaledOperation(file, true, kIsamDeleteKeyUndone);
}

}  // namespace wortsieb
