// The usage text, shown for every command line that names no action.
#pragma once

namespace wortsieb {

// Prints the 40 lines of the usage text.
void ShowUsage();

}  // namespace wortsieb
