/*
 * Multiplies page count by page size in 64 bits and turns a failed query (-1) into 0.
 */
#include "util/machine_memory.h"

#include <unistd.h>

namespace wortsieb {

int64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<int64_t>(pages) * page_size;
}

}  // namespace wortsieb
