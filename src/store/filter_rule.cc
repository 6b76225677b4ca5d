/*
 * Gives typed access to the fixed byte layout of a filter rule. Getters and setters work directly
 * on Bytes at the header's offsets, while Fields and FromFields convert a whole rule to and from
 * separate strings and numbers.
 */
#include "store/filter_rule.h"

#include "store/counted_field.h"

namespace wortsieb {
namespace {

// Put together byte by byte, so neither the machine's byte order nor the odd offset of LineLength
// matters.
uint32_t LoadLittle32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void StoreLittle32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// A text field is emptied before it is stored, so that no characters of a
// longer old text linger behind the new one.
void SetText(uint8_t* bytes, int offset, int width, std::string_view text) {
  // The extra byte is the length byte: Group clears 35 to 65 and stops just before SenderPattern
  // at 66.
  std::memset(bytes + offset, 0, static_cast<size_t>(width) + 1);
  StoreCountedField(bytes + offset, width, text);
}

}  // namespace

uint32_t FilterRule::StatusWord() const { return LoadLittle32(Bytes); }

// The view points into Bytes: it must not outlive the rule, and a later setter changes what it
// shows. The same holds for the other text getters.
std::string_view FilterRule::UserName() const {
  return CountedFieldView(Bytes + kUserNameOffset, kUserNameWidth);
}
std::string_view FilterRule::Group() const {
  return CountedFieldView(Bytes + kGroupOffset, kGroupWidth);
}
std::string_view FilterRule::SenderPattern() const {
  return CountedFieldView(Bytes + kSenderPatternOffset, kSenderPatternWidth);
}
std::string_view FilterRule::SubjectPattern() const {
  return CountedFieldView(Bytes + kSubjectPatternOffset, kSubjectPatternWidth);
}
std::string_view FilterRule::Kind() const {
  return CountedFieldView(Bytes + kKindOffset, kKindWidth);
}
// The cast restores the sign: four bytes of 255 read as -1.
int32_t FilterRule::LineLength() const {
  return static_cast<int32_t>(LoadLittle32(Bytes + kLineLengthOffset));
}

// Setters store the text as given; upper case and the removal of blanks are up to the caller.
void FilterRule::SetUserName(std::string_view text) {
  SetText(Bytes, kUserNameOffset, kUserNameWidth, text);
}
void FilterRule::SetGroup(std::string_view text) {
  SetText(Bytes, kGroupOffset, kGroupWidth, text);
}
void FilterRule::SetSenderPattern(std::string_view text) {
  SetText(Bytes, kSenderPatternOffset, kSenderPatternWidth, text);
}
void FilterRule::SetSubjectPattern(std::string_view text) {
  SetText(Bytes, kSubjectPatternOffset, kSubjectPatternWidth, text);
}
void FilterRule::SetKind(std::string_view text) { SetText(Bytes, kKindOffset, kKindWidth, text); }
void FilterRule::SetLineLength(int32_t value) {
  StoreLittle32(Bytes + kLineLengthOffset, static_cast<uint32_t>(value));
}

// The strings are copies and stay valid without the rule. The status word and the free bytes are
// not carried over.
FilterRuleFields FilterRule::Fields() const {
  FilterRuleFields f;
  f.UserName = std::string(UserName());
  f.Group = std::string(Group());
  f.SenderPattern = std::string(SenderPattern());
  f.SubjectPattern = std::string(SubjectPattern());
  f.Kind = std::string(Kind());
  f.DeleteAll = DeleteAll();
  f.IsAdd = IsAdd();
  f.LineLength = LineLength();
  return f;
}

// The new rule starts as zeros, so its status word and free bytes stay 0.
FilterRule FilterRule::FromFields(const FilterRuleFields& fields) {
  FilterRule rule;
  rule.SetUserName(fields.UserName);
  rule.SetGroup(fields.Group);
  rule.SetSenderPattern(fields.SenderPattern);
  rule.SetSubjectPattern(fields.SubjectPattern);
  rule.SetKind(fields.Kind);
  rule.SetDeleteAll(fields.DeleteAll);
  rule.SetIsAdd(fields.IsAdd);
  rule.SetLineLength(fields.LineLength);
  return rule;
}

}  // namespace wortsieb
