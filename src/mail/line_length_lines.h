// The line-length lines of an answer file's command block: one
// ":UW" + user + "=+" + number per user who owns a rule, the number being
// the LineLength of the user's first rule in key order when it is above 0,
// else the run's default (at most 254). A default of 35 or less writes no
// line at all. Into AnswerLines each line is inserted at index 2, behind
// "#CMD" and ":PN" and in front of the ones inserted before it (so users
// come out in descending order); into a file they are written at once, in
// ascending order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace wortsieb {

class AnswerLines;
class AnswerFile;
class KeyedTable;

inline constexpr size_t kLineLengthInsertIndex = 2;

void WriteLineLengthLines(KeyedTable& table, int32_t default_line_length, AnswerLines& target);
void WriteLineLengthLines(KeyedTable& table, int32_t default_line_length, AnswerFile& target);
// Every line, in ascending order, to `put`.
void ForEachLineLengthLine(KeyedTable& table, int32_t default_line_length,
                           const std::function<void(const std::string&)>& put);

}  // namespace wortsieb
