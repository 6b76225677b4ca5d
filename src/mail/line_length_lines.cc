#include "mail/line_length_lines.h"

#include <string>
#include <vector>

#include "mail/answer_file.h"
#include "mail/answer_lines.h"
#include "store/filter_rule.h"
#include "store/keyed_table.h"
#include "store/rule_cursor.h"
#include "util/text.h"

namespace wortsieb {
namespace {

constexpr int32_t kNoLineLengthBelow = 36;
constexpr int32_t kLongestDefault = 254;

// Calls put(line) for every user of the table, in ascending key order: the
// line of the user's first rule.
template <typename Put>
void ForEachUserLine(KeyedTable& table, int32_t default_length, Put put) {
  if (default_length < kNoLineLengthBelow) return;
  if (default_length > kLongestDefault) default_length = kLongestDefault;

  FilterRule rule;
  for (RuleCursor users = RuleCursor::FirstOfEachUser(table); users.AtRule(); users.Next()) {
    // The record as it is stored: the line is the user's whatever it holds.
    if (table.ReadRecord(rule.data(), users.Ref()) != 0) continue;
    const int32_t own = rule.LineLength();
    put(":UW" + Trim(std::string_view(users.Key()).substr(0, kUserNameWidth)) + "=+" +
        NumberText(own > 0 ? own : default_length, 0));
  }
}

}  // namespace

void WriteLineLengthLines(KeyedTable& table, int32_t default_line_length, AnswerLines& target) {
  std::vector<std::string> lines;
  ForEachUserLine(table, default_line_length,
                  [&](std::string line) { lines.push_back(std::move(line)); });
  // Each line goes in front of the ones before it: the block lies in reverse.
  target.InsertAll(kLineLengthInsertIndex, std::vector<std::string>(lines.rbegin(), lines.rend()));
}

void WriteLineLengthLines(KeyedTable& table, int32_t default_line_length, AnswerFile& target) {
  ForEachUserLine(table, default_line_length, [&](const std::string& line) { target.Line(line); });
}

void ForEachLineLengthLine(KeyedTable& table, int32_t default_line_length,
                           const std::function<void(const std::string&)>& put) {
  ForEachUserLine(table, default_line_length, [&](const std::string& line) { put(line); });
}

}  // namespace wortsieb
