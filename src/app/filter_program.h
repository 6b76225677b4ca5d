// FilterProgram: the one object every action works on. It holds the own
// box and the user being handled, and it owns the key descriptions, the
// rule table and the configuration for the whole run. It is constructed
// from the program's own path, which names the files beside the program
// (.KEY, .CFG and the table's .DAT and .IX), and destroyed once at the
// end: the destructor (Done) closes the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "store/config.h"
#include "store/filter_rule.h"
#include "store/key_description.h"
#include "store/keyed_table.h"

namespace wortsieb {

inline constexpr int32_t kRuleRecordSize = kFilterRuleSize;

class FilterProgram {
 public:
  // Splits the path, reads the .KEY file, builds and opens the table, reads
  // the .CFG file, in this order. What a missing or damaged file does is up
  // to the component that reads it (the key file stops the program).
  explicit FilterProgram(const std::string& program_path);
  FilterProgram(const FilterProgram&) = delete;
  FilterProgram& operator=(const FilterProgram&) = delete;
  // Done: closes the rule table, then destroys it.
  virtual ~FilterProgram();

  // The user of an exchange file: Trim of the first ":U" line after the
  // first line of the first block; empty when a block line comes first,
  // when there is none, or when the file cannot be opened
  // ("GetUserName: <file> existiert nicht!"). A file that is there but
  // cannot be read ("GetUserName: <file> konnte nicht gelesen werden!")
  // gives an empty name too and sets UserFileUnreadable.
  std::string GetUserName(const std::string& file_name);

  // True when index 1 holds a rule of the user (name upper-cased, cut to
  // 30). Prints "User: ..." and, without rules, "Kein Filter für ...";
  // when the table could not be opened or searched, the line with its
  // error number in place of the latter (UnreadableRulesLine).
  bool HasRules(const std::string& user_name);

  // Base name of the rule table: directory and name of the program,
  // without extension.
  std::string TableFileName() const;

  // True when path names one of the program's own files (SameFile): the
  // program, its .KEY and .CFG files, and the files the table keeps (its
  // data, index, dialog, save and log files, as the store names them). No
  // output may ever go there.
  bool IsOwnFile(const std::string& path) const;

  std::string BoxId;  // at most 20 characters
  std::string UserName;
  // Set by GetUserName: the file is there but could not be read; the run
  // then has no user to look for.
  bool UserFileUnreadable = false;
  KeyDescriptionSet KeyDescriptions;
  std::unique_ptr<KeyedTable> Table;
  // The table's LastError after its OpenTable: not 0 when it could not be
  // opened, or its records are not of the rule's size.
  uint16_t TableOpenError = 0;
  wortsieb::Config Config;

 private:
  std::string program_path_;
  std::string table_base_;
};

}  // namespace wortsieb
