#include "store/store_startup.h"

#include <sys/utsname.h>

#include <cstdlib>

#include "isam/isam.h"
#include "store/table_list.h"
#include "util/console.h"
#include "util/cp437.h"
#include "util/exit_steps.h"
#include "util/record_lock.h"
#include "util/text.h"

namespace wortsieb {
namespace {

OperatingSystemVersion& NotedVersion() {
  static OperatingSystemVersion version;
  return version;
}

// The engine takes its fixed number of page buffers; the second request
// asks for its smallest pool.
constexpr int32_t kFirstMemoryToKeep = 0;

}  // namespace

OperatingSystemVersion StoreOsVersion() { return NotedVersion(); }

OperatingSystemVersion QueryOsVersion() {
  OperatingSystemVersion version;
  struct utsname name {};
  if (uname(&name) != 0) return version;
  char* end = nullptr;
  long major = std::strtol(name.release, &end, 10);
  long minor = 0;
  if (end != nullptr && *end == '.') minor = std::strtol(end + 1, nullptr, 10);
  version.Major = static_cast<uint8_t>(major < 0 ? 0 : (major > 255 ? 255 : major));
  version.Minor = static_cast<uint8_t>(minor < 0 ? 0 : (minor > 255 ? 255 : minor));
  return version;
}

uint8_t ChooseNetType(int argc, char** argv, uint8_t netware_kind) {
  bool chosen = false;
  uint8_t type = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    const std::string argument = UpperCase(argv[i]);
    if (argument == "/MSNET") {
      type = 2;
    } else if (argument == "/NOVELL") {
      type = 1;
    } else if (argument == "/NONET") {
      type = 0;
    } else {
      continue;
    }
    chosen = true;
  }
  if (!chosen) type = netware_kind != 0 ? 1 : 0;
  return type;
}

void StoreExitStep() {
  if (!EngineRunning()) return;
  CloseAllIndexedFiles();
  StopEngine();
}

void StartStore(int argc, char** argv) {
  NotedVersion() = QueryOsVersion();
  LockWaitTime = kStoreLockWaitTime;
  const uint8_t net_type = ChooseNetType(argc, argv, NetWareKind());
  StartEngine(net_type, kFirstMemoryToKeep);
  if (IsamError != 0) StartEngine(net_type, kMinimumPoolRequest);
  if (!IsamSucceeded) {
    ConsoleLine(Cp437("Isamerror: ") + NumberText(IsamError, 0));
    StopProgram(0);
  }
  // Exit steps run newest first, and the engine puts its own step in place
  // when it starts. Registered now, this step runs before the engine's and
  // every earlier one: it closes the tables and stops the engine, and the
  // engine's step then finds nothing left open. A failed start needs no
  // step: nothing was opened.
  RegisterExitStep(StoreExitStep);
  Tables().Reset();
}

}  // namespace wortsieb
