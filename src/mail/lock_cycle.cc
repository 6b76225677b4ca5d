#include "mail/lock_cycle.h"

#include "isam/error_numbers.h"
#include "store/keyed_table.h"
#include "store/rule_cursor.h"

namespace wortsieb {

uint16_t EndLockCycle(KeyedTable& table) {
  uint16_t error = table.Unlock();
  // Once more: what the engine could not write it still holds or took back.
  if (error != 0) error = table.Unlock();
  while (error == 0 && table.LockCount != 0) error = table.Unlock();
  return error;
}

bool KeyGone(KeyedTable& table, std::string key) {
  int32_t ref = 0;
  return IsSearchMiss(table.LocateKey(key, kRuleKey, true, ref));
}

bool LockStillHeld(const KeyedTable& table) { return table.LockCount != 0; }

bool CycleTakenBack(KeyedTable& table) { return table.ChangesUndone(); }

}  // namespace wortsieb
