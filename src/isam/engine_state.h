// The engine-wide state that its parts share: whether the engine runs, the
// network type it was started with, and the list of open indexed files in
// order of opening. A handle is valid for the entry points only while it is
// in that list; the list owns the handles.
#pragma once

#include <cstdint>
#include <vector>

#include "isam/indexed_file.h"

namespace wortsieb {

struct EngineState {
  bool Running = false;
  uint8_t NetType = 0;
  int Stations = 0;  // 0 in single-user mode, 100 in network mode
  std::vector<IndexedFile*> OpenFiles;
};

EngineState& Engine();

bool InOpenFileList(const IndexedFile* file);
void AddToOpenFileList(IndexedFile* file);
void RemoveFromOpenFileList(IndexedFile* file);

// For tests that forget the exit steps: the next InstallEngineExitStep
// registers the engine's step again.
void ForgetEngineExitStep();

}  // namespace wortsieb
