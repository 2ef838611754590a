// The profiling routes, served by gperftools where the build links it (not in
// sanitizer builds, whose allocator cannot live beside tcmalloc):
//
//   /debug/pprof/           index of the profiles; /debug/pprof/<name> that profile
//   /debug/pprof/profile    CPU profile over ?seconds= (default 30), gperftools'
//                           pprof format: google-pprof <binary> <file>
//   /debug/pprof/heap       tcmalloc's heap sample (needs TCMALLOC_SAMPLE_PARAMETER
//                           set at start, e.g. 524288; empty otherwise): live
//                           allocations, start-up state included
//   /debug/pprof/growth     stacks at which the heap grew
//   /debug/pprof/cmdline    the command line, arguments separated by NUL bytes
//   /debug/pprof/symbol     "num_symbols: 1", or names of the addresses given
//                           as "0x1+0x2" in the query (GET) or body (POST)
//   /debug/pprof/trace      501: execution traces have no counterpart here
//
// Without gperftools, the profile routes answer 501 with a plain reason.
#pragma once

#include <string>

#include "http/router.hpp"

namespace apigw::debuginfo {

// True when the build links gperftools' profiler and tcmalloc.
bool ProfilerAvailable() noexcept;

// tcmalloc's sample of live allocations in google-pprof's text form, as the
// heap route answers it; empty without gperftools.
std::string HeapSample();

// Adds the routes under /debug/pprof/ (GET and HEAD; POST for symbol; other
// methods 405).
void AddPprofRoutes(http::Router& router);

}  // namespace apigw::debuginfo
