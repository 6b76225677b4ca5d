// CloseAside leaves the close of a descriptor to a helper thread, for a
// file whose last close takes the system long: a large file that has lost
// its name gives its blocks and cached pages back then. The helper belongs
// to the process: one thread, started at the first such close, that closes
// what it is handed in order through the file seam (util/file_system.h).
// WaitForClosesAside returns once everything handed so far is closed; the
// end of the program (the destruction of statics) waits for it as well,
// so no helper outlives the program's own end. When no thread can be
// started, the close is made at once. What a close handed aside reports
// is not seen.
#pragma once

namespace wortsieb {

void CloseAside(int fd);
void WaitForClosesAside();

}  // namespace wortsieb
