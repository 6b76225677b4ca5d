// The record of one filter rule as it lies in the data file: 257 bytes.
//
//   offset  field            width
//   0       status word      4     0 while in use (set by the table)
//   4       UserName         1+30  CountedString, upper case
//   35      Group            1+30  CountedString, upper case, no blanks
//   66      SenderPattern    1+50  CountedString, upper case, no blanks
//   117     SubjectPattern   1+30  CountedString, upper case, no blanks
//   148     Kind             1+2   "PA", "PW", "GA", "GW" in either case
//   151     DeleteAll        1     1 = drop the whole message
//   152     IsAdd            1     1 = stored by a "+" command
//   153     LineLength       4     signed, little endian; 0 = not set
//   157     (free)           100   zero
//
// Setters keep the first characters of a text longer than its field.
// FilterRule is plain bytes: pass Bytes (or the rule's address) wherever
// the table wants a record buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace wortsieb {

inline constexpr int kFilterRuleSize = 257;

inline constexpr int kUserNameOffset = 4;
inline constexpr int kUserNameWidth = 30;
inline constexpr int kGroupOffset = 35;
inline constexpr int kGroupWidth = 30;
inline constexpr int kSenderPatternOffset = 66;
inline constexpr int kSenderPatternWidth = 50;
inline constexpr int kSubjectPatternOffset = 117;
inline constexpr int kSubjectPatternWidth = 30;
inline constexpr int kKindOffset = 148;
inline constexpr int kKindWidth = 2;
inline constexpr int kDeleteAllOffset = 151;
inline constexpr int kIsAddOffset = 152;
inline constexpr int kLineLengthOffset = 153;

// The fields of a rule in memory.
struct FilterRuleFields {
  std::string UserName;
  std::string Group;
  std::string SenderPattern;
  std::string SubjectPattern;
  std::string Kind;
  uint8_t DeleteAll = 0;
  uint8_t IsAdd = 0;
  int32_t LineLength = 0;
};

struct FilterRule {
  uint8_t Bytes[kFilterRuleSize] = {};

  uint8_t* data() { return Bytes; }
  const uint8_t* data() const { return Bytes; }
  // Cleared in pieces of 64 bytes, which take a few wide stores each: the
  // compiler makes one string instruction of a single call, which is slow
  // to start, and a rule is cleared for every command.
  void Clear() {
    constexpr size_t kPiece = 64;
    for (size_t at = 0; at + kPiece <= sizeof Bytes; at += kPiece)
      std::memset(Bytes + at, 0, kPiece);
    std::memset(Bytes + sizeof Bytes / kPiece * kPiece, 0, sizeof Bytes % kPiece);
  }

  uint32_t StatusWord() const;

  std::string_view UserName() const;
  std::string_view Group() const;
  std::string_view SenderPattern() const;
  std::string_view SubjectPattern() const;
  std::string_view Kind() const;
  uint8_t DeleteAll() const { return Bytes[kDeleteAllOffset]; }
  uint8_t IsAdd() const { return Bytes[kIsAddOffset]; }
  int32_t LineLength() const;

  void SetUserName(std::string_view text);
  void SetGroup(std::string_view text);
  void SetSenderPattern(std::string_view text);
  void SetSubjectPattern(std::string_view text);
  void SetKind(std::string_view text);
  void SetDeleteAll(uint8_t value) { Bytes[kDeleteAllOffset] = value; }
  void SetIsAdd(uint8_t value) { Bytes[kIsAddOffset] = value; }
  void SetLineLength(int32_t value);

  FilterRuleFields Fields() const;
  // Clears the record, then stores every field.
  static FilterRule FromFields(const FilterRuleFields& fields);
};
static_assert(sizeof(FilterRule) == kFilterRuleSize);

}  // namespace wortsieb
