// Text and number helpers shared by the whole program. All texts are code
// page 437 bytes; an operation returns a new text, but for the two forms
// of the hot paths, which allocate nothing: TrimmedView, a view into its
// text, and UpperCaseWithoutBlanks, which writes into the caller's buffer.
// A blank is the byte 32 alone: tab, CR, LF and the other control
// characters are never blanks here. None of these keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wortsieb {

// The longest text a CountedString field holds.
inline constexpr size_t kMaxCountedLength = 255;

std::string TrimRight(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string Trim(std::string_view text);
std::string RemoveBlanks(std::string_view text);

// Trim, as a view into text.
std::string_view TrimmedView(std::string_view text);

// ASCII a-z and the umlauts ä ö ü (132, 148, 129) become upper case; every
// other byte (ß, é, the upper-case umlauts) stays as it is.
std::string UpperCase(std::string_view text);
// The same for one character.
constexpr char UpperCaseCharacter(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - ('a' - 'A'));
  if (b == 132) return static_cast<char>(142);
  if (b == 148) return static_cast<char>(153);
  if (b == 129) return static_cast<char>(154);
  return c;
}

// UpperCase(RemoveBlanks(text)) written into out, whose room is kept from
// call to call; the view is out's new text. text must not lie in out.
std::string_view UpperCaseWithoutBlanks(std::string_view text, std::string& out);

// The first n bytes of text (all of it when shorter): what a CountedString
// field of n characters keeps of a longer text.
std::string CutText(std::string_view text, size_t n);

// Converts the piece of text that starts at the 1-based index (0 counts as
// 1) and holds at most count characters (255 = the rest). Leading blanks,
// an optional sign, then decimal digits or "$" and hexadecimal digits up to
// the end of the piece. On success error_pos is 0; on any error the result
// is 0 and error_pos is the 1-based position in the piece where conversion
// stopped (one past the end when the piece ran out).
int32_t NumberFromText(std::string_view text, uint8_t index, uint8_t count, int16_t& error_pos);

// Decimal text, at least min(width, 16) characters: NumberText fills with
// blanks on the left, ZeroPaddedNumber turns those blanks into "0" (so the
// zeros of a negative value stand before its sign: -5 in width 3 is
// "0-5"). A longer number is never cut.
std::string ZeroPaddedNumber(int32_t value, uint8_t width);
std::string NumberText(int32_t value, uint8_t width);

// Packed BCD: upper nibble * 10 + lower nibble, nibbles above 9 included.
uint8_t BcdToByte(uint8_t bcd);

}  // namespace wortsieb
