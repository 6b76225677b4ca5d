#include "mail/mail_commands.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "filter/pattern.h"
#include "isam/error_numbers.h"
#include "mail/instruction_text.h"
#include "mail/lock_cycle.h"
#include "mail/mail_session.h"
#include "store/config.h"
#include "store/filter_rule.h"
#include "store/key_description.h"
#include "store/keyed_table.h"
#include "store/rule_cursor.h"
#include "util/console.h"
#include "util/cp437.h"
#include "util/stop_signals.h"
#include "util/text.h"

namespace wortsieb {
namespace {

// The line from its 1-based character `first` on.
std::string_view From(std::string_view line, size_t first) {
  // Without this, first - 1 would wrap to the largest size_t and the view would be empty.
  if (first == 0) first = 1;
  return first - 1 < line.size() ? line.substr(first - 1) : std::string_view();
}

// Characters first..last (1-based), empty where last < first.
std::string_view Chars(std::string_view line, size_t first, std::ptrdiff_t last) {
  // last is signed because callers pass the comma position minus 1, which is -1 without a comma.
  // For ":GA+XY,Z" the comma is at 7, and characters 5 to 6 give "XY".
  if (last < static_cast<std::ptrdiff_t>(first)) return {};
  return From(line, first).substr(0, static_cast<size_t>(last) - first + 1);
}

// UpperCase(text) == other.
bool UpperCaseEquals(std::string_view text, std::string_view other) {
  // Only text is folded; other has to be in upper case already.
  if (text.size() != other.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (UpperCaseCharacter(text[i]) != other[i]) return false;
  }
  return true;
}

// The text holds "@" + box.
bool NamesBox(std::string_view text, std::string_view box) {
  // The search goes on behind an "@" that does not fit: with box KA, "X@B@KA" is found at its
  // second one.
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    if (text.substr(at + 1).starts_with(box)) return true;
  }
  return false;
}

// 1-based position of the first ",", 0 when there is none.
size_t CommaPosition(std::string_view line) {
  // The 0 is relied on by the group commands: it makes the group empty, and an add command without
  // a comma is refused for that.
  const size_t at = line.find(',');
  return at == std::string_view::npos ? 0 : at + 1;
}

// Quotes the command in front of its reply, so that the user can tell which line of the mail is
// meant.
void Reply(MailSession& session, std::string_view line, std::string_view reply) {
  session.AnswerLines.Add(line);
  session.AnswerLines.Add(reply);
  session.AnswerWanted = true;
}

// "Speichere: " and the key without the blanks around it, in the
// session's line buffer.
const std::string& StoredLine(MailSession& session, std::string_view key) {
  std::string& line = session.ConsoleText;
  line.assign("Speichere: ");
  line.append(TrimmedView(key));
  return line;
}

std::string IsamErrorLine(uint16_t status) { return ":Isamerror: " + NumberText(status, 0); }

// A failure of the table itself (not a miss, a busy table or a change the
// journal took back; but a failing system call on the shared table, which
// is classed with the busy ones) is said once on the console as well, so
// that the sysop sees it: a table whose files fail under the scan answers
// every command so.
void TellTableFailure(MailSession& session, uint16_t status) {
  if (session.TableFailureTold) return;
  const IsamErrorInfo* info = FindIsamError(status);
  if (info == nullptr) return;
  if (info->ErrorClass != kErrorClassOther && status != kIsamSharedSystemError) return;
  session.TableFailureTold = true;
  ConsoleLine("Filterdatei nicht benutzbar! Isamerror: " + NumberText(status, 0));
}

// The command and the failure, in the answer.
void ReplyFailure(MailSession& session, std::string_view line, uint16_t status) {
  Reply(session, line, IsamErrorLine(status));
  TellTableFailure(session, status);
}

// After a change with its error: 0 when the change is in the files, else
// the failure to answer. Inside a stretch that the caller holds under one
// lock, the caller tells once the lock is given back (UnderOneLock);
// otherwise the change's own lock cycle does (ChangeOutcome).
template <typename InTable>
uint16_t Outcome(MailSession& session, uint16_t error, uint16_t undone, InTable in_table) {
  if (session.UnderOneLock) return error;
  return ChangeOutcome(session.Table, error, undone, in_table);
}

// The rule is stored as the buffer holds it.
bool RuleStored(MailSession& session, const FilterRule& rule) {
  std::string key = session.Table.BuildKey(rule.data(), kRuleKey);
  int32_t ref = 0;
  if (session.Table.LocateKey(key, kRuleKey, true, ref) != 0) return false;
  FilterRule stored;
  return session.Table.ReadRecord(stored.data(), ref) == 0 &&
         std::memcmp(stored.data(), rule.data(), kFilterRuleSize) == 0;
}

// The rule buffer cleared, with only the name; the walk over that user's
// rules.
RuleCursor UserRules(MailSession& session, std::string_view name) {
  // Clearing first keeps fields of the previous command out. Callers also use the name in the
  // buffer before they read a rule into it.
  session.Rule.Clear();
  session.Rule.SetUserName(name);
  return RuleCursor::OfUser(session.Table, name);
}

// The name argument of ":q" and ":d".
std::string NameArgument(std::string_view line) {
  // The argument starts right behind the two command characters: ":q max" gives "MAX", in upper
  // case like the names under which rules are stored.
  return CutText(UpperCase(Trim(From(line, 3))), kUserNameWidth);
}

void PmLine(const MailSession& session, std::string_view command) {
  ConsoleLine("PM an: " + session.UserName + ", Kommando: " + std::string(command));
}

// After a walk: the command and the failure that ended the walk or met it
// on its way, so that a table that cannot be read never passes for one
// without rules.
void ReplyIfFailed(MailSession& session, std::string_view line, const RuleCursor& rules) {
  if (rules.Error() != 0) ReplyFailure(session, line, rules.Error());
}

void SetLineLength(MailSession& session, std::string_view line) {
  int16_t error_pos = 0;
  const int32_t length = NumberFromText(line, 5, 255, error_pos);
  RuleCursor rules = UserRules(session, session.UserName);
  for (; rules.AtRule(); rules.Next()) {
    // Storing a buffer that was not read would write a stale or garbled rule.
    if (!rules.Read(session.Rule)) break;
    session.Rule.SetLineLength(length);
    uint16_t error = session.Table.StoreRecord(session.Rule.data());
    error = Outcome(session, error, kIsamAddRecordUndone,
                    [&] { return RuleStored(session, session.Rule); });
    if (error != 0) {
      ReplyFailure(session, line, error);
      return;
    }
  }
  ReplyIfFailed(session, line, rules);
}

void ListOwnRules(MailSession& session, std::string_view line) {
  RuleCursor rules = UserRules(session, session.UserName);
  if (rules.AtRule()) {
    ConsoleLine("PM an: " + Trim(session.Rule.UserName()));
    session.AnswerLines.Add(":# Eingestellte Filter:");
  }
  bool first = true;
  for (; rules.AtRule() && !StopRequested(); rules.Next()) {
    // A rule that could not be read is not shown as some other one.
    if (!rules.Read(session.Rule)) continue;
    if (first) session.AnswerLines.Add(":zl=" + NumberText(session.Rule.LineLength(), 0));
    first = false;
    session.AnswerLines.Add(RuleLine(session.Rule));
    session.AnswerWanted = true;
  }
  ReplyIfFailed(session, line, rules);
}

// The sysop listings ":l" and ":q": the "PM an: " line when the walk finds
// a rule, then per rule its user and its add command. A stop signal ends
// a listing, as it ends ":f?": the scan then writes no answer.
void AnswerListing(MailSession& session, std::string_view line, RuleCursor& rules,
                   std::string_view command) {
  if (rules.AtRule()) PmLine(session, command);
  for (; rules.AtRule() && !StopRequested(); rules.Next()) {
    if (!rules.Read(session.Rule)) continue;
    session.AnswerLines.Add(":# " + std::string(session.Rule.UserName()));
    session.AnswerLines.Add(RuleLine(session.Rule));
  }
  ReplyIfFailed(session, line, rules);
  session.AnswerWanted = true;
}

void ListAllRules(MailSession& session, std::string_view line) {
  session.AnswerLines.Add(":# Kommando: l");
  session.Rule.Clear();
  RuleCursor rules = RuleCursor::All(session.Table);
  AnswerListing(session, line, rules, "l");
}

void QueryUser(MailSession& session, std::string_view line) {
  session.AnswerLines.Add(":# Kommando: q");
  RuleCursor rules = UserRules(session, NameArgument(line));
  AnswerListing(session, line, rules, "q");
}

void DeleteUser(MailSession& session, std::string_view line) {
  static const std::string kDeleted = Cp437(":# Lösche: ");
  session.AnswerLines.Add(":# Kommando: d " + std::string(From(line, 3)));
  RuleCursor rules = UserRules(session, NameArgument(line));
  if (rules.FoundKey()) PmLine(session, "d");
  // The buffer holds only the name: each line shows the upper-case name.
  const std::string deleted =
      kDeleted +
      Trim(CutText(session.Table.BuildKey(session.Rule.data(), kRuleKey), kUserNameWidth));
  session.AnswerWanted = true;
  for (; rules.AtRule(); rules.Next()) {
    // Told once the rule is out of the table; the first failure ends the
    // command, and the rules from there on stay.
    uint16_t error = session.Table.RemoveRecord(rules.Ref());
    error = Outcome(session, error, kIsamDeleteRecordUndone,
                    [&] { return KeyGone(session.Table, rules.Key()); });
    if (error != 0) {
      ReplyFailure(session, line, error);
      return;
    }
    session.AnswerLines.Add(deleted);
  }
  ReplyIfFailed(session, line, rules);
}

void Reorganize(MailSession& session) {
  PmLine(session, "r");
  session.AnswerLines.Add(":# Daten reorganisiert");
  // LastError is looked at right after this call, before anything else uses the table.
  session.Table.Reorganize();
  // A reorganisation that did not happen is not left as reported done.
  if (session.Table.LastError != 0) session.AnswerLines.Add(IsamErrorLine(session.Table.LastError));
  session.AnswerWanted = true;
}

}  // namespace

void DoAddCommands(MailSession& session, std::string_view line) {
  // ":", "P" or "G", "A" or "W" (both in either case), "+".
  if (line.size() < 4 || line[0] != ':' || line[3] != '+') return;
  const char scope = UpperCaseCharacter(line[1]);
  const char field = UpperCaseCharacter(line[2]);
  const bool pa = scope == 'P' && field == 'A';
  const bool pw = scope == 'P' && field == 'W';
  const bool ga = scope == 'G' && field == 'A';
  const bool gw = scope == 'G' && field == 'W';
  if (!pa && !pw && !ga && !gw) return;

  const std::string& box = session.BoxId;
  const size_t c = CommaPosition(line);
  FilterRule& rule = session.Rule;
  rule.Clear();
  rule.SetUserName(session.UserName);
  bool accepted = false;
  if (pa) {
    const size_t at = line.find('@');
    const std::string_view check =
        TrimmedView(at == std::string_view::npos ? line : line.substr(at + 1));
    accepted = !check.empty() && !UpperCaseEquals(check, box);
    rule.SetSenderPattern(UpperCaseWithoutBlanks(From(line, 5), session.Argument));
  } else if (pw) {
    const std::string_view subject = UpperCaseWithoutBlanks(From(line, 5), session.Argument);
    accepted = !subject.empty();
    rule.SetSubjectPattern(subject);
  } else {
    const std::string_view group = UpperCaseWithoutBlanks(
        Chars(line, 5, static_cast<std::ptrdiff_t>(c) - 1), session.Argument);
    const std::string_view rest = UpperCaseWithoutBlanks(From(line, c + 1), session.SecondArgument);
    rule.SetGroup(group);
    if (ga) {
      accepted = !NamesBox(rest, box) && !rest.empty() && !group.empty();
      rule.SetSenderPattern(rest);
    } else {
      accepted = !group.empty() && !rest.empty();
      rule.SetSubjectPattern(rest);
    }
  }
  if (!accepted) {
    Reply(session, line,
          pa   ? ":Fehler: Kein Absender oder Maus-ID=" + box + "."
          : pw ? std::string(":Fehler: Kein Betreff.")
          : ga ? ":Fehler: Keine Gruppe, Absender oder Maus-ID=" + box + "."
               : std::string(":Fehler: Keine Gruppe oder Betreff."));
    return;
  }
  rule.SetKind(Chars(line, 2, 3));
  rule.SetDeleteAll(line[1] == 'P' || line[1] == 'G' ? 1 : 0);
  rule.SetIsAdd(line[3] == '+' ? 1 : 0);
  uint16_t error = session.Table.StoreRecord(rule.data());
  error = Outcome(session, error, kIsamAddRecordUndone, [&] { return RuleStored(session, rule); });
  if (error == 0) {
    session.TellChange(StoredLine(session, session.Table.KeyOf(rule.data(), kRuleKey)));
    // Stored as asked, but the user learns that it can never match.
    const std::string_view pattern = pa || ga ? rule.SenderPattern() : rule.SubjectPattern();
    if (!PatternCompiles(pattern)) {
      session.AnswerLines.Add(Cp437(":Fehler: Muster ") + std::string(pattern) +
                              Cp437(" ist ungültig, der Filter greift nie."));
      session.AnswerWanted = true;
    }
  } else {
    ReplyFailure(session, line, error);
  }
}

// A line shorter than four characters gives a shorter view and equals none of them.
bool IsDeleteCommand(std::string_view line) {
  const std::string_view command = line.substr(0, 4);
  return command == ":pa-" || command == ":pw-" || command == ":ga-" || command == ":gw-";
}

void DoDeleteCommands(MailSession& session, std::string_view line) {
  static const std::string kDeleting = Cp437("Lösche: ");
  if (!IsDeleteCommand(line)) return;
  const std::string_view command = line.substr(0, 4);
  const bool pa = command == ":pa-";
  const bool pw = command == ":pw-";
  const bool ga = command == ":ga-";

  const size_t c = CommaPosition(line);
  FilterRule& rule = session.Rule;
  rule.Clear();
  rule.SetUserName(session.UserName);
  if (pa) {
    rule.SetSenderPattern(UpperCaseWithoutBlanks(From(line, 5), session.Argument));
  } else if (pw) {
    rule.SetSubjectPattern(UpperCaseWithoutBlanks(From(line, 5), session.Argument));
  } else {
    rule.SetGroup(UpperCaseWithoutBlanks(Chars(line, 5, static_cast<std::ptrdiff_t>(c) - 1),
                                         session.Argument));
    if (ga) {
      rule.SetSenderPattern(UpperCaseWithoutBlanks(From(line, c + 1), session.Argument));
    } else {
      rule.SetSubjectPattern(UpperCaseWithoutBlanks(From(line, c + 1), session.Argument));
    }
  }
  // A key text holds at most kMaxKeyLength characters.
  std::string key = session.Table.KeyOf(rule.data(), kRuleKey);
  int32_t ref = 0;
  uint16_t error = session.Table.LocateKey(key, kRuleKey, true, ref);
  // Told only once the rule is out of the table; a failure is answered
  // with its own number, and the rule is still there.
  if (error == 0) {
    error = session.Table.RemoveRecord(ref);
    error = Outcome(session, error, kIsamDeleteRecordUndone,
                    [&] { return KeyGone(session.Table, key); });
  }
  if (error == 0) {
    session.TellChange(kDeleting + session.Table.KeyOf(rule.data(), kRuleKey));
  } else {
    ReplyFailure(session, line, error);
  }
}

// HandleCommandMail also uses this to keep a mail with such a command out of a batch, so a new
// command in DoOtherCommands has to be added here too.
bool IsOtherCommand(std::string_view line) {
  if (line.size() < 2 || line[0] != ':') return false;
  switch (line[1]) {
    case 'f': return line.starts_with(":f?");
    case 'z': return line.starts_with(":zl=");
    case 'i':
    case 'q':
    case 'l':
    case 'd':
    case 'r': return true;
    default: return false;
  }
}

void DoOtherCommands(MailSession& session, std::string_view line) {
  if (line.starts_with(":i")) {
    for (const std::string& text : InstructionText()) session.AnswerLines.Add(text);
    session.AnswerWanted = true;
  } else if (line.starts_with(":zl=")) {
    SetLineLength(session, line);
  } else if (line.starts_with(":f?")) {
    ListOwnRules(session, line);
  } else if (session.Config.IsSysop(session.UserName)) {
    if (line.starts_with(":l")) {
      ListAllRules(session, line);
    } else if (line.starts_with(":q")) {
      QueryUser(session, line);
    } else if (line.starts_with(":d")) {
      DeleteUser(session, line);
    } else if (line.starts_with(":r")) {
      Reorganize(session);
    }
  }
}

// The upper-case copy only selects the fields, the output keeps the stored case: kind "ga", group
// "NEWS" and sender "MAX" give ":ga+NEWS,MAX".
std::string RuleLine(const FilterRule& rule) {
  const std::string kind(rule.Kind());
  const std::string upper = UpperCase(kind);
  const std::string head = ":" + kind + "+";
  if (upper == "PA") return head + Trim(rule.SenderPattern());
  if (upper == "PW") return head + Trim(rule.SubjectPattern());
  if (upper == "GA") return head + Trim(rule.Group()) + "," + Trim(rule.SenderPattern());
  if (upper == "GW") return head + Trim(rule.Group()) + "," + Trim(rule.SubjectPattern());
  // ScanFile leaves empty lines out, so such a rule puts no line into the answer file.
  return {};
}

}  // namespace wortsieb
