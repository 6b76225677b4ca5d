// RequiredPiece: a piece of plain text that every match of an expression
// contains, found without the regular-expression module, so that a text
// in which the piece does not occur is known to hold no match. It is
// certain where it is given: for expressions of characters, ".", bracket
// classes, "^" and "$", each perhaps repeated by "*", "+" or "?", it is
// the longest run of characters that each match takes once, in a row.
// For anything else (escapes, groups, alternatives, counted repeats) and
// where no such run exists, it is empty: nothing is known.
#pragma once

#include <string>
#include <string_view>

namespace wortsieb {

std::string RequiredPiece(std::string_view expression);

}  // namespace wortsieb
