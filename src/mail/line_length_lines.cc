#include "mail/line_length_lines.h"

#include <string>
#include <vector>

#include "mail/answer_file.h"
#include "mail/answer_lines.h"
#include "store/filter_rule.h"
#include "store/key_successor.h"
#include "store/keyed_table.h"
#include "util/text.h"

namespace wortsieb {
namespace {

constexpr int32_t kNoLineLengthBelow = 36;
constexpr int32_t kLongestDefault = 254;

// Calls put(line) for every user of the table, in ascending key order.
template <typename Put>
void ForEachUserLine(KeyedTable& table, int32_t default_length, Put put) {
  if (default_length < kNoLineLengthBelow) return;
  if (default_length > kLongestDefault) default_length = kLongestDefault;

  FilterRule rule;
  std::string key;
  int32_t ref = 0;
  uint16_t status = table.LocateKey(key, 1, false, ref);
  while (status == 0) {
    const uint16_t read_error = table.ReadRecord(rule.data(), ref);
    const std::string user = CutText(key, kUserNameWidth);
    if (read_error == 0) {
      const int32_t own = rule.LineLength();
      put(":UW" + Trim(user) + "=+" + NumberText(own > 0 ? own : default_length, 0));
    }
    // Behind every key of this user: the next user's first key.
    key = user;
    KeySuccessor(key, 1, 255);
    // A name of 30 characters 255 has no name behind it: the step wraps to
    // a key below the name, and the walk would start over for ever.
    if (!(user < key)) break;
    const std::string searched = key;
    status = table.LocateKey(key, 1, false, ref);
    if (status == 0 && key < searched) break;  // a damaged index must not loop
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

}  // namespace wortsieb
