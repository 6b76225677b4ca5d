// File helpers that answer with a result code instead of failing, used when
// exchange files are replaced. Names are whole paths of this platform.
// Results: 0 = success; other values are the platform's error numbers
// (errno), except the codes 1 and 2 that RenameExisting gives itself.
#pragma once

#include <cstdint>
#include <string>

namespace wortsieb {

inline constexpr uint16_t kRenameTargetExists = 1;
inline constexpr uint16_t kRenameSourceMissing = 2;

// True when the file can be opened for reading and writing (it is closed at
// once); false on any failure.
bool CanOpenFile(const std::string& name);

// 2 when the source cannot be opened, 1 when the target can be opened
// (exists), otherwise the source takes the target's name and the result is
// the rename's error number (0 on success). An existing target is never
// overwritten.
uint16_t RenameExisting(const std::string& source, const std::string& target);

// Opens the file for reading and writing; if that fails the result is the
// open's error number and nothing else happens. Otherwise the file is
// closed and erased; the result is the erase's error number (0 = success).
uint16_t DeleteExisting(const std::string& name);

}  // namespace wortsieb
