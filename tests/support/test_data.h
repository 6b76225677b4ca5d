// The files under tests/data are kept readable: UTF-8 text with LF line
// ends. TestDataFile gives one as the program reads and writes such text:
// code page 437, every line ended with CR LF, and "{banner}" standing for
// the program's banner. Only for test programs that define
// WORTSIEB_TEST_DATA (tests/CMakeLists.txt).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>

#include "util/banner.h"
#include "util/cp437.h"

namespace wortsieb::testing {

// name: the path below tests/data, such as "filter/example-in.txt".
inline std::string TestDataFile(const std::string& name) {
  std::ifstream file(std::string(WORTSIEB_TEST_DATA) + "/" + name, std::ios::binary);
  if (!file) ADD_FAILURE() << "no test data " << name;
  static constexpr std::string_view kBanner = "{banner}";
  std::string bytes;
  for (std::string line; std::getline(file, line);) {
    for (size_t at; (at = line.find(kBanner)) != std::string::npos;) {
      line.replace(at, kBanner.size(), BannerText());
    }
    bytes += Cp437(line) + "\r\n";
  }
  return bytes;
}

}  // namespace wortsieb::testing
