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
