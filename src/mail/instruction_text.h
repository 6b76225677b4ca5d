// The instruction text that a user gets for the mail command ":i": twenty
// text lines in code page 437, each beginning with ":", none empty.
#pragma once

#include <string>
#include <vector>

namespace wortsieb {

inline constexpr int kInstructionLineCount = 20;

// The lines in the order they are sent; converted once, on first use.
const std::vector<std::string>& InstructionText();

}  // namespace wortsieb
