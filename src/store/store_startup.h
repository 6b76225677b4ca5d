// The store's start-up: notes the operating system version, registers the
// exit step that closes every open indexed file and stops the engine, sets
// the engine's lock wait to 3000 ms, chooses the network type from the
// command line or the NetWare detection, starts the engine and creates the
// TableList. A failed engine start writes "Isamerror: " and the number and
// stops the program with exit code 0.
#pragma once

#include <cstdint>

namespace wortsieb {

inline constexpr uint16_t kStoreLockWaitTime = 3000;

struct OperatingSystemVersion {
  uint8_t Major = 0;
  uint8_t Minor = 0;
};

// The kernel's version as noted by StartStore (0.0 before).
OperatingSystemVersion StoreOsVersion();

// The kernel's version as the system reports it now.
OperatingSystemVersion QueryOsVersion();

// "/NONET" 0, "/NOVELL" 1, "/MSNET" 2 in any case, the last one wins; with
// none of them 1 when netware_kind is not 0, else 0. argv[0] is the
// program and not looked at.
uint8_t ChooseNetType(int argc, char** argv, uint8_t netware_kind);

// Runs once at start-up, before the main sequence; returns with the engine
// running or stops the program.
void StartStore(int argc, char** argv);

// The exit step: closes all indexed files and stops the engine.
void StoreExitStep();

}  // namespace wortsieb
