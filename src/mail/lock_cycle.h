// The end of a lock cycle of the rule table, as the jobs that tell of
// changes need it: whether the changes made under the lock are in the files
// once the lock is given back. A cycle whose unlock fails keeps the lock
// (the engine took back what it could not write, or holds it for the next
// attempt); the end is tried once more, and a lock that an earlier failed
// cycle left held is given back with it. The changes count as in the table
// only when the lock is given back and the journal did not take them back.
#pragma once

#include <cstdint>
#include <string>

namespace wortsieb {

class KeyedTable;

// The outermost unlock of a cycle the caller locked: 0 when the lock is
// given back, else the unlock's failure.
uint16_t EndLockCycle(KeyedTable& table);

// After a change that ran under a lock of its own (the operation's own
// Lock and Unlock, its error given): 0 when the change is in the files, else
// its failure (undone when the journal took a change back that the
// operation reported done). A change whose own unlock failed and whose end
// then got through counts as done when in_table, asked of the table once
// the lock is given back, finds it there.
template <typename InTable>
uint16_t ChangeOutcome(KeyedTable& table, uint16_t error, uint16_t undone, InTable in_table);

// Whether an exact search of key 1 misses the key: a removal whose unlock
// failed and then got through is in the table when it does.
bool KeyGone(KeyedTable& table, std::string key);

// Whether the lock is still held (an unlock failed), and whether the
// journal took the cycle's changes back.
bool LockStillHeld(const KeyedTable& table);
bool CycleTakenBack(KeyedTable& table);

template <typename InTable>
uint16_t ChangeOutcome(KeyedTable& table, uint16_t error, uint16_t undone, InTable in_table) {
  const bool unlock_failed = LockStillHeld(table);
  if (unlock_failed && EndLockCycle(table) != 0) return error != 0 ? error : undone;
  if (CycleTakenBack(table)) return error != 0 ? error : undone;
  if (error != 0 && unlock_failed && in_table()) return 0;
  return error;
}

}  // namespace wortsieb
