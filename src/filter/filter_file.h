// FilterFile: the "-f" action. Rewrites the exchange file prepared for a
// user so that messages caught by the user's rules are dropped whole or
// keep only their block and header lines, followed by ":canceled by " and
// the banner. Every other line is copied with its own bytes and line end
// (a last line without one gets CR LF).
//
// The rewrite never loses the user's mail: the result is built beside the
// file in "<dir><name>.tmp" (the file's extension replaced) and takes the
// file's place only as a FileReplacement does, complete, forced to disk,
// with the file's mode and owner. When the result cannot be written, when
// the file cannot be read to its end, and when the program stops early
// (exit steps), the temporary file is removed and the file stays as it
// was. The user's rules are read whole before the file is touched: when
// the table fails on the way, the console says so with the table's error
// number (UnreadableRulesLine) and the file is left alone. A symbolic link
// given as the file stays a link: the file it points to is filtered.
#pragma once

#include <string>

#include "util/output_names.h"

namespace wortsieb {

class KeyedTable;

// box_id: the own box (at most 20 characters); file: the names
// FilterOutputNames gives the file; user_name: the user whose rules apply
// (as GetUserName found it).
void FilterFile(KeyedTable& table, const std::string& box_id, const OutputNames& file,
                const std::string& user_name);

// The file a symbolic link points to, through every link (the name itself
// when it is no link, or a link that leads nowhere).
std::string FileBehindLinks(const std::string& file_name);

// The names of the file's rewrite: the file as named, the file behind its
// links as the target, and "<dir><name>.tmp" for a target
// "<dir><name><ext>" as the temporary name.
OutputNames FilterOutputNames(const std::string& file_name);

}  // namespace wortsieb
