#include "isam/status.h"

namespace wortsieb {

uint8_t IsamSucceeded = 1;
uint16_t IsamError = 0;

namespace {
const char* last_corruption_site = "";
}  // namespace

void ResetIsamStatus() {
  IsamSucceeded = 1;
  IsamError = 0;
}

bool IsamFail(uint16_t error) {
  IsamSucceeded = 0;
  IsamError = error;
  return false;
}

bool IsamCorrupt(const char* where, uint16_t error) {
  last_corruption_site = where;
  return IsamFail(error);
}

const char* LastCorruptionSite() { return last_corruption_site; }

uint16_t ErrorClassOf(uint16_t error) {
  switch (error) {
    case 0:
      return 0;
    case 9903:
    case 10410:
      return 1;
    case 9900:
    case 10065:
    case 10110:
    case 10306:
    case 10330:
    case 10332:
    case 10335:
    case 10355:
    case 10360:
    case 10390:
    case 10397:
    case 10399:
      return 2;
    default:
      break;
  }
  if (error >= 10200 && error <= 10299) return 1;
  if (error >= 10001 && error <= 10009) return 3;
  return 4;
}

uint16_t ErrorClass() { return ErrorClassOf(IsamError); }

}  // namespace wortsieb
