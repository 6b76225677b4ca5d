// The reader of the key description file: lines of up to 255 characters;
// a line beginning with "*" is a key line (key number, menu-text number,
// fragment count, then position, length, type and key length per fragment,
// separated by anything that is not "+", "-" or a digit); every other line
// is a comment. At most three key lines are read.
//
// ReadKeyFile reports a failure as the console line to write; LoadKeyFile
// (key_description.h) writes it and stops the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/key_description.h"

namespace wortsieb {

// Scans the next number of line from position (0-based here; a key line
// starts at 1 to pass over the "*"). On success: true, value, position
// behind the token; otherwise false, value 0, position unchanged.
bool NextNumber(std::string_view line, size_t& position, int32_t& value);

// Fills key from a key line. Returns the failure reason (CP437, beginning
// with ", ") or an empty text when the line is sound. Besides the reasons of
// the format, refuses numbers outside their field widths, a key length
// outside 1..145 and fragments that reach beyond a record of
// kKeyRecordLimit bytes.
std::string ParseKeyLine(std::string_view line, KeyDescription& key);

// Reads the file into set (which it clears first). Returns the failure line
// to write (CP437), or an empty text on success; a file without a key line
// fails too, since the table needs key 1.
std::string ReadKeyFile(const std::string& file_name, KeyDescriptionSet& set);

}  // namespace wortsieb
