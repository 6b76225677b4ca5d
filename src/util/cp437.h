// Code page 437 is the only encoding on the wire, in files and on the
// console. The program's own texts are written as UTF-8 in the source and
// converted here, once; everything else in the program handles CP437 bytes.
#pragma once

#include <string>
#include <string_view>

namespace wortsieb {

// Converts a UTF-8 text to code page 437. Characters without a CP437 form
// become '?'. Plain ASCII passes through unchanged.
std::string Cp437(std::string_view utf8);

// The code page 437 byte of a Unicode character: itself below 128, the
// byte whose character it is above; false for a character the code page
// does not have (the pictures of the control bytes included).
bool Cp437Byte(char32_t character, char& byte);

// The reverse, for tests and diagnostics: every byte maps to one character.
// Bytes below 128 pass through unchanged, control bytes included.
std::string Utf8FromCp437(std::string_view cp437);

// Every byte as the glyph code page 437 shows for it, in UTF-8: the
// control bytes 1 to 31 and 127 become their pictures (27 is an arrow,
// 7 a bullet), 0 a blank. The result never holds a control character.
std::string Cp437Glyphs(std::string_view cp437);

}  // namespace wortsieb
