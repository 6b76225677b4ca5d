// Eight bytes at a time: the word loads and byte flags that the scans of
// long texts and keys share. A word holds the bytes of memory as they lie;
// a flag word has 0x80 in the bytes that matched and 0 in every other, so
// that flags combine with | and are read with FirstFlagged and
// FlaggedCount, in memory order on every machine.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wortsieb {

inline constexpr size_t kWordBytes = 8;

// The eight bytes from p on, as they lie in memory.
inline uint64_t LoadWord(const void* p) {
  uint64_t word = 0;
  std::memcpy(&word, p, kWordBytes);
  return word;
}

// The eight bytes from p on as a big-endian number: one word compares as
// the bytes do, the first byte deciding.
inline uint64_t LoadBigEndianWord(const void* p) {
  const uint64_t word = LoadWord(p);
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
  return word;
}

// The byte c in each of the eight bytes.
constexpr uint64_t EveryByte(char c) {
  return uint64_t{0x0101010101010101} * static_cast<unsigned char>(c);
}

// Flags the bytes of word that are 0.
constexpr uint64_t ZeroFlags(uint64_t word) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
  return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// Flags the bytes of word that are c.
constexpr uint64_t FlagsOf(uint64_t word, char c) { return ZeroFlags(word ^ EveryByte(c)); }

// The place (0 to 7, in memory order) of the first byte of word that is
// not 0; word must not be 0. Takes flag words and differences alike.
inline size_t FirstFlagged(uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(word)) / 8;
  }
  return static_cast<size_t>(std::countl_zero(word)) / 8;
}

// How many bytes a flag word flags.
constexpr size_t FlaggedCount(uint64_t flags) {
  // Each byte of flags >> 7 is 0 or 1; the product sums them in the top byte.
  return static_cast<size_t>(((flags >> 7) * EveryByte(1)) >> 56);
}

}  // namespace wortsieb
