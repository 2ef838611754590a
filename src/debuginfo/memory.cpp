/*
 * Asks tcmalloc to unmap its surplus free pages and reports how far the unmapped total grew;
 * without gperftools both calls do nothing.
 */
#include "debuginfo/memory.hpp"

#if APIGW_HAVE_GPERFTOOLS
#include <gperftools/malloc_extension.h>
#endif

namespace apigw::debuginfo {

std::size_t ReturnFreeMemory(std::size_t keep) {
#if APIGW_HAVE_GPERFTOOLS
  auto* ext = MallocExtension::instance();
  std::size_t free = 0, unmapped = 0;
  if (!ext->GetNumericProperty("tcmalloc.pageheap_free_bytes", &free) || free <= keep) return 0;
  ext->GetNumericProperty("tcmalloc.pageheap_unmapped_bytes", &unmapped);
  ext->ReleaseToSystem(free - keep);
  std::size_t after = 0;
  ext->GetNumericProperty("tcmalloc.pageheap_unmapped_bytes", &after);
  // Other threads may take pages back between the two readings, so a lower second figure counts as
  // 0 instead of wrapping.
  return after > unmapped ? after - unmapped : 0;
#else
  (void)keep;
  return 0;
#endif
}

void ReturnThreadCache() {
#if APIGW_HAVE_GPERFTOOLS
  MallocExtension::instance()->MarkThreadIdle();
#endif
}

}  // namespace apigw::debuginfo
