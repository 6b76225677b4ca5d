#include "app/offline_admin.h"

#include <string_view>

#include "app/filter_program.h"
#include "store/key_description.h"
#include "store/key_successor.h"
#include "store/keyed_table.h"
#include "util/console.h"
#include "util/cp437.h"
#include "util/text.h"

namespace wortsieb {
namespace {

constexpr int kRuleKey = 1;

void Locate(FilterProgram& program) {
  uint16_t error = 0;
  const std::string searched = program.CurrentKey;
  program.Table->LocateKey(program.CurrentKey, kRuleKey, false, program.RecordRef, error);
  program.TableStatus = static_cast<int16_t>(error);
  // A sound index never answers with a key below the one searched; a
  // damaged one could, and the walk would then never end.
  if (error == 0 && program.CurrentKey < searched) program.TableStatus = -1;
}

void StepOn(FilterProgram& program) {
  KeySuccessor(program.CurrentKey, 1, 255);
  Locate(program);
}

// Steps 1 to 3 of a user's walk: the rule buffer holds only the name.
void StartUserWalk(FilterProgram& program, const std::string& user_name) {
  program.Rule.Clear();
  program.Rule.SetUserName(CutText(UpperCase(user_name), kUserNameWidth));
  program.CurrentKey =
      CutText(program.Table->BuildKey(program.Rule.data(), kRuleKey), kMaxKeyLength);
  Locate(program);
}

bool AtUsersRule(const FilterProgram& program) {
  return program.TableStatus == 0 &&
         Trim(std::string_view(program.CurrentKey).substr(0, kUserNameWidth)) ==
             program.Rule.UserName();
}

bool ReadCurrentRule(FilterProgram& program) {
  uint16_t error = 0;
  program.Table->ReadRecord(program.Rule.data(), program.RecordRef, error);
  program.TableStatus = static_cast<int16_t>(error);
  return error == 0;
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
  StartUserWalk(program, user_name);
  while (AtUsersRule(program)) {
    ConsoleLine(kDeleting + Trim(program.Table->BuildKey(program.Rule.data(), kRuleKey)));
    uint16_t error = 0;
    program.Table->RemoveRecord(program.RecordRef, error);
    StepOn(program);
  }
}

void QueryUser(FilterProgram& program, const std::string& user_name) {
  StartUserWalk(program, user_name);
  // The walk's test compares with the name in the buffer, which a read
  // replaces by the stored rule's own (the same name).
  const std::string name = std::string(program.Rule.UserName());
  while (program.TableStatus == 0 &&
         Trim(std::string_view(program.CurrentKey).substr(0, kUserNameWidth)) == name) {
    if (ReadCurrentRule(program)) ConsoleLine(RuleListingLine(program.Rule));
    StepOn(program);
  }
}

void ListAllRules(FilterProgram& program) {
  program.CurrentKey.clear();
  Locate(program);
  while (program.TableStatus == 0) {
    if (ReadCurrentRule(program)) ConsoleLine(RuleListingLine(program.Rule));
    StepOn(program);
  }
}

}  // namespace wortsieb
