// A real nats-server for tests: started on a free loopback port, stopped by
// its pid, restartable on the same port so that clients can reconnect; and a
// cluster of them on loopback, every node routed to every other.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace apigw::testing {

class NatsServer {
 public:
  // Starts the server at once; extra_args are added to "-a 127.0.0.1 -p <port>"
  // (e.g. {"--auth", "secret"}). Started() says whether it came up. A port of
  // 0 takes a free one.
  explicit NatsServer(std::vector<std::string> extra_args = {}, int port = 0);
  ~NatsServer();
  NatsServer(const NatsServer&) = delete;
  NatsServer& operator=(const NatsServer&) = delete;

  bool Started() const noexcept { return pid_ > 0; }
  int Port() const noexcept { return port_; }
  std::string Url() const;  // nats://127.0.0.1:<port>

  // SIGTERM, then SIGKILL when it has not ended within the bound; reaps it.
  void Stop(std::chrono::milliseconds bound = std::chrono::seconds(5));
  // SIGKILL at once, as a crash would end it; reaps it.
  void Kill();
  // Stops it if running and starts it again on the same port.
  bool Restart();

 private:
  bool Start();

  std::vector<std::string> extraArgs_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Three (or `size`) nats-servers on loopback forming one cluster: each
// listens for routes on a port of its own, solicits routes to all the others
// and serves its monitoring endpoints, which tell whether the mesh is
// complete and which node a client is connected to.
class NatsCluster {
 public:
  explicit NatsCluster(int size = 3);
  NatsCluster(const NatsCluster&) = delete;
  NatsCluster& operator=(const NatsCluster&) = delete;

  // Every node came up and is routed to every other one.
  bool Started() const noexcept { return started_; }
  int Size() const noexcept { return static_cast<int>(nodes_.size()); }
  NatsServer& Node(int i) { return *nodes_.at(static_cast<std::size_t>(i)); }
  // The client URLs of all nodes, comma-separated, in node order.
  std::string Urls() const;
  // The node holding a client connection whose name starts with `prefix`,
  // -1 when none does (nodes that are down are skipped).
  int NodeOf(std::string_view prefix) const;
  // Whether every running node has a route to every other running node.
  bool Meshed() const;

 private:
  std::vector<std::unique_ptr<NatsServer>> nodes_;
  std::vector<int> monitor_;
  bool started_ = false;
};

// The body of GET <path> on 127.0.0.1:port, "" when nothing answered.
std::string HttpGetLoopback(int port, const std::string& path);

// The nats-server binary: $APIGW_NATS_SERVER, else the first of
// /usr/sbin/nats-server, /usr/bin/nats-server and the PATH that exists.
std::string NatsServerBinary();

// A free TCP port on 127.0.0.1, below the ephemeral range and new to this process.
int FreeLoopbackPort();

// Whether something accepts TCP connections on 127.0.0.1:port.
bool Accepting(int port);

}  // namespace apigw::testing
