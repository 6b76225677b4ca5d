/*
 * Checks an index and its pages before the tree code relies on them. OpenTreeIndex takes the
 * limits from the descriptor into a TreeIndex, and FetchTreePage holds pages against those limits.
 * Page number and item count are tested on each fetch, keys and children only until the page is
 * marked checked.
 */
#include "isam/tree_page.h"

#include "isam/key_order.h"
#include "isam/status.h"

namespace wortsieb {

bool OpenTreeIndex(IndexedFile* file, int k, TreeIndex& index) {
  if (k < 1 || k >= static_cast<int>(file->Descriptors.size())) {
    return IsamCorrupt("tree: index number without descriptor");
  }
  IndexDescriptor& d = file->Descriptors[k];
  index.File = file;
  index.Number = k;
  index.Descriptor = &d;
  // 0 stands for the full 62 items, which makes Half 31.
  index.Items = d.ItemsPerPage == 0 ? kMaxItems : d.ItemsPerPage;
  index.Half = index.Items / 2;
  index.KeyLength = d.KeyLength;
  index.Duplicates = d.Duplicates != 0;
  if (index.Items > kMaxItems) return IsamCorrupt("tree: items per page above 62");
  if (index.KeyLength < 1 || index.KeyLength > kMaxKeyLength) {
    return IsamCorrupt("tree: key length outside 1..145");
  }
  // Root 0 passes here, but FetchTreePage refuses page 0, so callers must test the root first.
  if (d.Root < 0 || d.Root > d.Allocated) return IsamCorrupt("tree: root outside the index");
  return true;
}

bool FetchTreePage(const TreeIndex& index, int32_t page, PageBuffer*& buffer, bool allow_empty) {
  const int32_t allocated = index.Descriptor->Allocated;
  if (page < 1 || page > allocated) return IsamCorrupt("tree: page number outside the index");
  if (!FetchPage(index.File, page, index.Number, buffer)) return false;
  const PageView view(PageData(buffer));
  // Tested even for a checked page, as allow_empty may differ between calls.
  const int count = view.Count();
  if (count < (allow_empty ? 0 : 1) || count > index.Items)
    return IsamCorrupt("tree: item count outside 1..items");
  if (PageChecked(buffer)) return true;
  const bool leaf = IsLeaf(view);
  if (!leaf && (view.LeftmostChild() < 1 || view.LeftmostChild() > allocated)) {
    return IsamCorrupt("tree: leftmost child outside the index");
  }
  for (int i = 1; i <= count; ++i) {
    if (view.KeyLength(i) > index.KeyLength)
      return IsamCorrupt("tree: key longer than the index's");
    const int32_t child = view.Child(i);
    if (leaf ? child != 0 : (child < 1 || child > allocated)) {
      return IsamCorrupt("tree: child page outside the index or leaf mixed with branch");
    }
    // Equal neighbours fail too: entries must rise strictly.
    if (i > 1 && CompareEntries(view.Key(i - 1), view.Ref(i - 1), view.Key(i), view.Ref(i),
                                index.Duplicates) >= 0) {
      return IsamCorrupt("tree: items out of order");
    }
  }
  // Set only after the whole page passed, so a page that failed is not taken as checked by a later
  // fetch.
  MarkPageChecked(buffer);
  return true;
}

}  // namespace wortsieb
