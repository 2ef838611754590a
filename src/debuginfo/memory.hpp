// Memory the allocator holds free, given back to the system: after a spike
// (many large requests at once) the pages would otherwise stay with the
// process, as tcmalloc returns free pages only while other memory is being
// freed. Without tcmalloc (sanitizer builds) it does nothing.
#pragma once

#include <cstddef>

namespace apigw::debuginfo {

// Returns what the allocator holds free beyond `keep` bytes to the system;
// the bytes returned.
std::size_t ReturnFreeMemory(std::size_t keep);

// Hands the calling thread's cache of free memory back to the allocator's
// shared lists, from where ReturnFreeMemory can give whole pages back.
void ReturnThreadCache();

}  // namespace apigw::debuginfo
