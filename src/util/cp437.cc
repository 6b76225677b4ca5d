/*
 * Converts text between UTF-8 and code page 437 through tables indexed by byte value. Cp437
 * decodes each UTF-8 character and looks it up with Cp437Byte; the other direction indexes the
 * tables and encodes with AppendUtf8. Characters without a CP437 byte become '?', so no conversion
 * fails.
 */
#include "util/cp437.h"

#include <array>
#include <cstdint>

namespace wortsieb {
namespace {

// Unicode code points of CP437 bytes 128..255.
constexpr std::array<char32_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Glyphs of the control bytes 0..31; byte 127 is a house.
constexpr std::array<char32_t, 32> kLow = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char32_t kHouse = 0x2302;

// Writes at most three bytes, enough for code points below 0x10000, which covers both tables.
// U+00C4 takes the middle branch: 0xC4 >> 6 is 3, giving 0xC3, and the low six bits are 4, giving
// 0x84.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// Bytes 0xC3 0xBC show the path: the lead byte leaves 3, the next adds six bits to make 0xFC, and
// that stands at index 1 of kHigh, so the result is byte 0x81.
std::string Cp437(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<uint8_t>(utf8[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t c = 0;
    size_t len = 0;
    if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      len = 4;
    } else {
      // A byte that cannot start a character costs one '?' and is skipped alone, so decoding
      // resumes at the next byte.
      out += '?';
      ++i;
      continue;
    }
    // A character cut off by the end of the text gives a single '?' for all its remaining bytes.
    if (i + len > utf8.size()) {
      out += '?';
      break;
    }
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    i += len;
    char mapped = '?';
    // A multi-byte sequence must not yield ASCII: 0xC1 0x81 decodes to 0x41 but becomes '?', not
    // 'A'.
    if (c < 0x80 || !Cp437Byte(c, mapped)) mapped = '?';
    out += mapped;
  }
  return out;
}

// Leaves byte unchanged when it returns false.
bool Cp437Byte(char32_t character, char& byte) {
  if (character < 0x80) {
    byte = static_cast<char>(character);
    return true;
  }
  for (size_t k = 0; k < kHigh.size(); ++k) {
    if (kHigh[k] == character) {
      byte = static_cast<char>(0x80 + k);
      return true;
    }
  }
  return false;
}

// Bytes below 0x80 pass as they are, so control characters such as CR and LF keep their effect.
std::string Utf8FromCp437(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char ch : cp437) {
    const auto b = static_cast<uint8_t>(ch);
    AppendUtf8(out, b < 0x80 ? char32_t{b} : kHigh[b - 0x80]);
  }
  return out;
}

// Gives control bytes their glyphs instead: LF becomes U+25D9 and no longer ends a line. This is
// for display only, as Cp437 would turn that glyph into '?'.
std::string Cp437Glyphs(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char ch : cp437) {
    const auto b = static_cast<uint8_t>(ch);
    char32_t c = b;
    if (b < 0x20) {
      c = kLow[b];
    } else if (b == 0x7F) {
      c = kHouse;
    } else if (b >= 0x80) {
      c = kHigh[b - 0x80];
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace wortsieb
