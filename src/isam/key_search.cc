// Searching an index: locate, the step to the next entry, and the four
// search entry points. Locate records the way down in the Path of the
// index's descriptor; the step to the next entry continues from there.

#include <cstring>
#include <string>
#include <string_view>

#include "isam/call_guard.h"
#include "isam/isam.h"
#include "isam/key_order.h"
#include "isam/status.h"
#include "isam/tree_page.h"

namespace wortsieb {
namespace {

constexpr unsigned kSearchDemands = kReadLock | kKeyNumber;

std::string_view CutKey(std::string_view key) {
  return key.size() > kMaxKeyLength ? key.substr(0, kMaxKeyLength) : key;
}

// A failure without a number of its own, or one of the search misses,
// becomes the miss of the calling entry point; page errors stay.
void FailAsMiss(uint16_t miss) {
  if (IsamError == 0 || IsSearchMiss(IsamError)) IsamFail(miss);
}

// The order of (key, ref) against item i of the page, from the aid's
// prefixes where they differ, from the item's key where they are equal or
// there is no aid.
int CompareWithItem(std::string_view key, uint64_t prefix, int32_t ref, const PageView& page, int i,
                    const uint64_t* aid, bool use_references) {
  if (aid && aid[i - 1] != prefix) return prefix < aid[i - 1] ? -1 : 1;
  return CompareEntries(key, ref, page.Key(i), page.Ref(i), use_references);
}

// An entry that bounds a subtree from one side, copied out of its page
// (the pages below may evict it); unset: no bound on that side.
class EntryBound {
 public:
  void Take(const PageView& page, int i) {
    length_ = page.KeyLength(i);
    std::memcpy(bytes_, page.Slot(i) + 9, length_);
    ref_ = page.Ref(i);
    set_ = true;
  }
  // Item i of the page lies above a lower bound, or below an upper one.
  bool Below(const PageView& page, int i, bool use_references) const {
    return !set_ || CompareEntries(View(), ref_, page.Key(i), page.Ref(i), use_references) < 0;
  }
  bool Above(const PageView& page, int i, bool use_references) const {
    return !set_ || CompareEntries(View(), ref_, page.Key(i), page.Ref(i), use_references) > 0;
  }

 private:
  std::string_view View() const { return {bytes_, length_}; }

  char bytes_[kMaxKeyLength] = {};
  size_t length_ = 0;
  int32_t ref_ = 0;
  bool set_ = false;
};

// Locates (key, ref) and records the path. `found` tells whether an equal
// entry was met (ref then holds its data reference); false only for an
// engine error.
bool Locate(const TreeIndex& index, int32_t& ref, std::string_view key, bool& found) {
  IndexDescriptor& d = *index.Descriptor;
  // A key after the first and at most the last entry of the leaf that the
  // valid path ends in lies in that leaf, and the way down to it is the
  // recorded one: the search needs only that page. A walk in key order
  // meets this on all but the last entry of every leaf, and there the key
  // lies just after the recorded entry: two comparisons place it.
  if (d.PositionValid && d.Depth >= 1 && d.Depth <= kMaxTreeDepth) {
    PageBuffer* buffer = nullptr;
    if (!FetchTreePage(index, d.Path[d.Depth].Page, buffer)) return false;
    const PageView page(PageData(buffer));
    const int count = page.Count();
    const int at = d.Path[d.Depth].Position;
    // The aid, where the last search left it, places most keys without a
    // look at the items' own keys.
    const uint64_t* aid = BuiltSearchAid(buffer, count);
    const uint64_t prefix = aid ? KeyPrefix(key) : 0;
    const bool duplicates = index.Duplicates;
    if (IsLeaf(page) && at >= 1 && at < count &&
        CompareWithItem(key, prefix, ref, page, at, aid, duplicates) > 0) {
      const int r = CompareWithItem(key, prefix, ref, page, at + 1, aid, duplicates);
      if (r <= 0) {
        found = r == 0;
        if (found) ref = page.Ref(at + 1);
        d.Path[d.Depth].Position = static_cast<uint8_t>(found ? at + 1 : at);
        return true;
      }
    }
    if (IsLeaf(page) && CompareWithItem(key, prefix, ref, page, 1, aid, duplicates) > 0 &&
        CompareWithItem(key, prefix, ref, page, count, aid, duplicates) <= 0) {
      const PageSearch s =
          SearchPageItems(page, count, key, ref, index.Duplicates, SearchAid(buffer, count));
      found = s.Found != 0;
      if (found) ref = page.Ref(s.Found);
      d.Path[d.Depth].Position = static_cast<uint8_t>(found ? s.Found : s.Position);
      return true;
    }
  }
  d.PositionValid = 0;
  d.Depth = 0;
  found = false;
  int32_t p = d.Root;
  // The entries of a subtree lie between the items of its parents that
  // enclose the way down: a page whose items leave those bounds, or that
  // holds fewer items than every page below the root holds, is damaged,
  // and a search in it would miss entries.
  EntryBound lower;
  EntryBound upper;
  while (p != 0 && !found) {
    if (d.Depth >= kMaxTreeDepth) return IsamCorrupt("locate: tree deeper than 8 levels");
    ++d.Depth;
    d.Path[d.Depth].Page = p;
    PageBuffer* buffer = nullptr;
    if (!FetchTreePage(index, p, buffer)) return false;
    const PageView page(PageData(buffer));
    const int count = page.Count();
    if (d.Depth > 1 && count < index.Half) return IsamCorrupt("locate: page below half full");
    if (!lower.Below(page, 1, index.Duplicates) || !upper.Above(page, count, index.Duplicates)) {
      return IsamCorrupt("locate: page outside the bounds of its parents");
    }
    const PageSearch s =
        SearchPageItems(page, count, key, ref, index.Duplicates, SearchAid(buffer, count));
    if (s.Found != 0) {
      found = true;
      ref = page.Ref(s.Found);
      d.Path[d.Depth].Position = static_cast<uint8_t>(s.Found);
    } else {
      d.Path[d.Depth].Position = static_cast<uint8_t>(s.Position);
      p = SearchChild(buffer, s.Position);
      if (p != 0) {
        if (s.Position >= 1) lower.Take(page, s.Position);
        if (s.Position < count) upper.Take(page, s.Position + 1);
      }
    }
  }
  if (!found) {
    while (d.Depth >= 1 && d.Path[d.Depth].Position == 0) --d.Depth;
  }
  d.PositionValid = 1;
  return true;
}

// Steps from the recorded position to the next entry: key and ref receive
// it. Fails with kIsamPastLastKey after the last entry (and in an empty index).
bool NextEntry(const TreeIndex& index, int32_t& ref, std::string& key) {
  IndexDescriptor& d = *index.Descriptor;
  if (!d.PositionValid) {
    int32_t search_ref = ref;
    bool found = false;
    if (!Locate(index, search_ref, key, found)) return false;
  }
  d.PositionValid = 0;
  if (d.Depth > kMaxTreeDepth) return IsamCorrupt("next entry: path deeper than 8 levels");

  PageBuffer* buffer = nullptr;
  int32_t p = d.Root;
  if (d.Depth != 0) {
    if (!FetchTreePage(index, d.Path[d.Depth].Page, buffer)) return false;
    const PageView page(PageData(buffer));
    if (d.Path[d.Depth].Position > page.Count()) return IsamCorrupt("next entry: stale position");
    p = page.ChildAt(d.Path[d.Depth].Position);
  }
  while (p != 0) {
    if (d.Depth >= kMaxTreeDepth) return IsamCorrupt("next entry: tree deeper than 8 levels");
    ++d.Depth;
    d.Path[d.Depth] = PathEntry{p, 0};
    if (!FetchTreePage(index, p, buffer)) return false;
    const PageView below(PageData(buffer));
    if (d.Depth > 1 && below.Count() < index.Half) {
      return IsamCorrupt("next entry: page below half full");
    }
    p = below.LeftmostChild();
  }
  if (d.Depth == 0) {
    d.PositionValid = 1;
    return IsamFail(kIsamPastLastKey);
  }
  // The buffer holds the page on level depth already: the one the path
  // ended in, or the last one the walk down fetched.
  while (d.Depth > 1 && d.Path[d.Depth].Position >= PageView(PageData(buffer)).Count()) {
    --d.Depth;
    if (!FetchTreePage(index, d.Path[d.Depth].Page, buffer)) return false;
  }
  const PageView page(PageData(buffer));
  PathEntry& at = d.Path[d.Depth];
  if (at.Position < page.Count()) {
    ++at.Position;
    // The next entry lies behind the one the step starts from; in a
    // damaged tree it may not, and a walk would go back or round.
    if (CompareEntries(page.Key(at.Position), page.Ref(at.Position), key, ref, index.Duplicates) <=
        0) {
      return IsamCorrupt("next entry: not behind the entry before it");
    }
    key.assign(page.Key(at.Position));
    ref = page.Ref(at.Position);
  } else {
    d.Depth = 0;
  }
  d.PositionValid = 1;
  if (d.Depth == 0) return IsamFail(kIsamPastLastKey);
  return true;
}

// SearchKey without the guard (SearchKeyGreater runs it too).
bool SearchAtOrAfter(const TreeIndex& index, int32_t& ref, std::string& key) {
  ref = 0;
  bool found = false;
  if (!Locate(index, ref, key, found)) return false;
  if (found) return true;
  ResetIsamStatus();
  return NextEntry(index, ref, key);
}

}  // namespace

void FindKey(IndexedFile* file, int key_number, int32_t& ref, std::string_view key) {
  CallGuard guard(file, kSearchDemands, key_number);
  if (!guard) return;
  TreeIndex index;
  if (!OpenTreeIndex(file, key_number, index)) return;
  key = CutKey(key);
  ref = 0;
  bool found = false;
  bool ok = Locate(index, ref, key, found);
  if (ok && !found) {
    ok = false;
    if (index.Duplicates) {
      // (key, 0) precedes every entry with this key: the next entry is the
      // first of them, if there is one.
      std::string work(key);
      int32_t work_ref = ref;
      if (NextEntry(index, work_ref, work) && work == key) {
        ref = work_ref;
        ok = true;
      }
    }
  }
  if (ok) {
    ResetIsamStatus();
  } else {
    FailAsMiss(kIsamKeyNotFound);
  }
}

void SearchKey(IndexedFile* file, int key_number, int32_t& ref, std::string& key) {
  CallGuard guard(file, kSearchDemands, key_number);
  if (!guard) return;
  TreeIndex index;
  if (!OpenTreeIndex(file, key_number, index)) return;
  if (!SearchAtOrAfter(index, ref, key)) FailAsMiss(kIsamNoKeyAtOrAfter);
}

void SearchKeyGreater(IndexedFile* file, int key_number, int32_t& ref, std::string& key) {
  CallGuard guard(file, kSearchDemands, key_number);
  if (!guard) return;
  TreeIndex index;
  if (!OpenTreeIndex(file, key_number, index)) return;
  const size_t lk = static_cast<size_t>(index.KeyLength);
  if (key.size() < lk) {
    key.push_back('\0');
    if (key.size() > kMaxKeyLength) key.resize(kMaxKeyLength);
  } else {
    // Count the first Lk bytes up as a base-256 number. The bytes that
    // wrap to 0 are dropped with everything after them: no key of at most
    // Lk bytes lies between the old key and the shortened one, while the
    // unshortened one would pass over the entry that equals the shortened
    // key.
    size_t i = lk;
    while (i > 0) {
      auto& byte = reinterpret_cast<unsigned char&>(key[i - 1]);
      ++byte;
      // byte is the key's own byte and wraps to 0 after 255.
      // cppcheck-suppress knownConditionTrueFalse
      if (byte != 0) break;
      --i;
    }
    if (i == 0) {
      IndexDescriptor& d = *index.Descriptor;
      d.Depth = 0;
      d.PositionValid = 1;
      IsamFail(kIsamNoKeyAfter);
      return;
    }
    key.resize(i);
  }
  if (!SearchAtOrAfter(index, ref, key)) FailAsMiss(kIsamNoKeyAfter);
}

bool KeyExists(IndexedFile* file, int key_number, int32_t ref, std::string_view key) {
  CallGuard guard(file, kSearchDemands, key_number);
  if (!guard) return false;
  TreeIndex index;
  if (!OpenTreeIndex(file, key_number, index)) return false;
  key = CutKey(key);
  const bool use_references = index.Duplicates && ref != 0;
  SearchMemo& memo = file->Memo;
  // The leaf the last search or insertion ended in, while the index is as
  // it left it, holds every entry between its first and last item: a key
  // found there exists, and one that falls between two of its items exists
  // nowhere else, and the way down to it stays the one remembered.
  if (memo.Changes == file->IndexChanges && memo.Index == key_number &&
      memo.Root == index.Descriptor->Root && memo.Depth >= 1 && memo.Depth <= kMaxTreeDepth) {
    PageBuffer* buffer = nullptr;
    if (!FetchTreePage(index, memo.Pages[memo.Depth], buffer)) return false;
    const PageView page(PageData(buffer));
    const int count = page.Count();
    if (IsLeaf(page)) {
      const PageSearch s =
          SearchPageItems(page, count, key, ref, use_references, SearchAid(buffer, count));
      if (s.Found != 0) return true;
      if (s.Position >= 1 && s.Position < count) {
        memo.Positions[memo.Depth] = static_cast<uint8_t>(s.Position);
        memo.Key.assign(key);
        memo.Exact = true;
        return false;
      }
    }
  }
  memo.Changes = 0;
  int32_t p = index.Descriptor->Root;
  int depth = 0;
  for (; p != 0; ++depth) {
    if (depth >= kMaxTreeDepth) return IsamCorrupt("key exists: tree deeper than 8 levels");
    PageBuffer* buffer = nullptr;
    if (!FetchTreePage(index, p, buffer)) return false;
    const PageView page(PageData(buffer));
    const int count = page.Count();
    const PageSearch s =
        SearchPageItems(page, count, key, ref, use_references, SearchAid(buffer, count));
    if (s.Found != 0) return true;
    memo.Pages[depth + 1] = p;
    memo.Positions[depth + 1] = static_cast<uint8_t>(s.Position);
    p = SearchChild(buffer, s.Position);
  }
  // Not found: the place does not depend on a data reference, so that an
  // AddKey of this key may start from it.
  memo.Index = key_number;
  memo.Root = index.Descriptor->Root;
  memo.Depth = static_cast<uint8_t>(depth);
  memo.Key.assign(key);
  memo.Exact = true;
  memo.Changes = file->IndexChanges;
  return false;
}

}  // namespace wortsieb
