/*
 * Turns the text of a key description file into a KeyDescriptionSet, stopping at the first fault
 * with a CP437 message, where an empty string means success. ReadKeyFile walks the lines and hands
 * those starting with "*" to ParseKeyLine, which draws its numbers in order through NextNumber and
 * checks each before narrowing it. The position passed by reference carries the progress along the
 * line from one number to the next.
 */
#include "store/key_line_parser.h"

#include <limits>

#include "store/text_lines.h"
#include "util/cp437.h"
#include "util/text.h"

namespace wortsieb {
namespace {

bool IsNumberChar(char c) { return c == '+' || c == '-' || (c >= '0' && c <= '9'); }

// The whole token must be one number with at most one leading sign: "-" alone fails, and so does
// "3-4", which NextNumber delivers as a single token.
bool ConvertToken(std::string_view token, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
    negative = token[i] == '-';
    ++i;
  }
  if (i == token.size()) return false;
  int64_t v = 0;
  for (; i < token.size(); ++i) {
    if (token[i] < '0' || token[i] > '9') return false;
    v = v * 10 + (token[i] - '0');
    // Tested after every digit, so v cannot overflow however long the token is. 2147483648 passes
    // here because it is still valid behind a minus; the range test below refuses it without one.
    if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) {
    return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

std::string Reason(const char* utf8) { return Cp437(utf8); }

bool InRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

}  // namespace

bool NextNumber(std::string_view line, size_t& position, int32_t& value) {
  value = 0;
  // The search stops at the last character even if that belongs to no number; ConvertToken then
  // refuses it. In "*1,2;" the call after the 2 tries ";" and fails, with position still 4.
  size_t p = position;
  while (p + 1 < line.size() && !IsNumberChar(line[p])) ++p;
  if (p >= line.size()) return false;
  size_t end = p + 1;
  while (end < line.size() && IsNumberChar(line[end])) ++end;
  int32_t v = 0;
  if (!ConvertToken(line.substr(p, end - p), v)) return false;
  value = v;
  position = end;
  return true;
}

std::string ParseKeyLine(std::string_view line, KeyDescription& key) {
  key = KeyDescription{};
  size_t position = 1;  // behind the "*"
  int32_t value = 0;

  if (!NextNumber(line, position, value)) return Reason(", Schlüsselnummer nicht gefunden");
  // The key number is only checked, not kept: a key's number follows from the order of the key
  // lines.
  if (!InRange(value, 0, 255)) return Reason(", Schlüsselnummer außerhalb des Wertebereichs");

  if (!NextNumber(line, position, value)) return Reason(", Menütextnummer nicht gefunden");
  if (!InRange(value, 0, 65535)) return Reason(", Menütextnummer außerhalb des Wertebereichs");
  key.MenuTextNumber = static_cast<uint16_t>(value);

  // A missing count becomes 0 and so gets the same reason as one out of range.
  if (!NextNumber(line, position, value)) value = 0;
  if (!InRange(value, 1, kMaxFragments)) return Reason(", Zu große oder zu kleine Fragmentzahl");
  key.FragmentCount = static_cast<uint8_t>(value);

  int total = 0;
  for (int j = 0; j < key.FragmentCount; ++j) {
    int32_t number[4] = {};
    for (int32_t& n : number) {
      if (!NextNumber(line, position, n)) return Reason(", Fragmentbeschreiber nicht gefunden");
    }
    if (!InRange(number[0], 0, 65535) || !InRange(number[1], 0, 255) ||
        !InRange(number[2], 0, 255) || !InRange(number[3], 0, 255)) {
      return Reason(", Fragmentbeschreiber außerhalb des Wertebereichs");
    }
    KeyFragment& f = key.Fragments[j];
    f.Position = static_cast<uint16_t>(number[0]);
    f.Length = static_cast<uint8_t>(number[1]);
    f.Type = static_cast<uint8_t>(number[2]);
    f.KeyLength = static_cast<uint8_t>(number[3]);
    if (f.KeyLength == 0 && !DefaultKeyLength(f.Type, f.Length, f.KeyLength)) {
      return Reason(", Falscher Schlüsseltyp");
    }
    // A counted field needs its length byte; every field must lie inside
    // the record, or the key operations would reach outside its buffer.
    bool counted = f.Type == kCountedField || f.Type == kRightAlignedField;
    // With an extent of 31 bytes, position 222 just fits (4 + 222 + 31 = 257) and 223 is refused.
    if ((counted && f.Length == 0) ||
        kRecordStatusSize + f.Position + FragmentExtent(f) > kKeyRecordLimit) {
      return Reason(", Fragment außerhalb des Datensatzes");
    }
    total += f.KeyLength;
  }
  if (total < 1 || total > kMaxKeyLength) {
    return Reason(", Schlüssellänge nicht zwischen 1 und 145");
  }
  // Ten fragments can add up to 2550, so the sum stays an int until the limit check has passed.
  key.TotalLength = static_cast<uint8_t>(total);
  return std::string();
}

std::string ReadKeyFile(const std::string& file_name, KeyDescriptionSet& set) {
  for (KeyDescription& key : set.Keys) key = KeyDescription{};
  set.KeysDescribed = 0;
  TextLines file(file_name);
  if (!file.Opened()) return Cp437("Fehler: Key-Datei ") + file_name + Cp437(" fehlt!");
  int line_counter = 0;
  std::string line;
  while (set.KeysDescribed < kMaxKeys && file.MoreLines()) {
    if (!file.ReadLine(line)) return Cp437("Lesefehler: ") + file_name;
    if (!line.empty() && line[0] == '*') {
      std::string reason = ParseKeyLine(line, set.Keys[set.KeysDescribed]);
      if (!reason.empty()) {
        std::string failure = file_name + Cp437(": Zeile: ");
        failure += NumberText(line_counter + 1, 0);
        failure += reason;
        return failure;
      }
      // Counted only after a sound parse, so a refused line's partly filled slot stays outside
      // KeysDescribed.
      ++set.KeysDescribed;
    }
    // Comment lines count too, so the reported number, one higher, matches the line in the file.
    ++line_counter;
  }
  if (!file.Close()) return Cp437("Schließfehler: ") + file_name;
  // Without key 1 no rule has a key: the table could neither be searched
  // nor rebuilt against its files.
  if (set.KeysDescribed == 0) {
    return Cp437("Fehler: Key-Datei ") + file_name + Cp437(" enthält keine Schlüsselzeile!");
  }
  return std::string();
}

}  // namespace wortsieb
