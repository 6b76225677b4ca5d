// The size of the machine's memory, for the buffers that may grow with the
// data they hold.
#pragma once

#include <cstdint>

namespace wortsieb {

// Bytes of physical memory; 0 when the system does not tell.
int64_t PhysicalMemoryBytes();

}  // namespace wortsieb
