#!/usr/bin/env bash
# Attacks the gateway on loopback the way real tools do, and prints one table:
# each figure beside its target. Builds Release (build/release) first.
#   slow headers, slow body   slowhttptest, 3,000 connections each, against a
#                             gateway started under the usual soft limit of
#                             1,024 descriptors, while legitimate API requests
#                             are timed (p50, p99, errors) and the management
#                             interface's /healthy is polled
#   NATS restart              nats-server killed and started again under wrk:
#                             errors, and the time from the restart until
#                             requests succeed again
#   cluster node loss         three nats-servers joined by routes; the node the
#                             gateway is connected to is killed under wrk:
#                             errors, the latency of the requests in flight at
#                             the kill, recovery time
#   testssl                   testssl.sh against the TLS listener: findings of
#                             severity MEDIUM or worse that are not about the
#                             (self-signed) certificate
#   zzuf                      zzuf-mutated copies of valid requests against the
#                             API port; the gateway must be alive at the end
#   metrics                   /metrics after all of it passes promtool, with
#                             request series labelled from fixed sets only
#   RSS                       the attacked gateway's resident memory before and
#                             after the whole run
# Everything runs on 127.0.0.1, in about 6 to 8 minutes after the build, and
# every process it starts is stopped on exit. Raw outputs stay in
# build/release/stress. Tunables: ATTACK_SECONDS (30), LOAD_SECONDS (20),
# FUZZ_REQUESTS (3000), RECONNECT (the gateway's -nats-reconnect-time, 5s).
set -euo pipefail
cd "$(dirname "$0")/.."

attack_seconds=${ATTACK_SECONDS:-30}
load_seconds=${LOAD_SECONDS:-20}
fuzz_requests=${FUZZ_REQUESTS:-3000}
reconnect=${RECONNECT:-5s}
attack_conns=3000

scripts/deps.sh stress
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPIGW_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build build/release -j"$(nproc)" --target apigw devcore

. scripts/lib.sh

work=$PWD/build/release/stress
rm -rf "$work"
mkdir -p "$work"
bin=build/release/apigw
devcore=build/release/tools/devcore/devcore
nats_bin=$(command -v nats-server || echo /usr/sbin/nats-server)
hard_nofile=$(ulimit -Hn)

stop_started_on_exit

# A loopback port nothing listens on, below the ephemeral range, where the
# client sockets of the load linger in TIME_WAIT.
used_ports=" "
free_port() {
  local p
  while true; do
    p=$((20000 + RANDOM % 12000))
    [[ "$used_ports" == *" $p "* ]] && continue
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && continue
    used_ports+="$p "
    echo "$p"
    return
  done
}

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# Results: one row per figure.
rows=()
sep=$'\x1f'
row() {  # measure value target verdict
  rows+=("$1$sep$2$sep$3$sep$4")
}
verdict() {  # an awk condition over numbers, or "" when not measured
  [[ -z "$1" || "$1" == *"?"* ]] && { echo "not measured"; return; }
  awk "BEGIN { print ($1) ? \"met\" : \"MISSED\" }"
}

# --- the processes ---------------------------------------------------------------
start_nats() {  # name port [args...]: sets nats_pid
  local name=$1 port=$2
  shift 2
  "$nats_bin" -a 127.0.0.1 -p "$port" "$@" >>"$work/$name.log" 2>&1 &
  nats_pid=$!
  disown "$nats_pid"  # killed on purpose below: no job notice
  pids+=("$nats_pid")
  wait_for "$work/$name.log" "Server is ready" "$nats_pid"
}

user=stress
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
start_devcore() {  # name nats-url
  DEVCORE_USER=$user DEVCORE_PASSWORD=$password "$devcore" -nats-server="$2" >"$work/$1.log" 2>&1 &
  pids+=($!)
  wait_for "$work/$1.log" "serving" "${pids[-1]}"
}

# start_gateway NAME SCHEME PORT NOFILE ARGS...: sets gw_pid and serving_pid
# (started by root, the gateway serves from an unprivileged child). Ready
# once the API answers at all.
start_gateway() {
  local name=$1 scheme=$2 port=$3 nofile=$4
  shift 4
  ensure_account "$bin" "$@"
  prlimit --nofile="$nofile:$hard_nofile" "$bin" -http-host=127.0.0.1 -http-port="$port" -log=warning "$@" \
    >>"$work/$name.log" 2>&1 &
  gw_pid=$!
  pids+=("$gw_pid")
  await_gateway "$gw_pid" "$work/$name.log" "$scheme://127.0.0.1:$port/api/v1/accounts" '[1-5]??' -o /dev/null
}

login() {  # port: prints an access token
  curl -s -m 5 -X POST "http://127.0.0.1:$1/api/v1/auth/login" -d "{\"username\":\"$user\",\"password\":\"$password\"}" |
    sed -n 's/.*"accessToken":"\([^"]*\)".*/\1/p'
}

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo "?"; }

# --- measuring -------------------------------------------------------------------
# probe FILE SECONDS PAUSE URL [curl args]: one request at a time; each line
# "start_ms duration_ms status" (status 000: no answer within 5 s).
probe() {
  local file=$1 end=$((SECONDS + $2)) pause=$3 url=$4 t0 out
  shift 4
  while ((SECONDS < end)); do
    t0=$(now_ms)
    out=$(curl -s -o /dev/null -m 5 -w '%{http_code} %{time_total}' "$@" "$url" || true)
    echo "$t0 ${out#* } ${out%% *}" | awk '{printf "%s %.1f %s\n", $1, $2 * 1000, $3}' >>"$file"
    sleep "$pause"
  done
}
# "p50 p99 errors total" of a probe file (durations in ms)
summarise() {
  local total errors
  total=$(wc -l <"$1")
  errors=$(awk '$3 != 200' "$1" | wc -l)
  awk '{print $2}' "$1" | sort -n >"$1.sorted"
  pct() { awk -v n="$total" -v q="$1" 'NR == int(n * q + 0.999) {print; exit}' "$2"; }
  echo "$(pct 0.50 "$1.sorted" || true) $(pct 0.99 "$1.sorted" || true) $errors $total" |
    awk '{if (NF < 4) print "? ? " $1 " " $2; else print}'
}

run_wrk() {  # out seconds url token
  wrk -c16 -t1 -d"${2}s" --latency -H "Authorization: Bearer $4" "$3" >"$1" 2>&1 || true
}
# wrk's longest request in ms (its Latency line: avg, stdev, max, +/- stdev)
wrk_max_ms() {
  awk '$1 == "Latency" {v = $4; n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
    if (u == "us") n /= 1000; else if (u == "s") n *= 1000; else if (u == "m") n *= 60000
    printf "%.0f", n; exit}' "$1"
}
wrk_counts() {  # file: "errors total"
  awk '/requests in/ {t = $1} /Non-2xx or 3xx responses:/ {e += $NF}
    /Socket errors:/ {for (i = 4; i <= NF; i += 2) e += $i}
    END {print e + 0, t + 0}' "$1"
}

alive() { kill -0 "$main_serving_pid" 2>/dev/null; }

# --- the stack of the attacked gateway ---------------------------------------------
nats_port=$(free_port)
api_port=$(free_port)
mgmt_port=$(free_port)
start_nats nats "$nats_port"
main_nats_pid=$nats_pid
start_devcore devcore "127.0.0.1:$nats_port"
gw_args=(-nats-server="127.0.0.1:$nats_port" -nats-reconnect-time="$reconnect" -enable-mgmt -mgmt-host=127.0.0.1
  -mgmt-port="$mgmt_port")
start_gateway gateway http "$api_port" 1024 "${gw_args[@]}"
main_gw_pid=$gw_pid
main_serving_pid=$serving_pid
crashes=0
token=$(login "$api_port")
[[ -n "$token" ]] || { echo "login failed" >&2; exit 1; }
api_url=http://127.0.0.1:$api_port/api/v1/accounts
auth=(-H "Authorization: Bearer $token")
curl -s -o /dev/null "${auth[@]}" "$api_url"
rss_before=$(rss_kb "$serving_pid")
# started with a soft limit of 1,024; the gateway may raise its own
nofile_now=$(awk '/^Max open files/ {print $4}' "/proc/$serving_pid/limits")
echo "gateway pid $serving_pid, started with 1024 descriptors (soft), now $nofile_now; RSS ${rss_before} kB;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"

# After a row: a gateway that died counts as a crash and is started again.
check_alive() {
  alive && return 0
  crashes=$((crashes + 1))
  echo "the gateway died during: $1" >&2
  start_gateway gateway http "$api_port" 1024 "${gw_args[@]}"
  main_gw_pid=$gw_pid
  main_serving_pid=$serving_pid
}

# --- slowhttptest: slow headers, slow body ---------------------------------------
slow_attack() {  # name slowhttptest-args...
  local name=$1
  shift
  (
    ulimit -n 65536 2>/dev/null || ulimit -n "$hard_nofile"
    timeout $((attack_seconds + 60)) slowhttptest -c "$attack_conns" -r 600 -p 3 -l "$attack_seconds" -g \
      -o "$work/$name" "$@" >"$work/$name.out" 2>&1 || true
  ) &
  local attacker=$!
  pids+=("$attacker")
  sleep 6  # 3,000 connections at 600 a second
  local span=$((attack_seconds - 8))
  probe "$work/$name.legit" "$span" 0.1 "$api_url" "${auth[@]}" &
  local legit=$!
  probe "$work/$name.mgmt" "$span" 0.5 "http://127.0.0.1:$mgmt_port/healthy" &
  local mgmt=$!
  pids+=("$legit" "$mgmt")
  wait "$legit" "$mgmt" "$attacker" || true
  read -r p50 p99 errors total < <(summarise "$work/$name.legit")
  read -r _ _ mgmt_missed mgmt_total < <(summarise "$work/$name.mgmt")
  # slowhttptest's CSV: seconds,closed,pending,connected,service available
  held=$(awk -F, 'NR > 1 && $4 + 0 > m {m = $4 + 0} END {print m + 0}' "$work/$name.csv" 2>/dev/null || echo "?")
  row "$name: attack connections held (max)" "$held" "(load)" ""
  row "$name: legit p50 / p99 ms" "$p50 / $p99" "p99 < 100" "$(verdict "$p99 < 100")"
  row "$name: legit errors / requests" "$errors / $total" "0" "$(verdict "$errors == 0 && $total > 0")"
  row "$name: /healthy answered / polls" "$((mgmt_total - mgmt_missed)) / $mgmt_total" "all" \
    "$(verdict "$mgmt_missed == 0 && $mgmt_total > 0")"
  check_alive "$name"
  # the attack's connections end with it; wait until the gateway serves again
  for _ in $(seq 100); do
    [[ $(curl -s -m 1 -o /dev/null -w '%{http_code}' "${auth[@]}" "$api_url" || true) == 200 ]] && break
    sleep 0.3
  done
}

echo "slow headers: $attack_conns connections for ${attack_seconds}s"
slow_attack slow-headers -H -i 10 -x 24 -t GET -u "$api_url"
echo "slow body: $attack_conns connections for ${attack_seconds}s"
slow_attack slow-body -B -i 10 -x 10 -s 8192 -t POST -u "http://127.0.0.1:$api_port/api/v1/auth/login"

# --- NATS killed and restarted under load --------------------------------------
echo "NATS restart under wrk, ${load_seconds}s"
run_wrk "$work/nats-restart.wrk" "$load_seconds" "$api_url" "$token" &
load=$!
pids+=("$load")
probe "$work/nats-restart.probe" "$load_seconds" 0.05 "$api_url" "${auth[@]}" &
prober=$!
pids+=("$prober")
sleep 5
kill -9 "$main_nats_pid"
killed_at=$(now_ms)
sleep 3
start_nats nats-restarted "$nats_port"
main_nats_pid=$nats_pid
restarted_at=$(now_ms)
wait "$load" "$prober" || true
read -r wrk_errors wrk_total < <(wrk_counts "$work/nats-restart.wrk")
# recovery: from the restart to the end of the last failed request after it
recovery=$(awk -v r="$restarted_at" '$1 + $2 >= r && $3 != 200 {last = $1 + $2 - r} END {printf "%.0f", last + 0}' \
  "$work/nats-restart.probe")
down=$((restarted_at - killed_at))
late=$(awk -v r="$restarted_at" '$1 >= r && $3 != 200' "$work/nats-restart.probe" | wc -l)
row "NATS restart: wrk errors / requests" "$wrk_errors / $wrk_total" "(NATS down ${down} ms)" ""
row "NATS restart: probes failed after restart" "$late" "(within recovery)" ""
row "NATS restart: recovery after restart ms" "$recovery" "<= reconnect $reconnect" \
  "$(verdict "$recovery <= $(awk -v d="$reconnect" 'BEGIN {print d * 1000}')")"
check_alive "NATS restart"

# --- a three-node cluster loses the gateway's node --------------------------------
echo "cluster node loss under wrk, ${load_seconds}s"
declare -a cp rp mp npid
for i in 1 2 3; do
  cp[i]=$(free_port)
  rp[i]=$(free_port)
  mp[i]=$(free_port)
done
for i in 1 2 3; do
  routes=()
  for j in 1 2 3; do
    if [[ $j != "$i" ]]; then routes+=("nats://127.0.0.1:${rp[j]}"); fi
  done
  start_nats "node$i" "${cp[i]}" -m "${mp[i]}" --cluster_name stress --cluster "nats://127.0.0.1:${rp[i]}" \
    --routes "$(IFS=,; echo "${routes[*]}")"
  npid[i]=$nats_pid
done
for _ in $(seq 100); do
  n=0
  for i in 1 2 3; do
    r=$(curl -s "http://127.0.0.1:${mp[i]}/routez" | sed -n 's/.*"num_routes": *\([0-9]*\).*/\1/p')
    [[ "${r:-0}" -ge 2 ]] && n=$((n + 1))
  done
  ((n == 3)) && break
  sleep 0.1
done
# the core on node 3; the gateway may use nodes 1 and 2 only, so the kill
# takes the gateway's node and never the core's
start_devcore devcore-cluster "127.0.0.1:${cp[3]}"
cluster_port=$(free_port)
start_gateway gateway-cluster http "$cluster_port" "$hard_nofile" \
  -nats-server="nats://127.0.0.1:${cp[1]},nats://127.0.0.1:${cp[2]}" -nats-reconnect-time="$reconnect"
cluster_url=http://127.0.0.1:$cluster_port/api/v1/accounts
# this core signs with a key of its own: a token of its own
cluster_token=
for _ in $(seq 100); do
  cluster_token=$(login "$cluster_port")
  [[ -n "$cluster_token" ]] && break
  sleep 0.1
done
cluster_auth=(-H "Authorization: Bearer $cluster_token")
victim=
for i in 1 2; do
  curl -s "http://127.0.0.1:${mp[i]}/connz?subs=0" | grep -q '"name": *"apigw' && victim=$i
done
if [[ -z "$victim" ]]; then
  row "cluster: the gateway's node" "not found" "" "not measured"
else
  run_wrk "$work/cluster.wrk" "$load_seconds" "$cluster_url" "$cluster_token" &
  load=$!
  pids+=("$load")
  probers=()
  for k in 1 2 3 4; do
    probe "$work/cluster.probe$k" "$load_seconds" 0.02 "$cluster_url" "${cluster_auth[@]}" &
    probers+=($!)
  done
  pids+=("${probers[@]}")
  sleep 5
  kill -9 "${npid[victim]}"
  killed_at=$(now_ms)
  wait "$load" "${probers[@]}" || true
  cat "$work"/cluster.probe? >"$work/cluster.probe"
  read -r wrk_errors wrk_total < <(wrk_counts "$work/cluster.wrk")
  read -r inflight inflight_max < <(awk -v k="$killed_at" '$1 <= k && $1 + $2 >= k {n++; if ($2 > m) m = $2}
    END {printf "%d %.0f\n", n, m}' "$work/cluster.probe")
  recovery=$(awk -v k="$killed_at" '$1 + $2 >= k && $3 != 200 {if ($1 + $2 - k > last) last = $1 + $2 - k}
    END {printf "%.0f", last + 0}' "$work/cluster.probe")
  limit_ms=$(awk -v d="$reconnect" 'BEGIN {print d * 1000}')
  # wrk keeps 16 requests in flight; its longest request bounds theirs
  slowest=$(wrk_max_ms "$work/cluster.wrk")
  row "cluster: wrk errors / requests" "$wrk_errors / $wrk_total" "(node $victim killed)" ""
  row "cluster: in-flight at kill: probes max ms (n)" "$inflight_max ($inflight)" "<= reconnect $reconnect" \
    "$(verdict "$inflight_max <= $limit_ms")"
  row "cluster: longest wrk request ms" "${slowest:-?}" "<= reconnect $reconnect" \
    "$(verdict "${slowest:-?} <= $limit_ms")"
  row "cluster: recovery after kill ms" "$recovery" "<= reconnect $reconnect" "$(verdict "$recovery <= $limit_ms")"
fi
stop "$gw_pid"

# --- testssl.sh against the TLS listener --------------------------------------------
echo "testssl.sh against the TLS listener"
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
  -days 2 -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
tls_port=$(free_port)
start_gateway gateway-tls https "$tls_port" "$hard_nofile" -nats-server="127.0.0.1:$nats_port" -tls \
  -cert="$work/cert.pem" -key="$work/key.pem"
# Protocols, cipher categories, forward secrecy, cipher order, HTTP headers
# and the known vulnerabilities; the server-defaults section is about the
# certificate, which is a throwaway here.
timeout 300 testssl --quiet --color 0 --warnings batch --nodns min --protocols --std --fs --server-preference \
  --headers --vulnerable --jsonfile "$work/testssl.json" "127.0.0.1:$tls_port" >"$work/testssl.out" 2>&1 || true
# certificate matters (trust, chain, expiry, self-signed, OCSP, CT, CAA) are
# the self-signed test certificate's, not the listener's
findings=$(jq -r '.[] | select(.severity == "MEDIUM" or .severity == "HIGH" or .severity == "CRITICAL")
  | select(.id | test("^(cert|chain_of_trust|OCSP|DNS_CAA|intermediate_cert|certificate_transparency)"; "i") | not)
  | "\(.severity) \(.id): \(.finding)"' "$work/testssl.json" 2>/dev/null || echo "?")
if [[ ! -s "$work/testssl.json" ]]; then
  row "testssl: findings >= MEDIUM (not cert)" "no result" "0" "not measured"
else
  count=$(grep -c . <<<"$findings" || true)
  row "testssl: findings >= MEDIUM (not cert)" "$count" "0" "$(verdict "$count == 0")"
fi
stop "$gw_pid"

# --- zzuf: mutated requests against the API port ----------------------------------------
echo "zzuf: $fuzz_requests mutated requests"
mkdir -p "$work/fuzz"
host="Host: 127.0.0.1:$api_port"
printf 'GET /api/v1/accounts?limit=10 HTTP/1.1\r\n%s\r\nAuthorization: Bearer %s\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n' \
  "$host" "$token" >"$work/fuzz/get.http"
body="{\"username\":\"$user\",\"password\":\"$password\"}"
printf 'POST /api/v1/auth/login HTTP/1.1\r\n%s\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
  "$host" "${#body}" "$body" >"$work/fuzz/login.http"
body='{"name":"fuzz","email":"fuzz@example.com","role":{"name":"admin"}}'
printf 'POST /api/v1/accounts HTTP/1.1\r\n%s\r\nAuthorization: Bearer %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
  "$host" "$token" "${#body}" "$body" >"$work/fuzz/create.http"
printf 'PUT /api/v1/accounts/7 HTTP/1.1\r\n%s\r\nAuthorization: Bearer %s\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n%x\r\n%s\r\n0\r\n\r\n' \
  "$host" "$token" "${#body}" "$body" >"$work/fuzz/chunked.http"
printf 'GET /docs/doc.json HTTP/1.1\r\n%s\r\nX-Forwarded-For: 198.51.100.7, 10.0.0.1\r\nConnection: close\r\n\r\n' \
  "$host" >"$work/fuzz/docs.http"
printf 'POST /api/v1/invalidations/basic HTTP/1.1\r\n%s\r\nAuthorization: Bearer %s\r\nExpect: 100-continue\r\nContent-Length: 58\r\nConnection: close\r\n\r\n{"domain":"example.com","method":"ban","path":"/img/a.png"}' \
  "$host" "$token" >"$work/fuzz/purge.http"
seeds=()
for f in "$work"/fuzz/*.http; do seeds+=("$f"); done

fuzz_worker() {  # first count
  local i req sent=0
  for ((i = $1; i < $1 + $2; i++)); do
    req=${seeds[i % ${#seeds[@]}]}
    zzuf -s "$i" -r 0.001:0.03 <"$req" >"$work/fuzz/m$1" 2>/dev/null || continue
    if exec 3<>"/dev/tcp/127.0.0.1/$api_port" 2>/dev/null; then
      cat "$work/fuzz/m$1" >&3 2>/dev/null || true
      while IFS= read -r -t 0.5 -u 3 _; do :; done 2>/dev/null || true
      exec 3>&- 3<&- || true
      sent=$((sent + 1))
    fi
  done
  echo "$sent" >"$work/fuzz/sent$1"
}
workers=4
per=$((fuzz_requests / workers))
fuzzers=()
for ((w = 0; w < workers; w++)); do
  fuzz_worker $((w * per)) "$per" &
  fuzzers+=($!)
done
pids+=("${fuzzers[@]}")
wait "${fuzzers[@]}" || true
sent=$(cat "$work"/fuzz/sent* 2>/dev/null | awk '{s += $1} END {print s + 0}')
check_alive "zzuf" || true
after=$(curl -s -m 5 -o /dev/null -w '%{http_code}' "${auth[@]}" "$api_url" || true)
row "zzuf: requests sent, then a legit call" "$sent, $after" "all, 200" \
  "$(verdict "$sent >= $((per * workers * 9 / 10)) && $after == 200")"

# --- the metrics after all of it: still valid, labels still from fixed sets --------
metrics_file=$work/metrics.txt
lint=0
if curl -s -m 5 -o "$metrics_file" "http://127.0.0.1:$mgmt_port/metrics" &&
  promtool check metrics <"$metrics_file" >"$work/promtool.out" 2>&1; then
  lint=1
fi
series=$(grep -c '^apigw_http_requests_total{' "$metrics_file" 2>/dev/null || true)
odd=$(grep '^apigw_http_requests_total{' "$metrics_file" 2>/dev/null |
  grep -vcE 'method="(GET|HEAD|POST|PUT|DELETE|PATCH|OPTIONS|other)"' || true)
row "metrics: promtool clean, request series (odd methods)" "$lint, ${series:-?} (${odd:-?})" "1, < 100 (0)" \
  "$(verdict "$lint == 1 && ${series:-?} < 100 && ${odd:-?} == 0")"

# --- memory and crashes --------------------------------------------------------
rss_after=$(rss_kb "$main_serving_pid")
row "gateway RSS before -> after, kB" "$rss_before -> $rss_after" "(report)" ""
row "gateway crashes during the run" "$crashes" "0" "$(verdict "$crashes == 0")"

# --- the table ---------------------------------------------------------------------
echo
echo "stress on loopback, $(nproc) cores shared by the tools and the gateway; raw outputs in $work"
printf '%-42s %-22s %-22s %s\n' measure measured target verdict
for r in "${rows[@]}"; do
  IFS=$sep read -r m v t d <<<"$r"
  printf '%-42s %-22s %-22s %s\n' "$m" "$v" "$t" "$d"
done
if [[ -n "${findings:-}" && "${findings:-}" != "?" ]]; then
  echo
  echo "testssl findings of severity MEDIUM or worse, certificate matters left out:"
  sed 's/^/  /' <<<"$findings"
fi
