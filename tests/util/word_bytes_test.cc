#include "util/word_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace wortsieb {
namespace {

// Words of bytes drawn mostly from a few values, so that zeros, the byte
// sought and its neighbours (where a borrow or carry would give a false
// flag) stand side by side; each word's flags are checked against a plain
// walk over its bytes.
TEST(WordBytesTest, FlagsMatchTheBytesOneByOne) {
  std::mt19937 random(20270104);
  const unsigned char kOften[] = {0x00, 0x01, 0x0A, 0x0B, 0x0D, 0x20, 0x21, 0x7F, 0x80, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    unsigned char bytes[kWordBytes];
    for (unsigned char& b : bytes) {
      b = random() % 4 == 0 ? static_cast<unsigned char>(random())
                            : kOften[random() % sizeof(kOften)];
    }
    const uint64_t word = LoadWord(bytes);
    for (const char sought : {'\0', '\n', '\r', ' ', static_cast<char>(0xFF)}) {
      const uint64_t flags = FlagsOf(word, sought);
      size_t count = 0;
      size_t first = kWordBytes;
      for (size_t i = 0; i < kWordBytes; ++i) {
        if (bytes[i] != static_cast<unsigned char>(sought)) continue;
        ++count;
        if (first == kWordBytes) first = i;
      }
      ASSERT_EQ(FlaggedCount(flags), count) << "round " << round << " byte " << int(sought);
      if (count == 0) {
        ASSERT_EQ(flags, 0u);
      } else {
        ASSERT_EQ(FirstFlagged(flags), first) << "round " << round;
      }
    }
  }
}

// The block masks and counts of two bytes against a plain walk, at every
// place and for runs that end on, before and past a block, and past the
// 255 blocks a count of the machine's compares holds at a time.
TEST(WordBytesTest, BlockMatchesAndCountsAgreeWithTheBytes) {
  std::mt19937 random(20270104);
  const char kOften[] = {'\n', '\r', '\x0B', '\x0C', '\x0E', '\0', 'a', '\x8A', '\x8D'};
  std::string bytes(300 * kBlockBytes, 'x');
  for (char& c : bytes) c = random() % 3 == 0 ? static_cast<char>(random()) : kOften[random() % 9];
  for (size_t at = 0; at + kBlockBytes <= 4 * kBlockBytes; ++at) {
    uint32_t expected = 0;
    for (size_t i = 0; i < kBlockBytes; ++i) {
      if (bytes[at + i] == '\n' || bytes[at + i] == '\r') expected |= uint32_t{1} << i;
    }
    ASSERT_EQ(BlockMatches(bytes.data() + at, '\r', '\n'), expected) << "at " << at;
  }
  const size_t kSizes[] = {0,
                           1,
                           15,
                           16,
                           17,
                           255 * kBlockBytes - 1,
                           255 * kBlockBytes,
                           255 * kBlockBytes + 17,
                           bytes.size() - 1,
                           bytes.size()};
  for (const size_t size : kSizes) {
    size_t expected = 0;
    for (size_t i = 0; i < size; ++i) expected += bytes[i] == '\n' || bytes[i] == '\r' ? 1 : 0;
    ASSERT_EQ(CountEither(bytes.data(), size, '\n', '\r'), expected) << "size " << size;
  }
  const std::string all_ends(256 * kBlockBytes, '\n');  // a lane's count would overflow at 256
  EXPECT_EQ(CountEither(all_ends.data(), all_ends.size(), '\n', '\r'), all_ends.size());
}

TEST(WordBytesTest, FirstFlaggedTakesDifferencesInMemoryOrder) {
  const unsigned char a[kWordBytes] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (size_t at = 0; at < kWordBytes; ++at) {
    unsigned char b[kWordBytes];
    for (size_t i = 0; i < kWordBytes; ++i) b[i] = a[i];
    b[at] ^= 0x40;
    if (at + 1 < kWordBytes) b[kWordBytes - 1] ^= 0x01;  // a later difference counts not
    EXPECT_EQ(FirstFlagged(LoadWord(a) ^ LoadWord(b)), at);
  }
}

TEST(WordBytesTest, BigEndianWordsCompareAsTheirBytes) {
  const unsigned char low[kWordBytes] = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const unsigned char high[kWordBytes] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_LT(LoadBigEndianWord(low), LoadBigEndianWord(high));
  EXPECT_EQ(LoadBigEndianWord(high), uint64_t{0x0200000000000000});
}

}  // namespace
}  // namespace wortsieb
