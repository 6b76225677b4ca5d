// The key descriptions of a table: for each of up to three keys, the
// fragments (fields of a record) whose texts, put one after the other, make
// the key text. A KeyDescriptionSet builds the key texts of a record buffer
// and writes key texts back into one.
//
// Record buffers are passed as the address of their first byte (the 4-byte
// status word); a fragment's field lies at byte Position + 4. A set that
// came from LoadKeyFile is checked: every field it touches lies inside a
// record of kKeyRecordLimit bytes, and every key is 1 to 145 characters
// long, so the operations never reach outside such a buffer. Key and
// fragment numbers outside the described ones give empty texts and store
// nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "isam/key_limits.h"

namespace wortsieb {

inline constexpr int kMaxKeys = 3;
inline constexpr int kMaxFragments = 10;
inline constexpr int kRecordStatusSize = 4;
// Size of the record that the key descriptions of this program describe
// (a filter rule); LoadKeyFile refuses fields that reach beyond it.
inline constexpr int kKeyRecordLimit = 257;

// Fragment types.
inline constexpr uint8_t kRawField = 0;
inline constexpr uint8_t kCountedField = 1;
inline constexpr uint8_t kRightAlignedField = 11;
inline constexpr uint8_t kByteNumber = 2;
inline constexpr uint8_t kWordNumber = 3;
inline constexpr uint8_t kIntegerNumber = 4;
inline constexpr uint8_t kLongNumber = 5;

struct KeyFragment {
  uint16_t Position = 0;  // offset behind the status word
  uint8_t Length = 0;     // size of the field in bytes
  uint8_t Type = 0;
  uint8_t KeyLength = 0;  // characters contributed to the key text
};

struct KeyDescription {
  uint8_t TotalLength = 0;
  KeyFragment Fragments[kMaxFragments] = {};  // [0] is fragment 1
  uint8_t FragmentCount = 0;
  uint16_t MenuTextNumber = 0;
};

// The 6 bytes handed to the engine on create and rebuild: per key its
// length and whether duplicates are allowed (key 1 unique, keys 2, 3 not).
struct KeyLayout {
  struct Pair {
    uint8_t KeyLength = 0;
    uint8_t AllowDuplicates = 0;
  };
  Pair Keys[kMaxKeys] = {};
};
static_assert(sizeof(KeyLayout) == 6);

// Default key length of a fragment type when the key line gives 0; false
// for a type outside the table.
bool DefaultKeyLength(uint8_t type, uint8_t length, uint8_t& key_length);

// Number of bytes behind the fragment's position that its operations read
// or write: the field, widened to the width of a number type and, for raw
// fields, to the key length.
int FragmentExtent(const KeyFragment& fragment);

class KeyDescriptionSet {
 public:
  KeyDescriptionSet() = default;
  virtual ~KeyDescriptionSet() = default;  // Done: frees nothing of its own

  // Reads the .KEY file of that name, once at start. On any failure, a
  // file without a key line included, it writes the failure line and stops
  // the program with exit code 0.
  void LoadKeyFile(const std::string& file_name);

  // Slot order: Done, FragmentText, SplitKey, KeyText, StoreFragment.
  // field: address of the fragment's field inside a record buffer.
  virtual std::string FragmentText(const uint8_t* field, int key_number, int fragment_number) const;
  virtual void SplitKey(uint8_t* record, std::string_view key_text, int key_number) const;
  virtual std::string KeyText(const uint8_t* record, int key_number) const;
  virtual void StoreFragment(uint8_t* record, std::string_view text, int key_number,
                             int fragment_number) const;

  // Appends the key text to out (which is not cleared); spares the copies of
  // KeyText on hot paths.
  void AppendKeyText(const uint8_t* record, int key_number, std::string& out) const;

  KeyLayout Layout() const;

  // Key k (1..3) or nullptr.
  const KeyDescription* Key(int key_number) const;

  uint8_t KeysDescribed = 0;
  KeyDescription Keys[kMaxKeys] = {};  // [0] is key 1
};

}  // namespace wortsieb
