#!/usr/bin/env bash
# Installs what is missing, builds the gateway (Release), starts a local
# nats-server on loopback and runs the gateway against it in the foreground.
# Extra arguments go to the gateway (e.g. -log=debug). Ctrl-C stops both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPIGW_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target apigw

nats_port=${NATS_PORT:-4222}
"$(command -v nats-server || echo /usr/sbin/nats-server)" -a 127.0.0.1 -p "$nats_port" >build/release/nats-server.log 2>&1 &
nats_pid=$!
trap 'kill "$nats_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$nats_port") 2>/dev/null && break
  kill -0 "$nats_pid" 2>/dev/null || { cat build/release/nats-server.log >&2; exit 1; }
  sleep 0.1
done
echo "nats-server on 127.0.0.1:$nats_port (log: build/release/nats-server.log)"

build/release/apigw -nats-server="127.0.0.1:$nats_port" -log=info "$@"
