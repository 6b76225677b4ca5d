// The engine's limit on keys, for the layers that describe keys: a key
// holds at most kMaxKeyLength bytes.
#pragma once

namespace wortsieb {

inline constexpr int kMaxKeyLength = 145;

}  // namespace wortsieb
