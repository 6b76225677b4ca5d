#include "app/offline_admin.h"

#include "app/filter_program.h"
#include "isam/error_numbers.h"
#include "mail/lock_cycle.h"
#include "store/keyed_table.h"
#include "store/rule_cursor.h"
#include "store/unreadable_rules.h"
#include "util/console.h"
#include "util/cp437.h"
#include "util/stop_signals.h"
#include "util/text.h"

namespace wortsieb {
namespace {

// The line for a table that could not be opened or read: of the user's
// rules, or of every rule when user_name is null.
void SayUnreadable(const std::string* user_name, uint16_t error) {
  ConsoleLine(user_name != nullptr ? UnreadableRulesLine(*user_name, error)
                                   : UnreadableTableLine(error));
}

// False, after its line, when the table could not be opened.
bool TableOpened(const FilterProgram& program, const std::string* user_name) {
  if (program.TableOpenError == 0) return true;
  SayUnreadable(user_name, program.TableOpenError);
  return false;
}

// After a walk: its line when a failure of the table ended it or met it.
void SayFailure(const RuleCursor& rules, const std::string* user_name) {
  if (rules.Error() != 0) SayUnreadable(user_name, rules.Error());
}

// The line for a rule of the user that could not be deleted.
std::string NotDeletedLine(const std::string& user_name, uint16_t error) {
  static const std::string kFor = Cp437("Filter für \"");
  static const std::string kNot = Cp437("\" konnten nicht gelöscht werden! Isamerror: ");
  return kFor + user_name + kNot + NumberText(error, 0);
}

}  // namespace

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
  if (!TableOpened(program, &user_name)) return;
  // The rule buffer holds only the name: each line shows the upper-case name.
  FilterRule name_only;
  name_only.SetUserName(CutText(UpperCase(user_name), kUserNameWidth));
  const std::string line = kDeleting + Trim(program.Table->BuildKey(name_only.data(), kRuleKey));
  RuleCursor rules = RuleCursor::OfUser(*program.Table, user_name);
  for (; rules.AtRule() && !StopRequested(); rules.Next()) {
    // Told once the rule is out of the table. The first failure ends the
    // job with its number: the user's rules from there on stay.
    uint16_t error = program.Table->RemoveRecord(rules.Ref());
    error = ChangeOutcome(*program.Table, error, kIsamDeleteRecordUndone,
                          [&] { return KeyGone(*program.Table, rules.Key()); });
    if (error != 0) {
      ConsoleLine(NotDeletedLine(user_name, error));
      return;
    }
    ConsoleLine(line);
  }
  SayFailure(rules, &user_name);
}

void QueryUser(const FilterProgram& program, const std::string& user_name) {
  if (!TableOpened(program, &user_name)) return;
  FilterRule rule;
  RuleCursor rules = RuleCursor::OfUser(*program.Table, user_name);
  for (; rules.AtRule() && !StopRequested(); rules.Next()) {
    if (rules.Read(rule)) ConsoleLine(RuleListingLine(rule));
  }
  SayFailure(rules, &user_name);
}

void ListAllRules(const FilterProgram& program) {
  if (!TableOpened(program, nullptr)) return;
  FilterRule rule;
  RuleCursor rules = RuleCursor::All(*program.Table);
  for (; rules.AtRule() && !StopRequested(); rules.Next()) {
    if (rules.Read(rule)) ConsoleLine(RuleListingLine(rule));
  }
  SayFailure(rules, nullptr);
}

}  // namespace wortsieb
