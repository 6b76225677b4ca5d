// The list of all constructed keyed tables, in order of construction. A
// table enters it when it is constructed and leaves it when destroyed; the
// list does not own the tables. It lives for the whole run.
#pragma once

#include <cstddef>
#include <vector>

namespace wortsieb {

class KeyedTable;

class TableList {
 public:
  void Add(KeyedTable* table);
  void Remove(KeyedTable* table);
  size_t Count() const { return tables_.size(); }
  KeyedTable* At(size_t index) const { return tables_[index]; }

  // OpenTable for every table that the engine does not report open.
  void OpenAll();
  // CloseTable for every table that the engine reports open.
  void CloseAll();

  // Empties the list and makes room for 10 tables (store start-up).
  void Reset();

 private:
  std::vector<KeyedTable*> tables_;
};

// The one list of the process.
TableList& Tables();

}  // namespace wortsieb
