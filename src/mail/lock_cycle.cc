#include "mail/lock_cycle.h"

#include "isam/error_numbers.h"
#include "store/keyed_table.h"
#include "store/rule_cursor.h"

namespace wortsieb {

uint16_t EndLockCycle(KeyedTable& table) {
  uint16_t error = 0;
  table.Unlock(error);
  // Once more: what the engine could not write it still holds or took back.
  if (error != 0) table.Unlock(error);
  while (error == 0 && table.LockCount != 0) table.Unlock(error);
  return error;
}

bool KeyGone(KeyedTable& table, std::string key) {
  int32_t ref = 0;
  uint16_t error = 0;
  table.LocateKey(key, kRuleKey, true, ref, error);
  return IsSearchMiss(error);
}

bool LockStillHeld(const KeyedTable& table) { return table.LockCount != 0; }

bool CycleTakenBack(KeyedTable& table) { return table.ChangesUndone(); }

}  // namespace wortsieb
