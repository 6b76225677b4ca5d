// The program's banner: the version line of the console protocol, and the
// signature of answer mails and of the ":canceled by " line.
#pragma once

#include <string_view>

namespace wortsieb {

// Plain ASCII, so it is the same in code page 437.
inline constexpr std::string_view kBannerText = "Wortsieb 1.60 28.3.1997 (c) Wortsieb-Team";

inline std::string_view BannerText() { return kBannerText; }

}  // namespace wortsieb
