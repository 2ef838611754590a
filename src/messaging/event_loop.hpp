// Serves a NATS connection's socket from an Asio loop instead of the client
// library's reader thread: the library reads when the loop finds the socket
// readable, and what is published during one turn of the loop leaves in one
// write.
#pragma once

#include <nats/nats.h>

#include <boost/asio/io_context.hpp>

#include <functional>

namespace apigw::messaging {

// Sets the library's event-loop callbacks on opts; every connection made
// from them is served by `loop`, which must outlive it. Nothing that waits
// for NATS traffic may block the loop's thread (a synchronous request or
// flush there would wait for a read only that thread can do).
natsStatus UseAsioEventLoop(natsOptions* opts, boost::asio::io_context& loop);

// Runs f on the loop after each batch of reads from nc's socket, when what
// was read sits in the library's queues: synchronous subscriptions are
// collected there without a thread of their own. An empty f ends it; f may
// still run once after that, so it must hold only weak references.
void SetAfterRead(natsConnection* nc, std::function<void()> f);

}  // namespace apigw::messaging
