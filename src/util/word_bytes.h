// Eight bytes at a time: the word loads and byte flags that the scans of
// long texts and keys share. A word holds the bytes of memory as they lie;
// a flag word has 0x80 in the bytes that matched and 0 in every other, so
// that flags combine with | and are read with FirstFlagged and
// FlaggedCount, in memory order on every machine.
//
// Sixteen bytes at a time, for the scans that look for one of two bytes
// (the line ends CR and LF): BlockMatches gives a bit per byte, bit i for
// the byte at p + i, and CountEither counts such bytes. Both use the
// machine's 16-byte compares where it has them, and the same answer comes
// from a plain walk over the bytes anywhere else.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

inline constexpr size_t kBlockBytes = 16;

// Bit i is set where the byte at p + i is a or b, for the kBlockBytes
// bytes from p on.
inline uint32_t BlockMatches(const char* p, char a, char b) {
#if defined(__SSE2__)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(a)),
                                    _mm_cmpeq_epi8(block, _mm_set1_epi8(b)));
  return static_cast<uint32_t>(_mm_movemask_epi8(hits));
#else
  uint32_t mask = 0;
  for (size_t i = 0; i < kBlockBytes; ++i) {
    mask |= static_cast<uint32_t>(p[i] == a || p[i] == b) << i;
  }
  return mask;
#endif
}

// How many of the size bytes from p on are a or b.
inline size_t CountEither(const char* p, size_t size, char a, char b) {
  size_t count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i want_a = _mm_set1_epi8(a);
  const __m128i want_b = _mm_set1_epi8(b);
  while (i + kBlockBytes <= size) {
    // Each byte of counts counts for its lane, up to 255 blocks at a time.
    __m128i counts = _mm_setzero_si128();
    const size_t blocks = std::min<size_t>((size - i) / kBlockBytes, 255);
    for (size_t k = 0; k < blocks; ++k, i += kBlockBytes) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i hits =
          _mm_or_si128(_mm_cmpeq_epi8(block, want_a), _mm_cmpeq_epi8(block, want_b));
      counts = _mm_sub_epi8(counts, hits);  // a hit is -1
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < size; ++i) count += static_cast<size_t>(p[i] == a || p[i] == b);
  return count;
}

}  // namespace wortsieb
