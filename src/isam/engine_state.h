// The engine-wide state that its parts share: whether the engine runs, the
// network type it was started with, and the list of open indexed files in
// order of opening. A handle is valid for the entry points only while it is
// in that list; the list owns the handles. The test whether a handle is
// in the list never reads the handle: it may be freed memory.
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
  // The handle last found in OpenFiles, nil once it leaves the list: the
  // calls of a run mostly pass the same handle, which is then known in the
  // list without a search.
  const IndexedFile* LastFound = nullptr;
};

// Constant-initialised: no guard on the way to it, and it outlives every
// exit step.
extern constinit EngineState TheEngine;

inline EngineState& Engine() { return TheEngine; }

// Whether the handle is in the list of open files (nil never is).
inline bool InOpenFileList(const IndexedFile* file) {
  EngineState& engine = Engine();
  if (file == engine.LastFound && file != nullptr) return true;
  for (const IndexedFile* f : engine.OpenFiles) {
    if (f == file) {
      engine.LastFound = file;
      return file != nullptr;
    }
  }
  return false;
}
void AddToOpenFileList(IndexedFile* file);
void RemoveFromOpenFileList(IndexedFile* file);

// For tests that forget the exit steps: the next InstallEngineExitStep
// registers the engine's step again.
void ForgetEngineExitStep();

}  // namespace wortsieb
