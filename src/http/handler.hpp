// What serves a request: a coroutine that fills the reply. It may read the
// body, await other work, and must not throw. A listener calls it once per
// request (Connection::ServeRequest, connection.cpp); the gateway's is its
// router, bound in API::Run (src/gateway/api.cpp).
#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

namespace apigw::http {

class Request;
class Response;

using Handler = std::function<boost::asio::awaitable<void>(Request&, Response&)>;

}  // namespace apigw::http
