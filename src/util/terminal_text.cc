#include "util/terminal_text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cctype>
#include <clocale>
#include <string>

#include "util/cp437.h"

namespace wortsieb {
namespace {

bool IsUtf8(std::string codeset) {
  for (char& c : codeset) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return codeset == "UTF-8" || codeset == "UTF8";
}

// The glyph (UTF-8) in the codeset; "?" when the codeset has no form for
// it. A form that holds a control byte (a shift or escape sequence of a
// stateful character set) counts as none.
std::string Converted(iconv_t converter, const std::string& glyph) {
  std::string in = glyph;
  char out[16];
  char* in_at = in.data();
  size_t in_left = in.size();
  char* out_at = out;
  size_t out_left = sizeof out;
  ::iconv(converter, nullptr, nullptr, nullptr, nullptr);  // initial shift state
  if (::iconv(converter, &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1) ||
      in_left != 0 ||
      ::iconv(converter, nullptr, nullptr, &out_at, &out_left) == static_cast<size_t>(-1)) {
    return "?";
  }
  const std::string form(out, static_cast<size_t>(out_at - out));
  for (char c : form) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return "?";
  }
  return form.empty() ? "?" : form;
}

}  // namespace

TerminalText::TerminalText(const std::string& codeset) {
  const bool utf8 = IsUtf8(codeset);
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

std::string TerminalText::LocaleCodeset() {
  locale_t locale = ::newlocale(LC_CTYPE_MASK, "", nullptr);
  if (locale == nullptr) locale = ::newlocale(LC_CTYPE_MASK, "C", nullptr);
  if (locale == nullptr) return "ANSI_X3.4-1968";
  std::string codeset = ::nl_langinfo_l(CODESET, locale);
  ::freelocale(locale);
  return codeset;
}

}  // namespace wortsieb
