#!/usr/bin/env bash
# Reloads against restarts under load. Builds Release (build/bench-release,
# or BUILD), starts nats-server, bench/core_responder and the gateway as root
# (the supervisor and its unprivileged copy), and runs wrk (64 connections,
# 2 threads, authenticated GET /api/v1/accounts) twice:
#   reloads    while SIGHUP is sent to the supervisor RELOADS times (10), one
#              every PAUSE seconds (1.5) once the previous copy has taken over
#   restarts   while the gateway is stopped (SIGTERM, its drain) and started
#              again RELOADS times, as `systemctl restart` does
# and prints for each: requests, errors by kind (connect, read, write,
# timeout, non-2xx), the p99 of the whole window. Target: 0 errors across the
# reloads. Needs root (the supervisor exists only when started as root).
set -euo pipefail
cd "$(dirname "$0")/../.."

reloads=${RELOADS:-10}
pause=${PAUSE:-1.5}
if [[ $(id -u) -ne 0 ]]; then
  echo "run as root: only a root-started gateway has a supervisor to reload" >&2
  exit 1
fi

scripts/deps.sh bench
build=${BUILD:-build/bench-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPIGW_BENCH=ON -DAPIGW_TESTS=OFF \
  -DAPIGW_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target apigw core_responder

work=$PWD/$build/reload
rm -rf "$work"
mkdir -p "$work"
. scripts/lib.sh
stop_started_on_exit

nats_port=$(free_port)
gw_port=$(free_port)
token_file=$work/token

"$(command -v nats-server || echo /usr/sbin/nats-server)" -a 127.0.0.1 -p "$nats_port" >"$work/nats-server.log" 2>&1 &
pids+=($!)
wait_for "$work/nats-server.log" "Server is ready" "${pids[-1]}"
"$build/bench/core_responder" -nats="nats://127.0.0.1:$nats_port" -token-file="$token_file" \
  -request-file="$work/request.json" >"$work/core_responder.log" 2>&1 &
pids+=($!)
wait_for "$work/core_responder.log" "ready" "${pids[-1]}"
token=$(cat "$token_file")
url=http://127.0.0.1:$gw_port/api/v1/accounts

start_gateway() {
  ensure_account "$build/apigw"
  "$build/apigw" -nats-server="127.0.0.1:$nats_port" -http-host=127.0.0.1 -http-port="$gw_port" -log=info \
    >>"$work/gateway.log" 2>&1 &
  gw_pid=$!
  pids+=("$gw_pid")
  await_gateway "$gw_pid" "$work/gateway.log" "$url" 200 -o /dev/null -H "Authorization: Bearer $token"
}

# wrk's figures: requests, errors by kind, p99 (ms)
summary() {
  awk '
    /requests in/ {req = $1}
    /Socket errors:/ {gsub(",", ""); connect = $4; read = $6; write = $8; timeout = $10}
    /Non-2xx or 3xx responses:/ {non2xx = $NF}
    $1 == "99%" {v = $2; n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
      if (u == "us") n /= 1000; else if (u == "s") n *= 1000; p99 = n}
    END {printf "%s %d %d %d %d %d %.2f\n", req, connect, read, write, timeout, non2xx, p99}' "$1"
}

window=$(awk -v n="$reloads" -v p="$pause" 'BEGIN { printf "%d", n * (p + 1.5) + 4 }')

start_gateway
wrk -c64 -t2 -d"${window}s" --latency -H "Authorization: Bearer $token" "$url" >"$work/wrk-reloads.txt" 2>&1 &
wrk_pid=$!
sleep 2
done_reloads=0
for ((i = 0; i < reloads; i++)); do
  seen=$(grep -c "reload: copy" "$work/gateway.log" || true)
  kill -HUP "$gw_pid"
  for _ in $(seq 200); do
    (($(grep -c "reload: copy" "$work/gateway.log" || true) > seen)) && { done_reloads=$((done_reloads + 1)); break; }
    sleep 0.05
  done
  sleep "$pause"
done
wait "$wrk_pid" || true
failed_reloads=$(grep -c "reload failed" "$work/gateway.log" || true)
stop "$gw_pid"
wait "$gw_pid" 2>/dev/null || true

start_gateway
wrk -c64 -t2 -d"${window}s" --latency -H "Authorization: Bearer $token" "$url" >"$work/wrk-restarts.txt" 2>&1 &
wrk_pid=$!
sleep 2
for ((i = 0; i < reloads; i++)); do
  stop "$gw_pid"
  wait "$gw_pid" 2>/dev/null || true
  start_gateway
  sleep "$pause"
done
wait "$wrk_pid" || true

printf '%-10s %10s %8s %6s %6s %8s %8s %9s\n' "" requests connect read write timeout non-2xx "p99 ms"
read -r r c rd w t n p <<<"$(summary "$work/wrk-reloads.txt")"
printf '%-10s %10s %8s %6s %6s %8s %8s %9s\n' reloads "$r" "$c" "$rd" "$w" "$t" "$n" "$p"
reload_errors=$((c + rd + w + t + n))
read -r r c rd w t n p <<<"$(summary "$work/wrk-restarts.txt")"
printf '%-10s %10s %8s %6s %6s %8s %8s %9s\n' restarts "$r" "$c" "$rd" "$w" "$t" "$n" "$p"
echo "reloads made: $done_reloads of $reloads, failed: $failed_reloads"
echo "errors across the reloads: $reload_errors (target 0: $( ((reload_errors == 0)) && echo met || echo MISSED))"
echo "raw outputs: $work"
