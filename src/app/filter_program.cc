/*
 * Ties the program to the files beside it: one base path, taken from the program's own path, leads
 * to the key file, the rule table and the configuration. The constructor opens them in that order
 * and the destructor closes the table. The other methods answer questions before the real work:
 * whether an output would hit one of these files, for whom an exchange file is meant, and whether
 * that user has rules.
 */
#include "app/filter_program.h"

#include <cerrno>

#include "exchange/block_line.h"
#include "exchange/exchange_file.h"
#include "store/rule_cursor.h"
#include "store/table_files.h"
#include "store/unreadable_rules.h"
#include "util/console.h"
#include "util/cp437.h"
#include "util/file_identity.h"
#include "util/program_path.h"
#include "util/text.h"

namespace wortsieb {

FilterProgram::FilterProgram(const std::string& program_path) : program_path_(program_path) {
  const PathParts parts = SplitPath(program_path);
  table_base_ = parts.Dir + parts.Name;
  // Loaded before the table is opened, because the table is given a pointer to these descriptions.
  KeyDescriptions.LoadKeyFile(table_base_ + ".KEY");
  Table = std::make_unique<KeyedTable>(table_base_, kRuleRecordSize, &KeyDescriptions);
  Table->OpenTable();
  // Kept apart so that HasRules can report a failed open without querying the table.
  TableOpenError = Table->LastError;
  Config.Read(table_base_ + ".CFG");
  BoxId.clear();
}

// The table goes first, while the key descriptions it was given a pointer to still exist.
FilterProgram::~FilterProgram() {
  if (Table) {
    Table->CloseTable();
    Table.reset();
  }
}

std::string FilterProgram::TableFileName() const { return table_base_; }

bool FilterProgram::IsOwnFile(const std::string& path) const {
  if (SameFile(path, program_path_)) return true;
  // The key and configuration files carry the program's name with their
  // extension added; the table's files are named by the engine.
  for (const char* ext : {".KEY", ".CFG"}) {
    if (SameFile(path, table_base_ + ext)) return true;
  }
  for (const std::string& file : TableFiles(Table ? Table->FileName : table_base_)) {
    if (SameFile(path, file)) return true;
  }
  return false;
}

// Looks for the ":U" line in the first block only. An empty result has several causes;
// UserFileUnreadable is true just when the file is there but could not be read.
std::string FilterProgram::GetUserName(const std::string& file_name) {
  ExchangeFile file;
  file.KeepAtMost(kMaxCountedLength);  // each line counts as a counted string
  UserFileUnreadable = false;
  static const std::string kUnreadable = Cp437(" konnte nicht gelesen werden!");
  if (!file.Open(file_name)) {
    if (errno != ENOENT && errno != ENOTDIR) {  // there, but not to be read
      UserFileUnreadable = true;
      ConsoleLine("GetUserName: " + file_name + kUnreadable);
      return std::string();
    }
    static const std::string kMissing = Cp437(" existiert nicht!");
    ConsoleLine("GetUserName: " + file_name + kMissing);
    return std::string();
  }
  std::string result;
  ExchangeLine line;
  file.ReadLine(line);  // the block line of the first block
  while (!file.AtEnd()) {
    file.ReadLine(line);
    const std::string text = CutText(line.Text, kMaxCountedLength);
    if (text.compare(0, 2, ":U") == 0) {
      result = Trim(std::string_view(text).substr(2));
      break;
    }
    if (IsBlockLine(text)) break;
  }
  // A read error discards even a name already found.
  if (file.ReadFailed()) {
    UserFileUnreadable = true;
    ConsoleLine("GetUserName: " + file_name + kUnreadable);
    result.clear();
  }
  file.Close();
  return result;
}

// False means either no rules or unreadable ones; the console line tells which. A cursor that is
// at no rule and has error 0 means there are none.
bool FilterProgram::HasRules(const std::string& user_name) {
  ConsoleLine("User: \"" + user_name + "\"");
  uint16_t error = TableOpenError;
  if (error == 0) {
    const RuleCursor rules = RuleCursor::OfUser(*Table, user_name);
    if (rules.AtRule()) return true;
    error = rules.Error();
  }
  if (error != 0) {
    ConsoleLine(UnreadableRulesLine(user_name, error));
    return false;
  }
  static const std::string kNoRules = Cp437("Kein Filter für \"");
  ConsoleLine(kNoRules + user_name + "\" gesetzt.");
  return false;
}

}  // namespace wortsieb
