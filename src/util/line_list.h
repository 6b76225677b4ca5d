// An ordered list of text lines that owns its entries: the lines of one
// message block or of one answer file. It starts with room for 100 entries
// and grows by 100; it never holds more than kMaxLineListEntries. When a
// line no longer fits (the limit, or memory for the list or the line cannot
// be had) the list stays unchanged and the program stops with exit code 214
// after its exit steps have run: a partial message is never handed on.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace wortsieb {

inline constexpr size_t kMaxLineListEntries = 16380;
inline constexpr size_t kLineListInitialCapacity = 100;
inline constexpr size_t kLineListGrowthStep = 100;
inline constexpr int kLineListOverflowExitCode = 214;

// The stop for a line that no longer fits into memory or into a list: runs
// the exit steps and ends the program with exit code 214.
[[noreturn]] void StopLineOverflow();

// Makes every allocation that cannot be had anywhere in the program end in
// that same stop, so that the exit steps run (tables closed, temporary
// files removed) instead of an abort.
void StopOnMemoryExhaustion();

class LineList {
 public:
  explicit LineList(size_t capacity = kLineListInitialCapacity,
                    size_t growth_step = kLineListGrowthStep);
  LineList(const LineList&) = delete;
  LineList& operator=(const LineList&) = delete;
  LineList(LineList&&) = default;
  LineList& operator=(LineList&&) = default;
  ~LineList() = default;

  size_t Count() const { return lines_.size(); }
  bool Empty() const { return lines_.empty(); }
  // Room for entries before the list has to grow.
  size_t Capacity() const { return capacity_; }

  // Entry i, 0-based; i < Count().
  const std::string& At(size_t i) const { return lines_[i]; }

  // Appends a line; grows by the growth step when full. Stops the program
  // (214) when the list holds kMaxLineListEntries or memory runs out.
  void Add(std::string line);
  // Inserts before entry i (i <= Count()); same limits as Add.
  void Insert(size_t i, std::string line);
  // Replaces entry i.
  void Write(size_t i, std::string line);
  // Frees entry i; the entries behind it move one place to the front.
  void Release(size_t i);
  // Frees every entry; the capacity stays.
  void Clear();

  // Makes room for capacity entries. False (list unchanged) when capacity
  // is beyond kMaxLineListEntries or below Count(), or memory is short.
  bool SetCapacity(size_t capacity);

  std::vector<std::string>::const_iterator begin() const { return lines_.begin(); }
  std::vector<std::string>::const_iterator end() const { return lines_.end(); }

 private:
  void MakeRoomForOneMore();

  std::vector<std::string> lines_;
  size_t capacity_ = 0;
  size_t growth_step_;
};

}  // namespace wortsieb
