/*
 * Every new line passes one gate: Add hands over to Insert, which has MakeRoomForOneMore grow the
 * list through SetCapacity or stop the program. The decision to grow rests on capacity_, the
 * list's own count of room, and not on what the vector has reserved. An index past the end is
 * clamped to the end by Insert and ignored by Write and Release.
 */
#include "util/line_list.h"

#include <new>
#include <stdexcept>
#include <utility>

#include "util/exit_steps.h"

namespace wortsieb {

// A step of 0 becomes 1, since a full list would otherwise ask for its present capacity and gain
// no room.
LineList::LineList(size_t capacity, size_t growth_step)
    : growth_step_(growth_step == 0 ? 1 : growth_step) {
  if (!SetCapacity(capacity)) StopLineOverflow();
}

void StopLineOverflow() { StopProgram(kLineListOverflowExitCode); }

void StopOnMemoryExhaustion() {
  std::set_new_handler([] { StopLineOverflow(); });
}

bool LineList::SetCapacity(size_t capacity) {
  if (capacity > kMaxLineListEntries || capacity < lines_.size()) return false;
  try {
    lines_.reserve(capacity);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  capacity_ = capacity;
  return true;
}

void LineList::MakeRoomForOneMore() {
  if (lines_.size() >= kMaxLineListEntries) StopLineOverflow();
  if (lines_.size() < capacity_) return;
  // A full list of 100 grows to 200 with the default step; at 16300 the sum 16400 is cut to 16380.
  size_t grown = capacity_ + growth_step_;
  if (grown > kMaxLineListEntries) grown = kMaxLineListEntries;
  if (!SetCapacity(grown)) StopLineOverflow();
}

void LineList::Add(std::string line) { Insert(lines_.size(), std::move(line)); }

void LineList::Insert(size_t i, std::string line) {
  MakeRoomForOneMore();
  if (i > lines_.size()) i = lines_.size();
  // The room is reserved, so the insertion itself allocates nothing.
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(i), std::move(line));
}

void LineList::Write(size_t i, std::string line) {
  if (i < lines_.size()) lines_[i] = std::move(line);
}

void LineList::Release(size_t i) {
  if (i < lines_.size()) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
}

void LineList::Clear() { lines_.clear(); }

}  // namespace wortsieb
