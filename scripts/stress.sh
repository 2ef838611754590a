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
#   volume attacks            each with the serving process's peak RSS
#                             (sampled every 200 ms), its RSS 20 s after, the
#                             log bytes written meanwhile and legit API calls
#                             timed throughout:
#     header flood            3,000 connections (scripts/volume.py), each ~1 MB
#                             of a header block never finished, held 15 s:
#                             how many got 431, how many were held
#     big body                99 MiB bodies without a token to the routes that
#                             need none, by length and chunked, alone and 10 at
#                             once: status, time to the reply, bytes sent
#     large name              an invalid 5 MiB `name` through a nats-server
#                             carrying 8 MiB (validation answers), and 99 MiB
#                             through the usual 1 MB: reply size and log bytes
#     mgmt flood              1,100 silent connections to the management port
#                             of a gateway under a hard limit of 1,024
#                             descriptors: closed at once, held, open at 40 s
#     callback flood          3,200 requests with an unreadable org id: log
#                             lines, and the count of those left out
#     log forging             quotes, brackets, a made-up traceId field and
#                             U+202E in a header and a body, at -log=debug: no
#                             line carries them raw
#   metrics                   /metrics after all of it passes promtool, with
#                             request series labelled from fixed sets only
#   RSS                       the attacked gateway's resident memory before and
#                             after the whole run
# Everything runs on 127.0.0.1, in about 6 minutes after the build (measured
# on 15 cores; the volume attacks take 3.5 of them), and every process it
# starts is stopped on exit. Raw outputs stay in build/release/stress (the
# 99 MiB bodies are deleted after use). Tunables: ATTACK_SECONDS (30),
# LOAD_SECONDS (20), FUZZ_REQUESTS (3000), RECONNECT (the gateway's
# -nats-reconnect-time, 5s).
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
# once the API answers at all. NOFILE is the soft descriptor limit, or
# SOFT:HARD. A later -log= among ARGS wins over -log=warning.
start_gateway() {
  local name=$1 scheme=$2 port=$3 nofile=$4
  shift 4
  [[ "$nofile" == *:* ]] || nofile=$nofile:$hard_nofile
  ensure_account "$bin" "$@"
  prlimit --nofile="$nofile" "$bin" -http-host=127.0.0.1 -http-port="$port" -log=warning "$@" \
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
# "start_ms duration_ms status" (status 000: no answer within 5 s). Ends
# early once FILE.stop exists.
probe() {
  local file=$1 end=$((SECONDS + $2)) pause=$3 url=$4 t0 out
  shift 4
  while ((SECONDS < end)) && [[ ! -e "$file.stop" ]]; do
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
api_base=http://127.0.0.1:$api_port/api/v1
api_url=$api_base/accounts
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

# --- volume attacks: what each costs in memory and log, and whether the API serves meanwhile
mb() { awk -v k="$1" 'BEGIN { if (k == "" || k == "?") print "?"; else printf "%.0f", k / 1024 }'; }
log_bytes() { stat -c %s "$1" 2>/dev/null || echo 0; }
kv() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<" $(cat "$1" 2>/dev/null)"; }  # FILE KEY: KEY's value in a key=value line

# watch_begin NAME PID LOG URL [curl args]: until watch_end, the serving
# process's RSS every 200 ms, the growth of its log, and legitimate calls to
# URL one at a time, 20 a second at most.
watch_begin() {
  w_name=$1 w_pid=$2 w_log=$3
  local url=$4
  shift 4
  w_idle=$(rss_kb "$w_pid")
  w_log0=$(log_bytes "$w_log")
  (
    while [[ ! -e "$work/$w_name.rss.stop" ]] && kill -0 "$w_pid" 2>/dev/null; do
      rss_kb "$w_pid"
      sleep 0.2
    done >"$work/$w_name.rss"
  ) &
  w_sampler=$!
  probe "$work/$w_name.legit" 600 0.05 "$url" "$@" &
  w_prober=$!
  pids+=("$w_sampler" "$w_prober")
}
# watch_end PROBE_TARGET [LOG_LIMIT]: the attack is over. Rows: peak RSS, RSS
# 20 s later, log bytes added during the attack (below LOG_LIMIT if given),
# legit calls (PROBE_TARGET "0": none may fail, "": reported only).
watch_end() {
  local probe_target=$1 log_limit=${2:-} w_log_added after peak p99 errors total
  touch "$work/$w_name.rss.stop" "$work/$w_name.legit.stop"
  wait "$w_sampler" "$w_prober" || true
  w_log_added=$(($(log_bytes "$w_log") - w_log0))
  sleep 20
  after=$(rss_kb "$w_pid")
  peak=$(sort -n "$work/$w_name.rss" | tail -1)
  read -r _ p99 errors total < <(summarise "$work/$w_name.legit")
  row "$w_name: peak RSS MB (idle)" "$(mb "$peak") ($(mb "$w_idle"))" "< 256" "$(verdict "${peak:-?} < 256 * 1024")"
  row "$w_name: RSS MB 20 s after" "$(mb "$after")" "<= idle + 48" "$(verdict "$after <= $w_idle + 48 * 1024")"
  if [[ -n "$log_limit" ]]; then
    row "$w_name: log bytes added" "$w_log_added" "< $log_limit" "$(verdict "$w_log_added < $log_limit")"
  else
    row "$w_name: log bytes added" "$w_log_added" "(report)" ""
  fi
  if [[ "$probe_target" == 0 ]]; then
    row "$w_name: legit errors/calls, p99 ms" "$errors / $total, $p99" "0" "$(verdict "$errors == 0 && $total > 0")"
  else
    row "$w_name: legit errors/calls, p99 ms" "$errors / $total, $p99" "(report)" ""
  fi
  if [[ "$w_pid" == "$main_serving_pid" ]]; then
    check_alive "$w_name"
  elif ! kill -0 "$w_pid" 2>/dev/null; then
    crashes=$((crashes + 1))
    echo "the gateway died during: $w_name" >&2
  fi
}

# big_post URL FILE REPLY [curl args]: sends FILE at once (no Expect: the
# body follows the header without waiting); prints "status ms-to-reply MB-sent".
big_post() {
  local url=$1 file=$2 reply=$3
  shift 3
  { curl -s -m 60 -o "$reply" -H 'Expect:' -X POST -T "$file" -w '%{http_code} %{time_starttransfer} %{size_upload}' \
    "$@" "$url" || true; } | awk '{printf "%s %.1f %.1f\n", $1, $2 * 1000, $3 / 1048576}'
}
# refused_unread STATUS REPLY: 413, or 500 with the error a call too large
# for any NATS message gets, and a traceId
refused_unread() {
  [[ "$1" == 413 ]] && return 0
  [[ "$1" == 500 ]] && jq -e '.errorMsg == "nats: maximum payload exceeded" and (.traceId | length > 0)' "$2" >/dev/null 2>&1
}
# filler FILE PREFIX BYTES SUFFIX: PREFIX, BYTES of "x", SUFFIX
filler() {
  { printf '%s' "$2"; head -c "$3" /dev/zero | tr '\0' x; printf '%s' "$4"; } >"$1"
}

echo "header flood: $attack_conns connections with ~1 MB of unfinished header each, 15 s"
header_size=1000000
watch_begin header-flood "$main_serving_pid" "$work/gateway.log" "$api_url" "${auth[@]}"
python3 scripts/volume.py headers -port="$api_port" -conns="$attack_conns" -size=$header_size -hold=15 \
  >"$work/header-flood.out" 2>&1 || true
watch_end 0
got=$(kv "$work/header-flood.out" got_431)
held=$(kv "$work/header-flood.out" open_at_end)
# the 64 MiB budget holds this many whole headers; everything else gets 431
fit=$(((64 << 20) / header_size))
row "header-flood: 431 / held / neither" "${got:-?} / ${held:-?} / $((attack_conns - ${got:-0} - ${held:-0}))" \
  "held <= $fit, rest 431" "$(verdict "${got:-?} + ${held:-?} == $attack_conns && ${held:-?} <= $fit")"

# 99 MiB: under max-body-size (100 MiB), far over a 1 MB NATS message
echo "99 MiB bodies without a token: alone, chunked, 10 at once"
big=$work/body-99MiB.json
filler "$big" "{\"username\":\"$user\",\"password\":\"" $((99 << 20)) '"}'
watch_begin big-body "$main_serving_pid" "$work/gateway.log" "$api_url" "${auth[@]}"
big_row() {  # label status ms sent reply
  local ok=0
  refused_unread "$2" "$5" && ok=1
  row "big-body: $1" "$2, $3 ms, $4 MB" "500/413 <1s <99MB" "$(verdict "$ok == 1 && $3 < 1000 && $4 < 99")"
}
for route in auth/login sessions/state auth/oauth/token; do
  read -r status ms sent < <(big_post "$api_base/$route" "$big" "$work/big-body.reply")
  big_row "/$route" "$status" "$ms" "$sent" "$work/big-body.reply"
done
read -r status ms sent < <(big_post "$api_base/auth/login" "$big" "$work/big-body.reply" -H 'Transfer-Encoding: chunked')
big_row "/auth/login chunked" "$status" "$ms" "$sent" "$work/big-body.reply"
together=()
for k in $(seq 10); do
  big_post "$api_base/auth/login" "$big" "$work/big-body.reply$k" >"$work/big-body.out$k" &
  together+=($!)
done
pids+=("${together[@]}")
wait "${together[@]}" || true
refused=0
for k in $(seq 10); do
  read -r status _ _ <"$work/big-body.out$k"
  refused_unread "$status" "$work/big-body.reply$k" && refused=$((refused + 1))
done
read -r ms sent < <(awk '$2 > m {m = $2} $3 > s {s = $3} END {printf "%.1f %.1f\n", m, s}' "$work"/big-body.out*)
row "big-body: 10 at once, refused / slowest" "$refused/10, $ms ms, $sent MB" "10/10 <1s <99MB" \
  "$(verdict "$refused == 10 && $ms < 1000 && $sent < 99")"
watch_end 0
rm -f "$big"

# A 5 MiB value must reach validation: a core whose NATS carries 8 MiB.
echo "a 5 MiB name, a 99 MiB name"
echo "max_payload: $((8 << 20))" >"$work/nats-8MiB.conf"
nats8_port=$(free_port)
start_nats nats-8MiB "$nats8_port" -c "$work/nats-8MiB.conf"
nats8_pid=$nats_pid
start_devcore devcore-8MiB "127.0.0.1:$nats8_port"
devcore8_pid=${pids[-1]}
port8=$(free_port)
start_gateway gateway-8MiB http "$port8" "$hard_nofile" -nats-server="127.0.0.1:$nats8_port"
token8=
for _ in $(seq 100); do
  token8=$(login "$port8")
  [[ -n "$token8" ]] && break
  sleep 0.1
done
name_file=$work/name-5MiB.json
filler "$name_file" '{"name":"a b' $((5 << 20)) '"}'
watch_begin name-5MiB "$serving_pid" "$work/gateway-8MiB.log" "http://127.0.0.1:$port8/api/v1/accounts" \
  -H "Authorization: Bearer $token8"
read -r status bytes < <(curl -s -m 30 -o "$work/name-5MiB.reply" -H 'Expect:' -X POST -T "$name_file" \
  -H "Authorization: Bearer $token8" -w '%{http_code} %{size_download}\n' "http://127.0.0.1:$port8/api/v1/roles" || true)
validated=0
grep -q 'does not validate as name' "$work/name-5MiB.reply" 2>/dev/null && validated=1
row "name-5MiB: status, reply bytes" "$status, $bytes" "400 rule, < 65536" \
  "$(verdict "${status:-?} == 400 && $validated == 1 && ${bytes:-?} < 65536")"
sleep 0.5  # the warning is written after the reply
watch_end "" 65536
stop "$gw_pid" "$devcore8_pid" "$nats8_pid"

name_file=$work/name-99MiB.json
filler "$name_file" '{"name":"a b' $((99 << 20)) '"}'
watch_begin name-99MiB "$main_serving_pid" "$work/gateway.log" "$api_url" "${auth[@]}"
read -r status bytes ms < <(curl -s -m 60 -o "$work/name-99MiB.reply" -H 'Expect:' -X POST -T "$name_file" \
  "${auth[@]}" -w '%{http_code} %{size_download} %{time_starttransfer}\n' "$api_base/roles" || true)
ok=0
refused_unread "$status" "$work/name-99MiB.reply" && ok=1
row "name-99MiB: status, reply bytes, ms" "$status, $bytes, $(awk -v t="${ms:-0}" 'BEGIN {printf "%.1f", t * 1000}')" \
  "500/413, < 65536" "$(verdict "$ok == 1 && ${bytes:-?} < 65536")"
sleep 0.5
watch_end "" 65536
rm -f "$name_file" "$work/name-5MiB.json"

# A hard limit of 1,024 descriptors: the management port's cap (its share of
# the descriptors, 256 at most) and its 30 s limit on silent connections keep
# the rest for the API and NATS.
echo "management flood: 1,100 idle connections under a hard limit of 1,024 descriptors, 40 s"
mgmt_api=$(free_port)
mgmt_flood_port=$(free_port)
start_gateway gateway-mgmt http "$mgmt_api" 1024:1024 -nats-server="127.0.0.1:$nats_port" -enable-mgmt \
  -mgmt-host=127.0.0.1 -mgmt-port="$mgmt_flood_port"
watch_begin mgmt-flood "$serving_pid" "$work/gateway-mgmt.log" "http://127.0.0.1:$mgmt_api/api/v1/accounts" "${auth[@]}"
python3 scripts/volume.py idle -port="$mgmt_flood_port" -conns=1100 -hold=40 -soon=2 >"$work/mgmt-flood.out" 2>&1 || true
watch_end 0
at_once=$(kv "$work/mgmt-flood.out" closed_at_once)
later=$(kv "$work/mgmt-flood.out" closed_later)
still=$(kv "$work/mgmt-flood.out" open_at_end)
held=$((${later:-0} + ${still:-0}))
row "mgmt-flood: at once / held / open at 40 s" "${at_once:-?} / $held / ${still:-?}" "held <= 256, 0 open" \
  "$(verdict "${at_once:-?} + $held == 1100 && $held <= 256 && ${still:-?} == 0")"
stop "$gw_pid"

# Refusals a client causes are logged 10 a second per message; the first
# line let through after a burst says how many were left out.
echo "callback flood: 3,200 requests with an unreadable id, no token"
callback=/api/v1/orgs/x%3B1/callback
lines0=$(wc -l <"$work/gateway.log")
watch_begin callback-flood "$main_serving_pid" "$work/gateway.log" "$api_url" "${auth[@]}"
python3 scripts/volume.py burst -port="$api_port" -path="$callback" -count=3200 -conns=16 \
  >"$work/callback-flood.out" 2>&1 || true
sleep 1.1  # one more in the next second brings out the count of those left out
curl -s -m 5 -o /dev/null "http://127.0.0.1:$api_port$callback" || true
sleep 0.3
tail -n +$((lines0 + 1)) "$work/gateway.log" >"$work/callback-flood.lines"
watch_end ""
added=$(wc -l <"$work/callback-flood.lines")
written=$(grep -c 'x;1' "$work/callback-flood.lines" || true)
left=$(sed -n 's/.* \([0-9][0-9]*\) lines like the next one were left out.*/\1/p' "$work/callback-flood.lines" |
  awk '{s += $1} END {print s + 0}')
row "callback-flood: log lines (left out)" "$added ($left)" "< 320, 3201 counted" \
  "$(verdict "$added < 320 && $written + $left == 3201")"

# Client text in a header and in a body, at debug level where every
# request's headers are logged: it may not end a value or add a field.
echo "log forging at debug level"
debug_port=$(free_port)
start_gateway gateway-debug http "$debug_port" "$hard_nofile" -nats-server="127.0.0.1:$nats_port" -log=debug
watch_begin log-forging "$serving_pid" "$work/gateway-debug.log" "http://127.0.0.1:$debug_port/api/v1/accounts" \
  "${auth[@]}"
rlo=$'\xe2\x80\xae'  # U+202E, right-to-left override
forged="a\"b]c clientIP=\"10.9.9.9\" traceId=\"FORGED\" $rlo"
forged_body="{\"name\":\"a\\\"b]c clientIP=\\\"10.9.9.9\\\" traceId=\\\"FORGED\\\" $rlo\"}"
curl -s -m 5 -o /dev/null "${auth[@]}" -H "X-Forge: $forged" -H "User-Agent: $forged" --data-binary "$forged_body" \
  "http://127.0.0.1:$debug_port/api/v1/roles" || true
curl -s -m 5 -o /dev/null -H "X-Forge: $forged" --data-binary "$forged_body" \
  "http://127.0.0.1:$debug_port/api/v1/auth/login" || true
sleep 0.5
tail -c +$((w_log0 + 1)) "$work/gateway-debug.log" >"$work/log-forging.lines"
watch_end ""
raw=$(LC_ALL=C grep -cF -e 'traceId="FORGED"' -e "$rlo" "$work/log-forging.lines" || true)
in_header=$(grep 'X-Forge' "$work/log-forging.lines" | grep -c FORGED || true)
in_body=$(grep 'does not validate as name' "$work/log-forging.lines" | grep -c FORGED || true)
row "log-forging: raw / escaped hdr, body" "$raw / $in_header, $in_body" "0 / >= 1, >= 1" \
  "$(verdict "$raw == 0 && $in_header >= 1 && $in_body >= 1")"
stop "$gw_pid"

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
printf '%-46s %-24s %-24s %s\n' measure measured target verdict
for r in "${rows[@]}"; do
  IFS=$sep read -r m v t d <<<"$r"
  printf '%-46s %-24s %-24s %s\n' "$m" "$v" "$t" "$d"
done
if [[ -n "${findings:-}" && "${findings:-}" != "?" ]]; then
  echo
  echo "testssl findings of severity MEDIUM or worse, certificate matters left out:"
  sed 's/^/  /' <<<"$findings"
fi
