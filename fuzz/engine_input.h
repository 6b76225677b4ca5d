// The input of the engine's fuzz target, shared with the seed maker: the
// bytes of a data file, an index file and a dialog file, then a script of
// engine calls.
//   byte 0      open flags: bit 0 read only, bit 1 network mode (the
//               engine started for the network, the file opened shared),
//               bit 2 journal
//   4 bytes     n, little endian; then n bytes of the .DAT file
//   4 bytes     m, little endian; then m bytes of the .IX file
//   4 bytes     k, little endian; then k bytes of the .DIA file (none is
//               written when k is 0)
//   the rest    the script: one byte per call (its number modulo the
//               number of calls), each followed by the bytes it reads
//               (ScriptReader below says how many)
// Lengths beyond the input are cut to what is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wortsieb::fuzzing {

enum class EngineCall : uint8_t {
  kFindKey,
  kSearchKey,
  kSearchKeyGreater,
  kKeyExists,
  kAddKey,
  kDeleteKey,
  kAddRecord,
  kDeleteRecord,
  kGetRecord,
  kPutRecord,
  kFlush,
  kQueries,
  kReopen,
  kAddRecordAndKeys,
  kLock,
  kUnlock,
  kCount
};

inline constexpr uint8_t kReadOnly = 1;
inline constexpr uint8_t kNetwork = 2;
inline constexpr uint8_t kJournal = 4;

struct EngineInput {
  uint8_t Flags = 0;
  std::string_view Dat;
  std::string_view Ix;
  std::string_view Dia;
  std::string_view Script;
};

inline uint32_t Le32(std::string_view bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && i < bytes.size(); ++i) {
    v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
  }
  return v;
}

inline EngineInput SplitEngineInput(std::string_view in) {
  EngineInput parts;
  auto take = [&in](size_t n) {
    const std::string_view piece = in.substr(0, n);
    in.remove_prefix(piece.size());
    return piece;
  };
  const std::string_view flags = take(1);
  parts.Flags = flags.empty() ? 0 : static_cast<uint8_t>(flags[0]);
  parts.Dat = take(Le32(take(4)));
  parts.Ix = take(Le32(take(4)));
  parts.Dia = take(Le32(take(4)));
  parts.Script = in;
  return parts;
}

inline void AppendLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::string JoinEngineInput(uint8_t flags, std::string_view dat, std::string_view ix,
                                   std::string_view dia, std::string_view script) {
  std::string out(1, static_cast<char>(flags));
  for (std::string_view file : {dat, ix, dia}) {
    AppendLe32(out, static_cast<uint32_t>(file.size()));
    out += file;
  }
  out += script;
  return out;
}

// Reads the script's bytes; past its end every read gives 0.
class ScriptReader {
 public:
  explicit ScriptReader(std::string_view script) : rest_(script) {}
  bool Done() const { return rest_.empty(); }
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const uint8_t b = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return b;
  }
  // A key number 0..3 (0 is none, and must be refused).
  int KeyNumber() { return Byte() % 4; }
  // A record reference, mostly small: -2..253.
  int32_t Ref() { return static_cast<int32_t>(Byte()) - 2; }
  // A key text: one length byte, then that many bytes (cut at the end).
  std::string Key() {
    const size_t n = Byte();
    const std::string_view piece = rest_.substr(0, n);
    rest_.remove_prefix(piece.size());
    return std::string(piece);
  }

 private:
  std::string_view rest_;
};

}  // namespace wortsieb::fuzzing
