/*
 * Translates between the fields of a record and the text of its keys. WriteFragment turns one
 * field into characters; FragmentText returns that for a single fragment, and AppendKeyText joins
 * the fragments of a key in order. SplitKey goes the other way, cutting a key text at the declared
 * key lengths and passing each piece to StoreFragment. The descriptions come from LoadKeyFile,
 * whose checks keep the fields inside the record; the methods here check key and fragment numbers
 * but not record bounds.
 */
#include "store/key_description.h"

#include <algorithm>
#include <cstring>

#include "store/counted_field.h"
#include "store/key_line_parser.h"
#include "util/console.h"
#include "util/exit_steps.h"
#include "util/text.h"

namespace wortsieb {
namespace {

// Width 0 marks a type that is no number: StoreNumber then writes nothing and FragmentExtent
// relies on the field length.
int NumberWidth(uint8_t type) {
  switch (type) {
    case kByteNumber: return 1;
    case kWordNumber:
    case kIntegerNumber: return 2;
    case kLongNumber: return 4;
    default: return 0;
  }
}

int32_t LoadNumber(const uint8_t* p, uint8_t type) {
  switch (type) {
    case kByteNumber: return p[0];
    // Only the cast separates the two 16-bit types: two bytes of 255 are 65535 as a word and -1 as
    // an integer.
    case kWordNumber: return static_cast<uint16_t>(p[0] | (p[1] << 8));
    case kIntegerNumber: return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    case kLongNumber:
      return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                  (static_cast<uint32_t>(p[2]) << 16) |
                                  (static_cast<uint32_t>(p[3]) << 24));
    default: return 0;
  }
}

void StoreNumber(uint8_t* p, uint8_t type, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  int width = NumberWidth(type);
  // Low byte first; higher bits that do not fit are dropped, so 300 stored as a byte becomes 44.
  for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Fragment numbers count from 1. The second upper limit keeps the index inside the array even if
// FragmentCount is larger.
const KeyFragment* FragmentOf(const KeyDescriptionSet& set, int key_number, int fragment_number) {
  const KeyDescription* key = set.Key(key_number);
  if (key == nullptr || fragment_number < 1 || fragment_number > key->FragmentCount ||
      fragment_number > kMaxFragments) {
    return nullptr;
  }
  return &key->Fragments[fragment_number - 1];
}

// The most characters one fragment contributes: its key length, or the
// digits of a number that does not fit into it.
constexpr size_t kFragmentTextLimit = 255;

// Writes the key text of one fragment to out, which has room for
// kFragmentTextLimit characters, and returns its length; field points at
// the fragment's field in the record. Every character of the text is
// written, the blanks that pad a counted text too.
// The copies are the library's memmove: the compiler's own copy of a few
// bounded bytes is a string instruction that is slow to start.
size_t WriteFragment(const KeyFragment& f, const uint8_t* field, char* out) {
  switch (f.Type) {
    // Copies KeyLength bytes whatever the field's own Length, which is why FragmentExtent takes
    // the larger of the two.
    case kRawField: std::memmove(out, field, f.KeyLength); return f.KeyLength;
    case kCountedField:
    case kRightAlignedField: {
      // One byte of Length is the length byte, so the capacity is one less. With KeyLength 5, the
      // text ABC becomes ABC and two blanks, or two blanks and ABC when right-aligned; a longer
      // text keeps its first 5 characters in both cases.
      const std::string_view text = CountedFieldView(field, f.Length - 1);
      const size_t width = f.KeyLength;
      const size_t length = std::min(text.size(), width);
      if (f.Type == kCountedField) {
        std::memmove(out, text.data(), length);
        std::memset(out + length, ' ', width - length);
      } else {
        std::memset(out, ' ', width - length);
        std::memmove(out + (width - length), text.data(), length);
      }
      return width;
    }
    case kByteNumber:
    case kWordNumber:
    case kIntegerNumber:
    case kLongNumber: {
      const std::string number = ZeroPaddedNumber(LoadNumber(field, f.Type), f.KeyLength);
      // The number may be longer than KeyLength, so the copy is bounded by the room in out and the
      // actual length is returned.
      return number.copy(out, kFragmentTextLimit);
    }
    default: return 0;  // a type outside the table contributes nothing
  }
}

}  // namespace

bool DefaultKeyLength(uint8_t type, uint8_t length, uint8_t& key_length) {
  switch (type) {
    case kRawField: key_length = length; return true;
    case kCountedField:
    case kRightAlignedField: key_length = static_cast<uint8_t>(length - 1); return true;
    // The number defaults hold the longest value of each type: 255 takes 3 characters, -32768
    // takes 6 and -2147483648 takes 11.
    case kByteNumber: key_length = 3; return true;
    case kWordNumber:
    case kIntegerNumber: key_length = 6; return true;
    case kLongNumber: key_length = 11; return true;
    default: return false;
  }
}

int FragmentExtent(const KeyFragment& f) {
  switch (f.Type) {
    case kRawField: return std::max<int>(f.Length, f.KeyLength);
    case kCountedField:
    // At least 1, because the length byte is read even when Length is 0.
    case kRightAlignedField: return std::max<int>(f.Length, 1);
    // A long number described with Length 2 still counts 4 bytes, since loading and storing go by
    // the type.
    default: return std::max<int>(f.Length, NumberWidth(f.Type));
  }
}

void KeyDescriptionSet::LoadKeyFile(const std::string& file_name) {
  std::string failure = ReadKeyFile(file_name, *this);
  if (!failure.empty()) {
    ConsoleLine(failure);
    StopProgram(0);
  }
}

// Checks against the array size, not KeysDescribed. A key that was never filled in has
// FragmentCount 0 and so gives an empty text.
const KeyDescription* KeyDescriptionSet::Key(int key_number) const {
  if (key_number < 1 || key_number > kMaxKeys) return nullptr;
  return &Keys[key_number - 1];
}

std::string KeyDescriptionSet::FragmentText(const uint8_t* field, int key_number,
                                            int fragment_number) const {
  const KeyFragment* f = FragmentOf(*this, key_number, fragment_number);
  if (f == nullptr) return std::string();
  char text[kFragmentTextLimit];
  const size_t length = WriteFragment(*f, field, text);
  // The buffer holds the longest fragment; the result is then cut to the longest key.
  return std::string(text, std::min<size_t>(length, kMaxKeyLength));
}

void KeyDescriptionSet::AppendKeyText(const uint8_t* record, int key_number,
                                      std::string& out) const {
  const KeyDescription* key = Key(key_number);
  if (key == nullptr) return;
  // Built on the stack, then appended at once: the text never grows
  // beyond kMaxKeyLength characters and one fragment.
  char text[kMaxKeyLength + kFragmentTextLimit];
  size_t length = 0;
  const int count = std::min<int>(key->FragmentCount, kMaxFragments);
  for (int j = 0; j < count; ++j) {
    const KeyFragment& f = key->Fragments[j];
    // Position does not count the status word, so its 4 bytes are added here.
    length += WriteFragment(f, record + kRecordStatusSize + f.Position, text + length);
    // Cutting after each fragment, not just at the end, guarantees the next one its full room in
    // the buffer. Once the limit is reached, later fragments add nothing.
    length = std::min<size_t>(length, kMaxKeyLength);
  }
  out.append(text, length);
}

std::string KeyDescriptionSet::KeyText(const uint8_t* record, int key_number) const {
  std::string text;
  AppendKeyText(record, key_number, text);
  return text;
}

// Changes only the fields that belong to this key; the rest of the record stays as it was.
void KeyDescriptionSet::SplitKey(uint8_t* record, std::string_view key_text, int key_number) const {
  const KeyDescription* key = Key(key_number);
  if (key == nullptr) return;
  if (key_text.size() > static_cast<size_t>(kMaxKeyLength))
    key_text = key_text.substr(0, kMaxKeyLength);
  size_t position = 0;
  int count = std::min<int>(key->FragmentCount, kMaxFragments);
  for (int j = 1; j <= count; ++j) {
    uint8_t key_length = key->Fragments[j - 1].KeyLength;
    // The test is needed because substr throws when the start lies behind the end. With key
    // lengths 30 and 6, a text of 33 characters gives pieces of 30 and 3; fragments behind the end
    // get an empty piece.
    std::string_view piece =
        position < key_text.size() ? key_text.substr(position, key_length) : std::string_view();
    StoreFragment(record, piece, key_number, j);
    // Advances by the declared length even if the piece was shorter, so each fragment is looked
    // for at its fixed place.
    position += key_length;
  }
}

void KeyDescriptionSet::StoreFragment(uint8_t* record, std::string_view text, int key_number,
                                      int fragment_number) const {
  const KeyFragment* f = FragmentOf(*this, key_number, fragment_number);
  if (f == nullptr) return;
  if (text.size() > static_cast<size_t>(kMaxKeyLength)) text = text.substr(0, kMaxKeyLength);
  uint8_t* field = record + kRecordStatusSize + f->Position;
  switch (f->Type) {
    case kRawField: {
      // Never beyond the field: a longer text would overwrite the next one.
      size_t n = std::min<size_t>(text.size(), f->Length);
      // A shorter text leaves the remaining bytes of the field unchanged.
      for (size_t i = 0; i < n; ++i) field[i] = static_cast<uint8_t>(text[i]);
      break;
    }
    case kCountedField:
    case kRightAlignedField:
      // The text is stored as given, including blanks that pad a key text. The test leaves a field
      // without room for its length byte untouched.
      if (f->Length >= 1) StoreCountedField(field, f->Length - 1, text);
      break;
    case kByteNumber:
    case kWordNumber:
    case kIntegerNumber:
    case kLongNumber: {
      int16_t error_position = 0;
      // At most KeyLength characters are passed on as the number, starting with the first.
      int32_t value = NumberFromText(text, 1, f->KeyLength, error_position);
      StoreNumber(field, f->Type, value);
      break;
    }
    default: break;
  }
}

KeyLayout KeyDescriptionSet::Layout() const {
  KeyLayout layout;
  // Keys beyond KeysDescribed keep length 0 in the layout, whose size stays the same however many
  // are described.
  for (int k = 0; k < KeysDescribed && k < kMaxKeys; ++k) {
    layout.Keys[k].KeyLength = Keys[k].TotalLength;
    layout.Keys[k].AllowDuplicates = k == 0 ? 0 : 1;
  }
  return layout;
}

}  // namespace wortsieb
