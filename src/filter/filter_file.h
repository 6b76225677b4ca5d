// FilterFile: the "-f" action. Rewrites the exchange file prepared for a
// user so that messages caught by the user's rules are dropped whole or
// keep only their block and header lines, followed by ":canceled by " and
// the banner. Every other line is copied with its own bytes and line end
// (a last line without one gets CR LF).
//
// The rewrite never loses the user's mail: the file keeps its name and its
// bytes for the whole run while the result is built beside it in
// "<dir><name>.tmp" (the file's extension replaced); only a complete
// result, forced to disk (while it is written, and once more at its end)
// and given the file's permissions, is renamed over it. When the result
// cannot be written, when the file cannot be read to its end, and when the
// program stops early (exit steps), the temporary file is removed and the
// file stays as it was.
#pragma once

#include <string>

namespace wortsieb {

class KeyedTable;

// box_id: the own box (at most 20 characters); user_name: the user whose
// rules apply (as GetUserName found it).
void FilterFile(KeyedTable& table, const std::string& box_id, const std::string& file_name,
                const std::string& user_name);

// "<dir><name>.tmp" for a file "<dir><name><ext>".
std::string FilterTempName(const std::string& file_name);

}  // namespace wortsieb
