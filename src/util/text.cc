#include "util/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "util/word_bytes.h"

namespace wortsieb {

std::string TrimRight(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text.substr(0, n));
}

std::string TrimLeft(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return std::string(text.substr(i));
}

// The string from TrimLeft lives until the whole expression ends, so the view TrimRight holds
// stays valid while the result is copied.
std::string Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

std::string_view TrimmedView(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && text[first] == ' ') ++first;
  size_t end = text.size();
  // Eight at a time from the end, since a key ends in the blanks of its
  // last fields.
  while (end >= first + kWordBytes && LoadWord(text.data() + end - kWordBytes) == EveryByte(' ')) {
    end -= kWordBytes;
  }
  while (end > first && text[end - 1] == ' ') --end;
  return text.substr(first, end - first);
}

std::string RemoveBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperCaseCharacter(c);
  return out;
}

namespace {

// UpperCaseCharacter of every byte.
constexpr std::array<char, 256> UpperCaseTable() {
  std::array<char, 256> table{};
  for (size_t b = 0; b < table.size(); ++b) table[b] = UpperCaseCharacter(static_cast<char>(b));
  return table;
}
constexpr std::array<char, 256> kUpperCase = UpperCaseTable();

// The bytes of word (in memory order) that are a-z, as flags.
constexpr uint64_t AsciiLowerFlags(uint64_t word) {
  constexpr uint64_t kHigh = EveryByte(static_cast<char>(0x80));
  constexpr uint64_t kLow7 = ~kHigh;
  const uint64_t low7 = word & kLow7;
  // A byte's top bit is set by the sum where the byte is at least 'a', and
  // where it is above 'z'; no sum carries into the next byte.
  const uint64_t from_a = low7 + EveryByte(static_cast<char>(0x80 - 'a'));
  const uint64_t above_z = low7 + EveryByte(static_cast<char>(0x80 - 'z' - 1));
  return from_a & ~above_z & ~word & kHigh;
}

}  // namespace

std::string_view UpperCaseWithoutBlanks(std::string_view text, std::string& out) {
  // Room for a whole word written at the last place.
  if (out.size() < text.size() + kWordBytes) out.resize(text.size() + kWordBytes);
  const char* const in = text.data();
  const size_t size = text.size();
  char* const first = out.data();
  char* end = first;
  size_t i = 0;
  // Eight at a time where the bytes are ASCII: a-z lose the bit 0x20, and
  // the bytes between blanks go out as whole words, each written over the
  // unused end of the one before. What is kept never runs ahead of what is
  // read, so that a word written at end stays within the room.
  for (; i + kWordBytes <= size; i += kWordBytes) {
    uint64_t word = LoadWord(in + i);
    if ((word & EveryByte(static_cast<char>(0x80))) == 0) {
      word ^= AsciiLowerFlags(word) >> 2;
      uint64_t blanks = FlagsOf(word, ' ');
      if constexpr (std::endian::native == std::endian::little) {
        // Byte k of the word is its bits 8k to 8k + 7.
        size_t from = 0;
        for (; blanks != 0; blanks &= blanks - 1) {
          const size_t at = FirstFlagged(blanks);
          const uint64_t shifted = word >> (8 * from);
          std::memcpy(end, &shifted, kWordBytes);
          end += at - from;
          from = at + 1;
        }
        if (from < kWordBytes) {
          const uint64_t shifted = word >> (8 * from);
          std::memcpy(end, &shifted, kWordBytes);
          end += kWordBytes - from;
        }
        continue;
      }
      char bytes[kWordBytes];
      std::memcpy(bytes, &word, kWordBytes);
      for (const char c : bytes) {
        *end = c;
        end += static_cast<size_t>(c != ' ');
      }
      continue;
    }
    for (size_t k = i; k < i + kWordBytes; ++k) {
      const char c = in[k];
      *end = kUpperCase[static_cast<unsigned char>(c)];
      end += static_cast<size_t>(c != ' ');
    }
  }
  for (; i < size; ++i) {
    const char c = in[i];
    *end = kUpperCase[static_cast<unsigned char>(c)];
    end += static_cast<size_t>(c != ' ');
  }
  out.resize(static_cast<size_t>(end - first));
  return out;
}

std::string CutText(std::string_view text, size_t n) {
  return std::string(text.substr(0, std::min(n, text.size())));
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

int32_t NumberFromText(std::string_view text, uint8_t index, uint8_t count, int16_t& error_pos) {
  const size_t start = index == 0 ? 0 : static_cast<size_t>(index) - 1;
  std::string_view piece;
  // An index past the end leaves piece empty instead of making substr throw; the parse then fails
  // at position 1.
  if (start < text.size()) {
    piece = text.substr(start);
    if (count != 255) piece = piece.substr(0, std::min<size_t>(count, piece.size()));
  }
  // Positions are 1-based within the piece.
  size_t i = 0;
  auto fail = [&]() -> int32_t {
    error_pos = static_cast<int16_t>(i + 1);
    return 0;
  };
  while (i < piece.size() && piece[i] == ' ') ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
    negative = piece[i] == '-';
    ++i;
  }
  if (i < piece.size() && piece[i] == '$') {
    ++i;
    if (i >= piece.size()) return fail();
    uint32_t value = 0;
    for (; i < piece.size(); ++i) {
      const int d = HexDigit(piece[i]);
      // The top four bits are tested before the shift, so leading zeros are free but a ninth
      // significant digit fails: "$123456789" gives error_pos 10.
      if (d < 0 || (value >> 28) != 0) return fail();
      value = (value << 4) | static_cast<uint32_t>(d);
    }
    error_pos = 0;
    // All 32 bits may be used; the sign applies in two's complement.
    const uint32_t result = negative ? 0u - value : value;
    return static_cast<int32_t>(result);
  }
  if (i >= piece.size()) return fail();
  // Accumulated as a magnitude so that -2147483648 fits.
  const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  uint64_t value = 0;
  for (; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c < '0' || c > '9') return fail();
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps value far from 64-bit overflow; "2147483648" fails at
    // position 10, with a minus sign it passes.
    if (value > limit) return fail();
  }
  error_pos = 0;
  // Negated in 64 bits, because 2147483648 has no positive int32_t form.
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(value))
                  : static_cast<int32_t>(value);
}

std::string NumberText(int32_t value, uint8_t width) {
  std::string digits = std::to_string(value);
  const size_t w = std::min<size_t>(width, 16);
  if (digits.size() < w) digits.insert(0, w - digits.size(), ' ');
  return digits;
}

std::string ZeroPaddedNumber(int32_t value, uint8_t width) {
  std::string text = NumberText(value, width);
  for (char& c : text) {
    if (c != ' ') break;
    c = '0';
  }
  return text;
}

uint8_t BcdToByte(uint8_t bcd) { return static_cast<uint8_t>((bcd >> 4) * 10 + (bcd & 0x0F)); }

}  // namespace wortsieb
