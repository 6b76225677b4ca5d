// A structural check of one whole index, for tests and for deciding on a
// repair. It reads every page of the tree and the index's free chain and
// changes nothing (the engine status is restored afterwards). It returns
// "" for a sound index, else a description of the first fault it met:
// entries out of order, a page outside the root with fewer than a div 2
// or more than a items, leaves at different depths, a tree deeper than 8
// levels, a page reached twice, an entry count that differs from the
// header's, a free chain that is damaged, meets the tree, or does not
// account with the tree for every allocated page, or a buffered page of
// the file whose search aid no longer matches it.
#pragma once

#include <string>

#include "isam/indexed_file.h"

namespace wortsieb {

std::string CheckIndexTree(IndexedFile* file, int key_number);

// The checks of every index of the file; "" when all are sound.
std::string CheckAllIndexTrees(IndexedFile* file);

}  // namespace wortsieb
