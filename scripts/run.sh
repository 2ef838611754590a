#!/usr/bin/env bash
# Installs what is missing, builds the gateway, the development core and the
# debug-report tool (Release), then runs the local dev stack on loopback:
# nats-server, devcore (the core's stand-in) and the gateway in the foreground
# with its management interface and profiling routes on. Extra arguments go to
# the gateway (e.g. -log=debug). Started as root, the gateway runs its work as
# the account of its `user`/`group` options, created here when missing.
# Ctrl-C stops all three.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPIGW_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target apigw devcore apigw-debug

nats_port=${NATS_PORT:-4222}
http_port=${HTTP_PORT:-8002}
mgmt_port=${MGMT_PORT:-8092}
user=${DEVCORE_USER:-admin}
password=${DEVCORE_PASSWORD:-$(head -c 12 /dev/urandom | base64 | tr -d '/+=')}
logs=build/release

. scripts/lib.sh

stop_started_on_exit

"$(command -v nats-server || echo /usr/sbin/nats-server)" -a 127.0.0.1 -p "$nats_port" >"$logs/nats-server.log" 2>&1 &
pids+=($!)
wait_for "$logs/nats-server.log" "Server is ready" "${pids[-1]}"

DEVCORE_USER="$user" DEVCORE_PASSWORD="$password" build/release/tools/devcore/devcore \
  -nats-server="127.0.0.1:$nats_port" >"$logs/devcore.log" 2>&1 &
pids+=($!)
wait_for "$logs/devcore.log" "serving" "${pids[-1]}"

gateway=(build/release/apigw -nats-server="127.0.0.1:$nats_port" -http-host=127.0.0.1 -http-port="$http_port"
  -enable-mgmt -mgmt-host=127.0.0.1 -mgmt-port="$mgmt_port" -enable-pprof -log=info "$@")
ensure_account "${gateway[@]}"

cat <<MSG
dev stack: nats-server 127.0.0.1:$nats_port, devcore (log: $logs/devcore.log), gateway http://127.0.0.1:$http_port
log in and call the API:
  TOKEN=\$(curl -s -X POST http://127.0.0.1:$http_port/api/v1/auth/login \\
      -d '{"username":"$user","password":"$password"}' | sed 's/.*"accessToken":"\\([^"]*\\)".*/\\1/')
  curl -s -X POST -H "Authorization: Bearer \$TOKEN" http://127.0.0.1:$http_port/api/v1/invalidations/basic \\
      -d '{"domain":"example.com","method":"ban","path":"/img/logo.png"}'
  curl -s -X POST -H "Authorization: Bearer \$TOKEN" http://127.0.0.1:$http_port/api/v1/accounts -d '{"name":"bob"}'
  curl -si -H "Authorization: Bearer \$TOKEN" http://127.0.0.1:$http_port/api/v1/accounts
API documentation: http://127.0.0.1:$http_port/docs/
health, Prometheus metrics, debug report and a 10-second CPU profile:
  curl -s 'http://127.0.0.1:$mgmt_port/healthy?check=nats'
  curl -s http://127.0.0.1:$mgmt_port/metrics | grep -v '^#'
  build/release/tools/apigwdebug/apigw-debug -nats-server=127.0.0.1:$nats_port
  curl -s -o cpu.prof 'http://127.0.0.1:$mgmt_port/debug/pprof/profile?seconds=10' && google-pprof --text build/release/apigw cpu.prof
MSG

# Heap samples for /debug/pprof/heap: one every 512 KiB allocated.
TCMALLOC_SAMPLE_PARAMETER=${TCMALLOC_SAMPLE_PARAMETER:-524288} "${gateway[@]}" &
pids+=($!)
wait "${pids[-1]}"
