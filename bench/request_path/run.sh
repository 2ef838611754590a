#!/usr/bin/env bash
# The request-path load benchmark. Builds Release (build/bench-release, or
# BUILD), then measures side by side on loopback, in one run:
#   gateway      nats-server, bench/core_responder (snapshot with a session and
#                its key, a ~300-byte account listing), the gateway, and wrk
#                sending authenticated GET /api/v1/accounts (64 conns, 2 threads);
#                also the serving process's CPU time (utime + stime of all its
#                threads, /proc/<pid>/stat) per request wrk completed
#   bus          bench/bus_requester: the gateway's dispatch pattern on libnats
#                alone, 64 requests in flight on one connection, same responder
#                and the very request bytes the gateway sent
#   bus-pool     the same with a reply subject per in-flight slot, subscribed
#                once and reused (bus_requester -pool): the best plain libnats
#                request pattern
#   nginx        the gateway's reply body from `return 200`, and through a
#                proxy_pass hop with upstream keep-alive (the HTTP ceilings)
#   low load     one request at a time: the gateway (wrk -c1 -t1) and the bus
#                (1 in flight), p50 each
#   idle conns   the gateway's RSS growth per idle keep-alive connection with
#                10,000 open (bench/idle_conns, fresh gateway)
#   gateway-dup  the gateway row against a core that answers every request
#                twice, the copy 1 s late (core_responder -duplicate-after):
#                what a misbehaving core costs
# and prints requests/s, p50, p99 and errors per row, the ratios and the
# targets next to them.
#
#   bench/request_path/run.sh              the rows above
#   bench/request_path/run.sh --batching   also builds the gateway with
#       -DAPIGW_NATS_BATCHING (libnats' default write batching instead of
#       send-as-soon-as-possible, into the build directory's name plus
#       "-batching") and adds its rows, with the bus requester batching too
#   bench/request_path/run.sh --library-threads   also builds the gateway
#       with -DAPIGW_NATS_LIBRARY_THREADS (the NATS socket served by libnats'
#       own reader thread instead of a request loop, build directory's name
#       plus "-libthreads") and adds its rows
#   bench/request_path/run.sh --io-uring   also builds the gateway with
#       -DAPIGW_IO_URING=ON (Asio's io_uring backend instead of epoll, build
#       directory's name plus "-uring"; for measuring only, see
#       CMakeLists.txt) and adds its rows
#   bench/request_path/run.sh --metrics    also runs the gateway with its
#       management interface on (which turns the Prometheus metrics on)
#       while /metrics is scraped every second, in turns with it off
#       (TURNS of each, default 3), and compares the two
#
# PROFILE=1 adds a "gateway-profile" row, the gateway row again recorded
# with perf (call graphs, the serving process; perf's sampling adds to the
# CPU the row reports), and prints its samples by library and the top
# symbols.
#
# DURATION (seconds per row, default 10), CONNS (idle connections, default
# 10000) and BUILD (the Release build directory) may be set in the
# environment. BEFORE=<apigw binary> adds a "gateway-before" row served by
# that binary (an earlier build), right after the gateway row, and measures
# its idle connections too.
# Each row keeps both cores busy.
set -euo pipefail
cd "$(dirname "$0")/../.."

batching=0
libthreads=0
metrics=0
uring=0
for arg in "$@"; do
  case "$arg" in
    --batching) batching=1 ;;
    --library-threads) libthreads=1 ;;
    --metrics) metrics=1 ;;
    --io-uring) uring=1 ;;
    *) echo "usage: $0 [--batching] [--library-threads] [--metrics] [--io-uring]" >&2; exit 2 ;;
  esac
done
duration=${DURATION:-10}
conns=${CONNS:-10000}

scripts/deps.sh bench
build=${BUILD:-build/bench-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPIGW_BENCH=ON -DAPIGW_TESTS=OFF \
  -DAPIGW_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target apigw core_responder bus_requester idle_conns
if ((batching)); then
  variant=$build-batching
  cmake -S . -B "$variant" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPIGW_BENCH=OFF -DAPIGW_TESTS=OFF \
    -DAPIGW_SANITIZE=OFF -DCMAKE_CXX_FLAGS=-DAPIGW_NATS_BATCHING >/dev/null
  cmake --build "$variant" -j"$(nproc)" --target apigw
fi
if ((uring)); then
  uring_variant=$build-uring
  cmake -S . -B "$uring_variant" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPIGW_BENCH=OFF -DAPIGW_TESTS=OFF \
    -DAPIGW_SANITIZE=OFF -DAPIGW_IO_URING=ON >/dev/null
  cmake --build "$uring_variant" -j"$(nproc)" --target apigw
fi
if ((libthreads)); then
  threads_variant=$build-libthreads
  cmake -S . -B "$threads_variant" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPIGW_BENCH=OFF -DAPIGW_TESTS=OFF \
    -DAPIGW_SANITIZE=OFF -DCMAKE_CXX_FLAGS=-DAPIGW_NATS_LIBRARY_THREADS >/dev/null
  cmake --build "$threads_variant" -j"$(nproc)" --target apigw
fi

work=$PWD/$build/request_path
rm -rf "$work"
mkdir -p "$work/nginx"
# 10,000 connections need as many descriptors in the gateway and the client.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

. scripts/lib.sh

stop_started_on_exit

nats_port=$(free_port)
gw_port=$(free_port)
direct_port=$(free_port)
proxy_port=$(free_port)
mgmt_port=$(free_port)
nats_url=nats://127.0.0.1:$nats_port
token_file=$work/token
request_file=$work/request.json

"$(command -v nats-server || echo /usr/sbin/nats-server)" -a 127.0.0.1 -p "$nats_port" >"$work/nats-server.log" 2>&1 &
pids+=($!)
wait_for "$work/nats-server.log" "Server is ready" "${pids[-1]}"

"$build/bench/core_responder" -nats="$nats_url" -token-file="$token_file" -request-file="$request_file" \
  >"$work/core_responder.log" 2>&1 &
core_pid=$!
pids+=("$core_pid")
wait_for "$work/core_responder.log" "ready" "$core_pid"
token=$(cat "$token_file")

gw_pid=
start_gateway() {  # binary [more options]
  ensure_account "$1"
  "$1" -nats-server="$nats_url" -http-host=127.0.0.1 -http-port="$gw_port" -log=warning "${@:2}" \
    >>"$work/gateway.log" 2>&1 &
  gw_pid=$!
  pids+=("$gw_pid")
  await_gateway "$gw_pid" "$work/gateway.log" "http://127.0.0.1:$gw_port/api/v1/accounts" 200 \
    -o "$work/body.json" -H "Authorization: Bearer $token"
}
stop_gateway() {
  stop "$gw_pid"
  wait "$gw_pid" 2>/dev/null || true
}

# Results per row: requests/s, p50 ms, p99 ms, errors; wrk rows also the
# requests completed.
declare -A RPS P50 P99 ERR REQS
rows=()

# wrk prints latencies as 812.00us, 2.51ms, 1.02s or 1.50m.
to_ms() {
  awk -v v="$1" 'BEGIN {
    n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
    if (u == "us") n /= 1000; else if (u == "s") n *= 1000; else if (u == "m") n *= 60000
    printf "%.3f", n }'
}

# What a browser page of the UI sends besides the token; the gateway forwards
# them, which brings its request on the bus to about 600 bytes.
client_headers=(
  -H "Accept: application/json, text/plain, */*"
  -H "Accept-Language: en-US,en;q=0.9"
  -H "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36"
  -H "Referer: https://controller.example.com/ui/accounts"
  -H "X-Requested-With: XMLHttpRequest"
  -H "Cache-Control: no-cache"
  -H "Accept-Encoding: gzip, deflate, br"
  -H "Sec-Fetch-Mode: cors"
  -H "Sec-Fetch-Site: same-origin"
)

run_wrk() {  # row connections threads url [auth]
  local row=$1 out=$work/$1.wrk
  local args=(-c"$2" -t"$3" -d"${duration}s" --latency)
  [[ "${5:-}" == auth ]] && args+=(-H "Authorization: Bearer $token" "${client_headers[@]}")
  wrk "${args[@]}" "$4" >"$out"
  RPS[$row]=$(awk '/^Requests\/sec:/ {printf "%.0f", $2}' "$out")
  REQS[$row]=$(awk '/ requests in / {print $1}' "$out")
  P50[$row]=$(to_ms "$(awk '$1 == "50%" {print $2}' "$out")")
  P99[$row]=$(to_ms "$(awk '$1 == "99%" {print $2}' "$out")")
  ERR[$row]=$(awk '/Non-2xx or 3xx responses:/ {e += $NF}
    /Socket errors:/ {for (i = 4; i <= NF; i += 2) e += $i}
    END {print e + 0}' "$out")
  rows+=("$row")
}

run_bus() {  # row inflight [bus_requester flags...]
  local row=$1 inflight=$2 out=$work/$1.bus
  shift 2
  "$build/bench/bus_requester" -nats="$nats_url" -payload-file="$request_file" -inflight="$inflight" \
    -duration="$duration" "$@" >"$out"
  RPS[$row]=$(sed -n 's/.* rps=\([0-9.]*\).*/\1/p' "$out" | awk '{printf "%.0f", $1}')
  P50[$row]=$(sed -n 's/.* p50_ms=\([0-9.]*\).*/\1/p' "$out")
  P99[$row]=$(sed -n 's/.* p99_ms=\([0-9.]*\).*/\1/p' "$out")
  ERR[$row]=$(sed -n 's/.* errors=\([0-9]*\).*/\1/p' "$out")
  rows+=("$row")
}

# CPU time of a process and all its threads, in clock ticks: utime + stime,
# fields 14 and 15 of /proc/<pid>/stat, counted after the command name, which
# may hold spaces.
cpu_ticks() {
  sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'
}
ticks_per_s=$(getconf CLK_TCK)

# Results per wrk row against the gateway: its CPU µs per completed request
# and the cores it used.
declare -A CPU_US CPU_CORES
run_gateway_wrk() {  # row connections threads
  local before after prof=
  if [[ "$1" == gateway-profile ]]; then
    perf record -q -F 1999 -g -p "$serving_pid" -o "$work/perf.data" -- sleep "$duration" \
      >"$work/perf.log" 2>&1 &
    prof=$!
  fi
  before=$(cpu_ticks "$serving_pid")
  run_wrk "$1" "$2" "$3" "$gw_url" auth
  after=$(cpu_ticks "$serving_pid")
  [[ -n "$prof" ]] && wait "$prof"
  CPU_US[$1]=$(awk -v t=$((after - before)) -v hz="$ticks_per_s" -v n="${REQS[$1]:-0}" \
    'BEGIN { if (n + 0 == 0) print "n/a"; else printf "%.1f", t * 1e6 / hz / n }')
  CPU_CORES[$1]=$(awk -v t=$((after - before)) -v hz="$ticks_per_s" -v d="$duration" \
    'BEGIN { printf "%.2f", t / hz / d }')
}

# nginx's CPU per request, all its workers together: in the proxy row they
# serve both hops, so proxy minus direct is what the keep-alive hop costs.
run_nginx_wrk() {  # row url
  local before after
  before=$(nginx_ticks)
  run_wrk "$1" 64 2 "$2"
  after=$(nginx_ticks)
  CPU_US[$1]=$(awk -v t=$((after - before)) -v hz="$ticks_per_s" -v n="${REQS[$1]:-0}" \
    'BEGIN { if (n + 0 == 0) print "n/a"; else printf "%.1f", t * 1e6 / hz / n }')
}
nginx_ticks() {
  local total=0 p
  for p in "$nginx_pid" $(pgrep -P "$nginx_pid"); do total=$((total + $(cpu_ticks "$p"))); done
  echo "$total"
}

echo "load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"

# --- the gateway -----------------------------------------------------------
start_gateway "$build/apigw"
gw_url=http://127.0.0.1:$gw_port/api/v1/accounts
run_gateway_wrk gateway 64 2
if [[ -n "${BEFORE:-}" ]]; then
  stop_gateway
  start_gateway "$BEFORE"
  run_gateway_wrk gateway-before 64 2
  stop_gateway
  start_gateway "$build/apigw"
fi

# --- the bus ceilings, with the bytes the gateway sent -----------------------
run_bus bus 64
run_bus bus-pool 64 -pool

# --- the HTTP ceilings: nginx with the gateway's reply body ----------------------
body=$(cat "$work/body.json")
if [[ "$body" == *[\$\'\\]* ]]; then
  echo "the reply body holds characters nginx's return text would alter" >&2
  exit 1
fi
user_line=
[[ $(id -u) -eq 0 ]] && user_line="user $(id -un) $(id -gn);"
mkdir -p "$work/nginx/tmp"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  default_type application/json;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  upstream direct {
    server 127.0.0.1:$direct_port;
    keepalive 64;
    keepalive_requests 1000000;
  }
  server {
    listen 127.0.0.1:$direct_port;
    location / { return 200 '$body'; }
  }
  server {
    listen 127.0.0.1:$proxy_port;
    location / {
      proxy_pass http://direct;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
pids+=("$nginx_pid")
for _ in $(seq 50); do
  curl -sf -o /dev/null "http://127.0.0.1:$proxy_port/" && break
  kill -0 "$nginx_pid" 2>/dev/null || { cat "$work/nginx/error.log" >&2; exit 1; }
  sleep 0.1
done
cmp -s <(curl -s "http://127.0.0.1:$proxy_port/") "$work/body.json" ||
  { echo "nginx does not serve the gateway's body" >&2; exit 1; }
run_nginx_wrk nginx-direct "http://127.0.0.1:$direct_port/"
run_nginx_wrk nginx-proxy "http://127.0.0.1:$proxy_port/"
kill "$nginx_pid"
wait "$nginx_pid" 2>/dev/null || true

# --- low load: one request at a time -----------------------------------------
run_gateway_wrk low-gateway 1 1
run_bus low-bus 1

# --- a profile of the gateway row, in a row of its own: perf's sampling adds to
# the CPU time of the process it records -----------------------------------------
if [[ -n "${PROFILE:-}" ]]; then
  run_gateway_wrk gateway-profile 64 2
fi

# --- libnats batching in the gateway (optional) ----------------------------------
if ((batching)); then
  stop_gateway
  start_gateway "$variant/apigw"
  run_gateway_wrk gateway-batching 64 2
  run_gateway_wrk low-gateway-batching 1 1
  run_bus bus-batching 64 -batching
  run_bus bus-pool-batching 64 -pool -batching
  run_bus low-bus-batching 1 -batching
fi

# --- the NATS socket on libnats' own threads (optional) --------------------------
if ((libthreads)); then
  stop_gateway
  start_gateway "$threads_variant/apigw"
  run_gateway_wrk gateway-libthreads 64 2
  run_gateway_wrk low-gateway-libthreads 1 1
fi

# --- Asio's io_uring backend (optional) -------------------------------------------
if ((uring)); then
  stop_gateway
  start_gateway "$uring_variant/apigw"
  run_gateway_wrk gateway-uring 64 2
  run_gateway_wrk low-gateway-uring 1 1
fi

# --- metrics on (management interface, scraped every second) against off --------
# In turns, so that a drift of the machine's speed hits both alike.
if ((metrics)); then
  for turn in $(seq "${TURNS:-3}"); do
    stop_gateway
    start_gateway "$build/apigw"
    run_gateway_wrk "gateway-off-$turn" 64 2
    stop_gateway
    start_gateway "$build/apigw" -enable-mgmt -mgmt-host=127.0.0.1 -mgmt-port="$mgmt_port"
    (while sleep 1; do curl -sf -o /dev/null "http://127.0.0.1:$mgmt_port/metrics" || exit 1; done) &
    scraper=$!
    run_gateway_wrk "gateway-metrics-$turn" 64 2
    kill "$scraper" 2>/dev/null || true
    wait "$scraper" 2>/dev/null || true
  done
  curl -sf "http://127.0.0.1:$mgmt_port/metrics" >"$work/metrics.txt" || true
fi

# --- a core that answers every request twice, the copy 1 s late ------------------
stop_gateway
stop "${core_pid}"
wait "${core_pid}" 2>/dev/null || true
"$build/bench/core_responder" -nats="$nats_url" -token-file="$token_file" -duplicate-after=1000 \
  >"$work/core_responder_dup.log" 2>&1 &
core_pid=$!
pids+=("$core_pid")
wait_for "$work/core_responder_dup.log" "ready" "$core_pid"
token=$(cat "$token_file")
start_gateway "$build/apigw" -enable-mgmt -mgmt-host=127.0.0.1 -mgmt-port="$mgmt_port"
run_gateway_wrk gateway-dup 64 2
sleep 1.5
curl -sf "http://127.0.0.1:$mgmt_port/metrics" | grep -E '^apigw_(core_stray_replies_total|inbox_pool_inboxes\{pool="core")' \
  >"$work/strays.txt" || true

# --- RSS per idle keep-alive connection, on a fresh gateway ----------------------
stop_gateway
start_gateway "$build/apigw"
"$build/bench/idle_conns" -port="$gw_port" -pid="$serving_pid" -conns="$conns" -token-file="$token_file" \
  >"$work/idle_conns.out" || true
idle=$(cat "$work/idle_conns.out")
stop_gateway
if [[ -n "${BEFORE:-}" ]]; then
  start_gateway "$BEFORE"
  "$build/bench/idle_conns" -port="$gw_port" -pid="$serving_pid" -conns="$conns" -token-file="$token_file" \
    >"$work/idle_conns_before.out" || true
  idle_before=$(cat "$work/idle_conns_before.out")
  stop_gateway
fi

# --- the report ------------------------------------------------------------------
field() { sed -n "s/.*\\b$1=\\([-0-9]*\\).*/\\1/p" <<<"$idle"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0) print "n/a"; else printf "%.2f", a / b }'; }
verdict() {  # an awk condition over numbers
  [[ "$1" == *n/a* || "$1" == *\?* ]] && { echo "not measured"; return; }
  awk "BEGIN { print ($1) ? \"met\" : \"MISSED\" }"
}

echo
echo "request path on loopback, ${duration} s per row, $(nproc) cores shared by client and servers"
echo "request body on the bus: $(stat -c %s "$request_file") B; reply body over HTTP: $(stat -c %s "$work/body.json") B"
printf '%-24s %10s %9s %9s %7s\n' row "req/s" "p50 ms" "p99 ms" errors
for r in "${rows[@]}"; do
  printf '%-24s %10s %9s %9s %7s\n' "$r" "${RPS[$r]}" "${P50[$r]}" "${P99[$r]}" "${ERR[$r]}"
done

gb=$(ratio "${RPS[gateway]}" "${RPS[bus]}")
gp=$(ratio "${RPS[gateway]}" "${RPS[bus-pool]}")
gn=$(ratio "${RPS[gateway]}" "${RPS[nginx-proxy]}")
p99=$(ratio "${P99[gateway]}" "${P99[bus]}")
p99_pool=$(ratio "${P99[gateway]}" "${P99[bus-pool]}")
low=$(awk -v g="${P50[low-gateway]}" -v b="${P50[low-bus]}" 'BEGIN { printf "%+.3f", g - b }')
errors=0
for r in "${rows[@]}"; do errors=$((errors + ${ERR[$r]:-0})); done
per_conn=$(field per_conn_b)
echo
printf '%-34s %12s   %s\n' measure measured target
hop=$(awk -v p="${CPU_US[nginx-proxy]}" -v d="${CPU_US[nginx-direct]}" 'BEGIN { if (p == "" || d == "") print "n/a"; else printf "%.1f", p - d }')
per_hop=$(ratio "${CPU_US[gateway]}" "$hop")
printf '%-34s %12s   %s\n' "gateway/bus req/s" "$gb" "(the bus with a subscription per request)"
printf '%-34s %12s   %s\n' "gateway/bus-pool req/s" "$gp" ">= 0.8: $(verdict "$gp >= 0.8")"
printf '%-34s %12s   %s\n' "gateway/nginx-proxy req/s" "$gn" ">= 0.8, aim 1.0: $(verdict "$gn >= 0.8")"
printf '%-34s %12s   %s\n' "gateway p99 / bus p99" "$p99" "<= 2: $(verdict "$p99 <= 2")"
printf '%-34s %12s   %s\n' "gateway p99 / bus-pool p99" "$p99_pool" "<= 2: $(verdict "$p99_pool <= 2")"
printf '%-34s %12s   %s\n' "gateway CPU / nginx proxy hop CPU" "$per_hop" "<= 1, aim 0.8: $(verdict "$per_hop <= 1")"
echo "  gateway CPU per forwarded request ${CPU_US[gateway]} us, during its row ${CPU_CORES[gateway]} cores, ${REQS[gateway]} requests completed"
echo "  nginx CPU per request: direct ${CPU_US[nginx-direct]} us, proxy (both hops) ${CPU_US[nginx-proxy]} us, the proxy hop ${hop} us"
printf '%-34s %12s   %s\n' "low load: gateway p50 - bus p50" "$low ms" "<= +0.1 ms: $(verdict "$low <= 0.1")"
printf '%-34s %12s   %s\n' "errors, all rows" "$errors" "0: $(verdict "$errors == 0")"
printf '%-34s %12s   %s\n' "RSS growth per idle keep-alive conn" "${per_conn:-?} B" \
  "< 5120 B: $(verdict "${per_conn:-?} < 5120")"
echo "  idle connections: $idle"
echo
echo "a core answering every request twice, the copy 1 s late:"
printf '%-34s %12s\n' "gateway req/s, dup/plain" "$(ratio "${RPS[gateway-dup]}" "${RPS[gateway]}")"
printf '%-34s %12s\n' "gateway CPU per request, dup" "${CPU_US[gateway-dup]} us"
sed 's/^/  /' "$work/strays.txt"
if ((uring)); then
  echo
  echo "Asio's io_uring backend, same run:"
  printf '%-34s %12s\n' "gateway req/s, io_uring/epoll" "$(ratio "${RPS[gateway-uring]}" "${RPS[gateway]}")"
  printf '%-34s %12s\n' "gateway CPU per request, io_uring" "${CPU_US[gateway-uring]} us"
fi
if [[ -n "${PROFILE:-}" && -f "$work/perf.data" ]]; then
  echo
  echo "the gateway-profile row's samples by library (perf, $work/perf.data):"
  # head ends the pipe early: under pipefail that would end the script.
  perf report -i "$work/perf.data" --no-children --sort dso --stdio 2>/dev/null | grep -E '^ +[0-9]' | head -12 || true
  echo "top symbols:"
  perf report -i "$work/perf.data" --no-children --sort dso,sym --stdio 2>/dev/null | grep -E '^ +[0-9]' | head -25 || true
fi
if [[ -n "${BEFORE:-}" ]]; then
  echo
  echo "the gateway built from $BEFORE, same run:"
  printf '%-34s %12s\n' "gateway req/s, now/before" "$(ratio "${RPS[gateway]}" "${RPS[gateway-before]}")"
  printf '%-34s %12s\n' "gateway-before/bus-pool req/s" "$(ratio "${RPS[gateway-before]}" "${RPS[bus-pool]}")"
  printf '%-34s %12s\n' "gateway CPU per request, before" "${CPU_US[gateway-before]} us"
  printf '%-34s %12s\n' "RSS per idle conn, before" \
    "$(sed -n 's/.*\bper_conn_b=\([-0-9]*\).*/\1/p' <<<"${idle_before:-}") B"
fi
if ((batching)); then
  echo
  echo "libnats batching (gateway built with APIGW_NATS_BATCHING; the responder sends at once in every row):"
  printf '%-34s %12s\n' "gateway req/s, batching/asap" "$(ratio "${RPS[gateway-batching]}" "${RPS[gateway]}")"
  printf '%-34s %12s\n' "gateway/bus-pool req/s, batching" \
    "$(ratio "${RPS[gateway-batching]}" "${RPS[bus-pool-batching]}")"
  printf '%-34s %12s\n' "gateway CPU per request, batching" "${CPU_US[gateway-batching]} us"
  printf '%-34s %12s\n' "low-load gateway p50 ms, asap" "${P50[low-gateway]}"
  printf '%-34s %12s\n' "low-load gateway p50 ms, batching" "${P50[low-gateway-batching]}"
fi
if ((libthreads)); then
  echo
  echo "NATS socket on libnats' reader thread (gateway built with APIGW_NATS_LIBRARY_THREADS):"
  printf '%-34s %12s\n' "gateway req/s, libthreads/loop" "$(ratio "${RPS[gateway-libthreads]}" "${RPS[gateway]}")"
  printf '%-34s %12s\n' "gateway CPU per request, libthreads" "${CPU_US[gateway-libthreads]} us"
  printf '%-34s %12s\n' "low-load gateway p50 ms, libthreads" "${P50[low-gateway-libthreads]}"
fi
if ((metrics)); then
  on=0 off=0 cpu_on=() cpu_off=()
  for turn in $(seq "${TURNS:-3}"); do
    on=$((on + ${RPS[gateway-metrics-$turn]:-0}))
    off=$((off + ${RPS[gateway-off-$turn]:-0}))
    cpu_on+=("${CPU_US[gateway-metrics-$turn]}")
    cpu_off+=("${CPU_US[gateway-off-$turn]}")
  done
  mratio=$(ratio "$on" "$off")
  echo
  echo "metrics on (enable-mgmt, /metrics scraped every second) against off, ${TURNS:-3} turns each:"
  printf '%-34s %12s   %s\n' "gateway req/s, on/off" "$mratio" ">= 0.97: $(verdict "$mratio >= 0.97")"
  echo "  gateway CPU per request, off: ${cpu_off[*]} us; on: ${cpu_on[*]} us"
  echo "  last scrape: $(wc -c <"$work/metrics.txt") B, $(grep -vc '^#' "$work/metrics.txt") samples"
fi
echo "load average after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "raw outputs: $work"
