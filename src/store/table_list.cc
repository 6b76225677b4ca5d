/*
 * Keeps pointers to the keyed tables and opens or closes them in list order, asking the engine for
 * each table's state first, so tables already in the wanted state are left alone.
 */
#include "store/table_list.h"

#include <algorithm>

#include "isam/isam.h"
#include "store/keyed_table.h"

namespace wortsieb {

void TableList::Add(KeyedTable* table) {
  // Room grows in tens: a full list of 10 gets places for 20.
  if (tables_.size() == tables_.capacity()) tables_.reserve(tables_.size() + 10);
  tables_.push_back(table);
}

void TableList::Remove(KeyedTable* table) {
  auto it = std::find(tables_.begin(), tables_.end(), table);
  // A table not in the list, for example after Reset, is ignored.
  if (it != tables_.end()) tables_.erase(it);
}

void TableList::OpenAll() {
  for (KeyedTable* table : tables_) {
    if (!IsIndexedFileOpen(table->Handle)) table->OpenTable();
  }
}

void TableList::CloseAll() {
  for (KeyedTable* table : tables_) {
    if (IsIndexedFileOpen(table->Handle)) table->CloseTable();
  }
}

void TableList::Reset() {
  tables_.clear();
  tables_.reserve(10);
}

TableList& Tables() {
  static TableList list;
  return list;
}

}  // namespace wortsieb
