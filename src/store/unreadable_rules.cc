/*
 * Builds two German console messages with a shared ending, so the error number reads the same in
 * both.
 */
#include "store/unreadable_rules.h"

#include "util/cp437.h"
#include "util/text.h"

namespace wortsieb {
namespace {

std::string Tail(uint16_t error) {
  return " konnten nicht gelesen werden! Isamerror: " + NumberText(error, 0);
}

}  // namespace

std::string UnreadableRulesLine(std::string_view user_name, uint16_t error) {
  // Converted once, on the first call; the user name is appended unconverted.
  static const std::string kFor = Cp437("Filter für \"");
  return kFor + std::string(user_name) + "\"" + Tail(error);
}

std::string UnreadableTableLine(uint16_t error) { return "Filter" + Tail(error); }

}  // namespace wortsieb
