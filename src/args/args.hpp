// Options of the controller's components: the registry with its option lists
// (registry.hpp), the records (arg.hpp) and the gateway's typed getters
// (apigw_options.hpp). Start-up calls ParseFlags("api-gw", argc, argv) once,
// before any other thread runs; everything else reads the getters.
#pragma once

#include "args/apigw_options.hpp"
#include "args/arg.hpp"
#include "args/registry.hpp"
