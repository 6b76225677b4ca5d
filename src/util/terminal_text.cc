#include "util/terminal_text.h"

#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <string>

#include "util/cp437.h"

namespace wortsieb {
namespace {

bool IsUtf8(std::string codeset) {
  for (char& c : codeset) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return codeset == "UTF-8" || codeset == "UTF8";
}

// One call of the converter on in, from its initial shift state, into a
// buffer that holds any one character's form; with finish, then the call
// that ends the shift state. 0, or the errno of the call that failed; out
// holds what was written, left the bytes of in that were not read.
int ConvertFromStart(iconv_t converter, std::string_view in, bool finish, std::string& out,
                     size_t& left) {
  std::string from(in);
  char buffer[16];
  char* in_at = from.data();
  left = from.size();
  char* out_at = buffer;
  size_t out_left = sizeof buffer;
  ::iconv(converter, nullptr, nullptr, nullptr, nullptr);  // initial shift state
  if (::iconv(converter, &in_at, &left, &out_at, &out_left) == static_cast<size_t>(-1) ||
      (finish && left == 0 &&
       ::iconv(converter, nullptr, nullptr, &out_at, &out_left) == static_cast<size_t>(-1))) {
    return errno;
  }
  out.assign(buffer, static_cast<size_t>(out_at - buffer));
  return 0;
}

// The glyph (UTF-8) in the codeset; "?" when the codeset has no form for
// it. A form that holds a control byte (a shift or escape sequence of a
// stateful character set) counts as none.
std::string Converted(iconv_t converter, const std::string& glyph) {
  std::string form;
  size_t left = 0;
  if (ConvertFromStart(converter, glyph, true, form, left) != 0 || left != 0) return "?";
  for (char c : form) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return "?";
  }
  return form.empty() ? "?" : form;
}

// The length of the well-formed UTF-8 character at the start of text (no
// overlong form, no surrogate, nothing above U+10FFFF) and the character;
// 0 when none begins there.
size_t Utf8Character(std::string_view text, char32_t& character) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) {
    character = lead;
    return 1;
  }
  size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  char32_t c = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[k]);
    if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  character = c;
  return length;
}

// The longest character a character set spells, in bytes.
constexpr size_t kLongestCharacter = 8;

// The length of the character that the converter (from the terminal's
// character set to UTF-8) reads at the start of text, and the character;
// 0 when no valid character begins there.
size_t ConvertedCharacter(iconv_t converter, std::string_view text, char32_t& character) {
  for (size_t length = 1; length <= std::min(text.size(), kLongestCharacter); ++length) {
    std::string utf8;
    size_t left = 0;
    const int error = ConvertFromStart(converter, text.substr(0, length), false, utf8, left);
    if (error == EINVAL) continue;  // the character goes on
    if (error != 0) return 0;
    if (left != 0 || utf8.empty()) continue;
    // One character, and nothing more.
    return Utf8Character(utf8, character) == utf8.size() ? length : 0;
  }
  return 0;
}

}  // namespace

TerminalText::TerminalText(const std::string& codeset) : codeset_(codeset) {
  const bool utf8 = IsUtf8(codeset);
  utf8_ = utf8;
  // iconv_open reports its failure as the handle (iconv_t)-1.
  const iconv_t failed = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
  const iconv_t converter = utf8 ? failed : ::iconv_open(codeset.c_str(), "UTF-8");
  for (int b = 0; b < 256; ++b) {
    const std::string glyph = Cp437Glyphs(std::string(1, static_cast<char>(b)));
    std::string& shown = shown_[static_cast<size_t>(b)];
    if (utf8) {
      shown = glyph;
    } else if (converter != failed) {
      shown = Converted(converter, glyph);
    } else {
      // A character set that cannot be converted to: plain ASCII only.
      shown = glyph.size() == 1 ? glyph : "?";
    }
  }
  if (converter != failed) ::iconv_close(converter);
}

std::string TerminalText::Show(std::string_view cp437) const {
  std::string out;
  out.reserve(cp437.size() * 2);
  for (char c : cp437) out += shown_[static_cast<unsigned char>(c)];
  return out;
}

std::string TerminalText::Typed(std::string_view typed) const {
  // iconv_open reports its failure as the handle (iconv_t)-1.
  const iconv_t failed = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
  const iconv_t converter = utf8_ ? failed : ::iconv_open("UTF-8", codeset_.c_str());
  std::string out;
  out.reserve(typed.size());
  for (size_t at = 0; at < typed.size();) {
    const std::string_view rest = typed.substr(at);
    char32_t character = 0;
    size_t length = 0;
    if (utf8_) {
      length = Utf8Character(rest, character);
    } else if (converter != failed) {
      length = ConvertedCharacter(converter, rest, character);
    }
    char byte = 0;
    if (length == 0) {
      out += typed[at];  // begins no character of the set: kept as it is
      ++at;
    } else if (Cp437Byte(character, byte)) {
      out += byte;
      at += length;
    } else {
      out.append(rest.substr(0, length));
      at += length;
    }
  }
  if (converter != failed) ::iconv_close(converter);
  return out;
}

bool TerminalText::StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::string TerminalText::LocaleCodeset() {
  locale_t locale = ::newlocale(LC_CTYPE_MASK, "", nullptr);
  if (locale == nullptr) locale = ::newlocale(LC_CTYPE_MASK, "C", nullptr);
  if (locale == nullptr) return "ANSI_X3.4-1968";
  std::string codeset = ::nl_langinfo_l(CODESET, locale);
  ::freelocale(locale);
  return codeset;
}

}  // namespace wortsieb
