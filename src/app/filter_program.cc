#include "app/filter_program.h"

#include "exchange/exchange_file.h"
#include "exchange/message_block.h"
#include "util/console.h"
#include "util/cp437.h"
#include "util/program_path.h"
#include "util/text.h"

namespace wortsieb {

FilterProgram::FilterProgram(const std::string& program_path) {
  const PathParts parts = SplitPath(program_path);
  PathDir_ = parts.dir;
  PathName_ = parts.name;
  PathExt_ = parts.ext;
  table_base_ = PathDir_ + PathName_;
  KeyDescriptions_.LoadKeyFile(PathDir_ + PathName_ + ".KEY");
  Table_ = std::make_unique<KeyedTable>(table_base_, kRuleRecordSize, &KeyDescriptions_);
  Table_->OpenTable();
  Config_.Read(PathDir_ + PathName_ + ".CFG");
  BoxId_.clear();
}

FilterProgram::~FilterProgram() {
  if (Table_) {
    Table_->CloseTable();
    Table_.reset();
  }
}

std::string FilterProgram::TableFileName() const { return table_base_; }

std::string FilterProgram::GetUserName(const std::string& file_name) {
  ExchangeFile file;
  if (!file.Open(file_name)) {
    static const std::string kMissing = Cp437(" existiert nicht!");
    ConsoleLine("GetUserName: " + file_name + kMissing);
    return std::string();
  }
  std::string result;
  ExchangeLine line;
  file.ReadLine(line);  // the block line of the first block
  while (!file.AtEnd()) {
    file.ReadLine(line);
    const std::string text = CutText(line.text, kMaxCountedLength);
    if (text.compare(0, 2, ":U") == 0) {
      result = Trim(std::string_view(text).substr(2));
      break;
    }
    if (IsBlockLine(text)) break;
  }
  file.Close();
  return result;
}

bool FilterProgram::HasRules(const std::string& user_name) {
  ConsoleLine("User: \"" + user_name + "\"");
  Rule_.Clear();
  Rule_.SetUserName(CutText(UpperCase(user_name), kUserNameWidth));
  CurrentKey_ = CutText(Table_->BuildKey(Rule_.data(), 1), kMaxKeyLength);
  uint16_t error = 0;
  Table_->LocateKey(CurrentKey_, 1, false, RecordRef_, error);
  TableStatus_ = static_cast<int16_t>(error);
  if (TableStatus_ == 0 &&
      Trim(std::string_view(CurrentKey_).substr(0, kUserNameWidth)) == Rule_.UserName()) {
    return true;
  }
  static const std::string kNoRules = Cp437("Kein Filter für \"");
  ConsoleLine(kNoRules + user_name + "\" gesetzt.");
  return false;
}

}  // namespace wortsieb
