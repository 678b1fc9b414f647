#pragma once

#include <cstddef>

namespace vindle {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes)
// with huge pages. A large table filled once (tens of thousands of servers,
// the text of a large profile) then costs one page fault per 2 MiB instead
// of one per 4 KiB. Only a hint: ranges under 4 MiB, and systems without
// transparent huge pages, are left as they are. Call it before the range is
// first written.
void adviseHugePages(const void* data, std::size_t bytes);

// For a short-lived run that builds and drops large texts and tables one
// after another (the import of a large subscription): memory freed by one
// stage stays with the process for the next instead of going back to the
// system and being faulted in again, and blocks up to 32 MiB come from the
// heap. Not for long-running processes, whose heap would only grow.
void keepFreedMemoryForReuse();

}  // namespace vindle
