#include "app/offline_admin.h"

#include "app/filter_program.h"
#include "store/keyed_table.h"
#include "store/rule_cursor.h"
#include "util/console.h"
#include "util/cp437.h"
#include "util/text.h"

namespace wortsieb {

std::string RuleListingLine(const FilterRule& rule) {
  std::string line = Trim(rule.UserName());
  line += rule.DeleteAll() != 0 ? "|TRUE|" : "|FALSE|";
  line += Trim(rule.Group());
  line += '|';
  line += Trim(rule.SenderPattern());
  line += '|';
  line += Trim(rule.SubjectPattern());
  line += '|';
  line += NumberText(rule.LineLength(), 0);
  return line;
}

void DeleteUser(FilterProgram& program, const std::string& user_name) {
  static const std::string kDeleting = Cp437("Lösche: ");
  // The rule buffer holds only the name: each line shows the upper-case name.
  FilterRule name_only;
  name_only.SetUserName(CutText(UpperCase(user_name), kUserNameWidth));
  const std::string line = kDeleting + Trim(program.Table->BuildKey(name_only.data(), kRuleKey));
  for (RuleCursor rules = RuleCursor::OfUser(*program.Table, user_name); rules.AtRule();
       rules.Next()) {
    ConsoleLine(line);
    uint16_t error = 0;
    program.Table->RemoveRecord(rules.Ref(), error);
  }
}

void QueryUser(FilterProgram& program, const std::string& user_name) {
  FilterRule rule;
  for (RuleCursor rules = RuleCursor::OfUser(*program.Table, user_name); rules.AtRule();
       rules.Next()) {
    if (rules.Read(rule)) ConsoleLine(RuleListingLine(rule));
  }
}

void ListAllRules(FilterProgram& program) {
  FilterRule rule;
  for (RuleCursor rules = RuleCursor::All(*program.Table); rules.AtRule(); rules.Next()) {
    if (rules.Read(rule)) ConsoleLine(RuleListingLine(rule));
  }
}

}  // namespace wortsieb
