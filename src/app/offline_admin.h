// The console administration of the rule table: delete all rules of a
// user ("-d"), list them ("-q"), list every rule ("-l"). The rules are
// walked in the order of key 1. A table that could not be opened, and a
// walk that a table error ended or that met an unreadable rule, get the
// line of UnreadableRulesLine (UnreadableTableLine for "-l") after what
// the walk did; the status of a removal is not examined. A stop signal
// ends a walk after the rule in hand, its line told.
#pragma once

#include <string>

#include "store/filter_rule.h"

namespace wortsieb {

class FilterProgram;

// Prints "Lösche: " and the upper-case name for each rule of the user and
// removes it.
void DeleteUser(FilterProgram& program, const std::string& user_name);

// Prints the listing line of each rule of the user.
void QueryUser(const FilterProgram& program, const std::string& user_name);

// Prints the listing line of every rule of the table.
void ListAllRules(const FilterProgram& program);

// user|TRUE or FALSE|group|sender pattern|subject pattern|line length,
// the texts trimmed, e.g. "HANS WURST|FALSE||MEIER||0".
std::string RuleListingLine(const FilterRule& rule);

}  // namespace wortsieb
