#include "isam/tree_page.h"

#include "isam/status.h"

namespace wortsieb {

bool OpenTreeIndex(IndexedFile* file, int k, TreeIndex& index) {
  if (k < 1 || k >= static_cast<int>(file->descriptors.size())) {
    return IsamCorrupt("tree: index number without descriptor");
  }
  IndexDescriptor& d = file->descriptors[k];
  index.file = file;
  index.number = k;
  index.descriptor = &d;
  index.items = d.items_per_page == 0 ? kMaxItems : d.items_per_page;
  index.half = index.items / 2;
  index.key_length = d.key_length;
  index.duplicates = d.duplicates != 0;
  if (index.items > kMaxItems) return IsamCorrupt("tree: items per page above 62");
  if (index.key_length < 1 || index.key_length > kMaxKeyLength) {
    return IsamCorrupt("tree: key length outside 1..145");
  }
  if (d.root < 0 || d.root > d.allocated) return IsamCorrupt("tree: root outside the index");
  return true;
}

bool FetchTreePage(const TreeIndex& index, int32_t page, PageBuffer*& buffer, bool allow_empty) {
  const int32_t allocated = index.descriptor->allocated;
  if (page < 1 || page > allocated) return IsamCorrupt("tree: page number outside the index");
  if (!FetchPage(index.file, page, index.number, buffer)) return false;
  const PageView view(PageData(buffer));
  const int count = view.Count();
  if (count < (allow_empty ? 0 : 1) || count > index.items) return IsamCorrupt("tree: item count outside 1..items");
  if (PageChecked(buffer)) return true;
  const bool leaf = IsLeaf(view);
  if (!leaf && (view.LeftmostChild() < 1 || view.LeftmostChild() > allocated)) {
    return IsamCorrupt("tree: leftmost child outside the index");
  }
  for (int i = 1; i <= count; ++i) {
    if (view.KeyLength(i) > index.key_length) return IsamCorrupt("tree: key longer than the index's");
    const int32_t child = view.Child(i);
    if (leaf ? child != 0 : (child < 1 || child > allocated)) {
      return IsamCorrupt("tree: child page outside the index or leaf mixed with branch");
    }
  }
  MarkPageChecked(buffer);
  return true;
}

}  // namespace wortsieb
