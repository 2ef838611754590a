// Basic invalidation: the gateway removes one path of one domain from the
// caches of every agent that serves the domain, without the core. The core
// hands over which agents serve which domain (routing.hpp); the pipeline
// checks the caller may invalidate the domain (qg_for_host.hpp); the fan-out
// asks every agent at once over pooled reply inboxes and combines the answers
// (fan_out.hpp).
#pragma once

#include "invalidation/fan_out.hpp"
#include "invalidation/qg_for_host.hpp"
#include "invalidation/routing.hpp"
