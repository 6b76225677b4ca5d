// The engine's process-wide status. Every entry point resets it first; a
// failing operation leaves IsamSucceeded 0 and the number of the failure
// that stopped it in IsamError. Callers above the engine test these two
// values; nothing in the engine throws.
#pragma once

#include <cstdint>

#include "isam/error_numbers.h"

namespace wortsieb {

extern uint8_t IsamSucceeded;  // 1 = the last operation succeeded
extern uint16_t IsamError;     // 0 = none

// IsamSucceeded := 1, IsamError := 0. Inline: every entry point passes here.
inline void ResetIsamStatus() {
  IsamSucceeded = 1;
  IsamError = 0;
}

// IsamSucceeded := 0, IsamError := error. Returns false, so that a failing
// step can say `return IsamFail(kIsamDamaged);`.
bool IsamFail(uint16_t error);

// For bytes read from a file that contradict the format: records where the
// check fired (for the debugger and for tests) and fails with error, which
// is kIsamDamaged for a damaged chain or page unless the caller names another.
bool IsamCorrupt(const char* where, uint16_t error = kIsamDamaged);

// Where the last IsamCorrupt fired, or "" (tests and diagnostics).
const char* LastCorruptionSite();

// The class of the current IsamError.
IsamErrorClass ErrorClass();

// The class of any error number.
IsamErrorClass ErrorClassOf(uint16_t error);

}  // namespace wortsieb
