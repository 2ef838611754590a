// A real nats-server for tests: started on a free loopback port, stopped by
// its pid, restartable on the same port so that clients can reconnect.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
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
  // Stops it if running and starts it again on the same port.
  bool Restart();

 private:
  bool Start();

  std::vector<std::string> extra_args_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The nats-server binary: $APIGW_NATS_SERVER, else the first of
// /usr/sbin/nats-server, /usr/bin/nats-server and the PATH that exists.
std::string NatsServerBinary();

// A free TCP port on 127.0.0.1, as the kernel hands it out right now.
int FreeLoopbackPort();

// Whether something accepts TCP connections on 127.0.0.1:port.
bool Accepting(int port);

}  // namespace apigw::testing
