/*
 * Keeps the outcome of the last operation in two process-wide variables and maps error numbers to
 * classes through a table expanded from one macro list. IsamCorrupt notes the site of the failure,
 * then fails through IsamFail like other errors.
 */
#include "isam/status.h"

#include <algorithm>
#include <iterator>

#include "isam/error_numbers.h"

namespace wortsieb {

uint8_t IsamSucceeded = 1;
uint16_t IsamError = 0;

namespace {
// Only the pointer is kept, so the text passed to IsamCorrupt must outlive the call, as a literal
// does.
const char* last_corruption_site = "";
}  // namespace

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

namespace {
constexpr IsamErrorInfo kErrorTable[] = {
#define WORTSIEB_ISAM_ERROR_ROW(name, number, error_class, meaning) \
  {number, IsamErrorClass{error_class}, meaning},
    WORTSIEB_ISAM_ERRORS(WORTSIEB_ISAM_ERROR_ROW)
#undef WORTSIEB_ISAM_ERROR_ROW
};
}  // namespace

std::span<const IsamErrorInfo> IsamErrorTable() { return kErrorTable; }

const IsamErrorInfo* FindIsamError(uint16_t number) {
  const auto* end = std::end(kErrorTable);
  // A binary search: the rows of the macro list must stand in ascending order of number.
  const auto* it =
      std::lower_bound(std::begin(kErrorTable), end, number,
                       [](const IsamErrorInfo& e, uint16_t n) { return e.Number < n; });
  return it != end && it->Number == number ? it : nullptr;
}

// A listed number keeps the class of its row, even where a range test below would also match.
IsamErrorClass ErrorClassOf(uint16_t error) {
  if (error == 0) return kErrorClassNone;
  if (const IsamErrorInfo* info = FindIsamError(error)) return info->ErrorClass;
  // Numbers outside the list (a log error 9500 + n, or a foreign program's
  // number) fall into the class of their range.
  if (IsSearchMiss(error)) return kErrorClassNotFound;
  if (IsUndoneChange(error)) return kErrorClassUndone;
  return kErrorClassOther;
}

IsamErrorClass ErrorClass() { return ErrorClassOf(IsamError); }

}  // namespace wortsieb
