# Shell helpers shared by the scripts that start the local stack.

# wait_for FILE TEXT PID: until FILE holds TEXT (10 s at most); fails, showing
# FILE, when the process PID ends first or the time is up.
wait_for() {
  for _ in $(seq 100); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || { cat "$1" >&2; return 1; }
    sleep 0.1
  done
  cat "$1" >&2
  return 1
}

# ensure_account GATEWAY [ARGS...]: started as root, the gateway hands its work
# to an unprivileged copy running as the account its `user` and `group`
# options name (flags, environment or configuration file, as GATEWAY ARGS
# resolves them). Creates that account when it is missing, as a package
# install would: a system group and a system user without home or shell.
# Does nothing when not root.
ensure_account() {
  [[ $(id -u) -eq 0 ]] || return 0
  local config user group
  config=$("$@" -generate-config) || return 1
  user=$(sed -n 's/^user = //p' <<<"$config")
  group=$(sed -n 's/^group = //p' <<<"$config")
  getent group "$group" >/dev/null || groupadd --system "$group"
  getent passwd "$user" >/dev/null ||
    useradd --system --no-create-home --shell /usr/sbin/nologin --gid "$group" "$user"
}

# stop PID...: sends SIGTERM to each process and to its children first (a
# gateway started by root serves from a child that outlives a killed parent).
stop() {
  local p c
  for p in "$@"; do
    for c in $(cat "/proc/$p/task/$p/children" 2>/dev/null); do kill "$c" 2>/dev/null || true; done
    kill "$p" 2>/dev/null || true
  done
}

# await_gateway PID LOG URL READY [CURL_ARGS...]: polls URL (20 s at most)
# until its status matches the pattern READY, then sets serving_pid: the
# unprivileged child a root-started gateway serves from, else PID. Fails,
# showing LOG, when PID ends first or the time is up.
await_gateway() {
  local pid=$1 log=$2 url=$3 ready=$4 code=000
  shift 4
  for _ in $(seq 200); do
    code=$(curl -sk -m 1 -w '%{http_code}' "$@" "$url" || true)
    # shellcheck disable=SC2053 # READY is a pattern
    if [[ "$code" == $ready ]]; then
      serving_pid=$(awk '{print $1}' "/proc/$pid/task/$pid/children" 2>/dev/null || true)
      serving_pid=${serving_pid:-$pid}
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; return 1; }
    sleep 0.1
  done
  echo "the gateway did not answer $ready at $url (last status $code)" >&2
  cat "$log" >&2
  return 1
}

# free_port: a loopback port nothing listens on, below the ephemeral range:
# the client sockets of a load linger in TIME_WAIT on ports of that range
# and would make a listen there fail.
free_port() {
  local p
  while true; do
    p=$((10000 + RANDOM % 22000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}

# stop_started_on_exit: whatever the script puts into the array pids is
# stopped (children first) when the script ends or is interrupted.
stop_started_on_exit() {
  pids=()
  trap 'stop "${pids[@]}"; wait 2>/dev/null || true' EXIT
  trap 'exit 130' INT TERM
}
