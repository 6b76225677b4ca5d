// The console line of an action that needs rules and could not read them
// from the table: it names whose rules and the table's error number, so
// that a failure of the table never passes for a user without rules.
//   Filter für "Hans Wurst" konnten nicht gelesen werden! Isamerror: 10170
//   Filter konnten nicht gelesen werden! Isamerror: 10170   (every rule)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wortsieb {

// The rules of one user (the name as the caller was given it).
std::string UnreadableRulesLine(std::string_view user_name, uint16_t error);

// The rules of the whole table.
std::string UnreadableTableLine(uint16_t error);

}  // namespace wortsieb
