#include "mail/lock_cycle.h"

#include "store/keyed_table.h"

namespace wortsieb {

uint16_t EndLockCycle(KeyedTable& table) {
  uint16_t error = 0;
  table.Unlock(error);
  // Once more: what the engine could not write it still holds or took back.
  if (error != 0) table.Unlock(error);
  while (error == 0 && table.LockCount != 0) table.Unlock(error);
  return error;
}

bool LockStillHeld(const KeyedTable& table) { return table.LockCount != 0; }

bool CycleTakenBack(KeyedTable& table) { return table.ChangesUndone(); }

}  // namespace wortsieb
